#include "settings/ui/SntpStatusIndicator.h"

#include <QFont>
#include <QPainter>

namespace corvane {

SntpIndicatorLook SntpIndicatorLookFor(int enableSntp, int sntpStatus) {
  const QColor failed(128, 0, 64);
  if (!enableSntp) return {failed, QStringLiteral("Disabled")};
  if (sntpStatus) return {QColor(0, 0, 0), QStringLiteral("Good")};
  return {failed, QStringLiteral("Failed")};
}

SntpStatusIndicator::SntpStatusIndicator(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SntpStatusIndicator::paintEvent(QPaintEvent*) {
  if (form_ == nullptr) return;
  const SntpIndicatorLook look = SntpIndicatorLookFor(form_->m_bEnableSntp, form_->m_nSntpStatus);
  QPainter painter(this);
  const QRect box = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(box, look.fill);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(10);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(QColor(0, 255, 0));
  // Top left, word breaks, an ampersand shown as it is.
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, look.text);
}

}  // namespace corvane
