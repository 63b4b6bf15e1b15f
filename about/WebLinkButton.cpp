/*
 * Draws the About box's web link as a flat button: fixed text in underlined Arial, in LinkColor,
 * on the button face colour.
 */
#include "about/WebLinkButton.h"

#include <QPainter>

namespace corvane {

WebLinkButton::WebLinkButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Enter belongs to OK even while the link has the focus.
  setAutoDefault(false);
}

QString WebLinkButton::LinkText() { return QStringLiteral("Corvane on the Web"); }

QFont WebLinkButton::LinkFont(const QFont& base) {
  QFont font = base;
  font.setFamily(QStringLiteral("Arial"));
  font.setPointSizeF(8.3);
  font.setWeight(QFont::Normal);
  font.setUnderline(true);
  return font;
}

void WebLinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A one-pixel margin is left on every side untouched.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  painter.setFont(LinkFont(font()));
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(LinkColor());
  // The face is filled first so the text is drawn over it.
  painter.fillRect(inner, palette().color(QPalette::Button));
  // The text wraps inside the margin and hangs from its top-left corner.
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, LinkText());
}

}  // namespace corvane
