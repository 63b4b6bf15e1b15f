/*
 * Draws the SNTP state as a filled box with text. SntpIndicatorLookFor turns the two form flags,
 * through SntpStateOf, into a black fill for the Good state or a dark red one otherwise, and takes
 * that state's window text. paintEvent draws the look once SetForm has supplied a form.
 */
#include "settings/ui/SntpStatusIndicator.h"

#include <QFont>
#include <QPainter>

#include "settings/SntpState.h"

namespace corvane {

SntpIndicatorLook SntpIndicatorLookFor(bool enableSntp, bool lastSyncGood) {
  const QColor failed(128, 0, 64);
  const SntpState state = SntpStateOf(enableSntp, lastSyncGood);
  const QString text = QString::fromLatin1(SntpStateWindowText(state));
  return {state == SntpState::Good ? QColor(0, 0, 0) : failed, text};
}

SntpStatusIndicator::SntpStatusIndicator(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SntpStatusIndicator::paintEvent(QPaintEvent*) {
  // Nothing is drawn until SetForm has been called.
  if (form_ == nullptr) return;
  const SntpIndicatorLook look = SntpIndicatorLookFor(form_->sntpEnabled, form_->sntpLastSyncGood);
  QPainter painter(this);
  // Leaves a one-pixel margin on each side.
  const QRect box = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(box, look.fill);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(10);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  // The text is green on either fill.
  painter.setPen(QColor(0, 255, 0));
  // Top left, word breaks, an ampersand shown as it is.
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, look.text);
}

}  // namespace corvane
