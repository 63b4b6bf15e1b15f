/*
 * Draws a fixed-size, focusable button from two loaded pictures. It shows the down picture only
 * while the button is held pressed, and draws a dotted pen frame whenever it has the focus.
 * AutoLoad takes the picture names from the button's own text.
 */
#include "app/ui/PictureButton.h"

#include <QPainter>
#include <QPen>

#include "ui/Bitmaps.h"

namespace corvane {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
}

bool PictureButton::AutoLoad() { return LoadBitmaps(text() + QLatin1Char('U'), text() + QLatin1Char('D')); }

bool PictureButton::LoadBitmaps(const QString& upName, const QString& downName) {
  up_ = LoadNamedBitmap(upName);
  down_ = LoadNamedBitmap(downName);
  updateGeometry();
  update();
  // False when either picture is missing, though a picture that did load is kept and still drawn.
  return !up_.isNull() && !down_.isNull();
}

QSize PictureButton::sizeHint() const {
  if (!up_.isNull()) return up_.deviceIndependentSize().toSize();
  // Without an up picture the button still claims 120 by 60 in the layout.
  return QSize(120, 60);
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // With no down picture a pressed button keeps showing the up one.
  const QPixmap& image = (isDown() && !down_.isNull()) ? down_ : up_;
  if (!image.isNull()) painter.drawPixmap(0, 0, image);
  // The pictures have no focus image of their own: a frame inside the bevel
  // shows where the keyboard is.
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // The 4-pixel inset keeps the frame inside the picture's edge.
    painter.drawRect(QRectF(rect()).adjusted(4, 4, -4, -4));
  }
}

}  // namespace corvane
