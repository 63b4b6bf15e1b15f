#include "about/ui/WebLinkButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/QtText.h"

namespace corvane {

WebLinkButton::WebLinkButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Enter belongs to OK even while the link has the focus.
  setAutoDefault(false);
}

QString WebLinkButton::LinkText() { return LoadQString(IDS_WEB_LINK); }

QFont WebLinkButton::LinkFont(const QFont& base) {
  QFont font = base;
  font.setFamily(QStringLiteral("Arial"));
  font.setPointSizeF(8.3);
  font.setWeight(QFont::Normal);
  font.setUnderline(true);
  return font;
}

int WebLinkButton::LinkBaseline(int top, int bottom, qreal ascent, qreal inkHeight, qreal underlineDepth) {
  const int hung = top + static_cast<int>(std::ceil(ascent));
  const int lowest = bottom - static_cast<int>(std::ceil(underlineDepth));
  if (hung <= lowest) return hung;
  return std::max(lowest, top + static_cast<int>(std::ceil(inkHeight)));
}

void WebLinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const QFont font = LinkFont(this->font());
  painter.setFont(font);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(LinkColor());
  painter.fillRect(inner, palette().color(QPalette::Button));
  // The rectangle holds one line of the face the template was drawn with.
  // Faces that stand in for it under the same name may have a taller line
  // (Nimbus Sans: 16 pixels for 11-pixel letters); hung from the top of a
  // rectangle 13 pixels high inside, their underline fell below it and was
  // clipped away.
  // So the baseline is placed from the letters and the underline, which Qt
  // draws from the first whole pixel at or below the face's underline
  // position, one line width thick.
  const QFontMetricsF metrics(font, this);
  const int baseline =
      LinkBaseline(inner.top(), inner.bottom() + 1, metrics.ascent(), -metrics.tightBoundingRect(LinkText()).top(),
                   std::ceil(metrics.underlinePos()) + metrics.lineWidth());
  painter.setClipRect(inner);
  painter.drawText(QPointF(inner.left(), baseline), LinkText());
}

}  // namespace corvane
