#include "about/ui/HandCursor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace corvane {

namespace {

QPixmap DrawHand() {
  QImage image(kHandCursorSize, kHandCursorSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);

  // The index finger points up to the hot spot; three folded fingers, the
  // palm and the thumb below it. One outline, so no inner seams show.
  QPainterPath hand;
  hand.addRoundedRect(QRectF(10, 1, 4, 17), 2, 2);      // index, tip at (12, 1)
  hand.addRoundedRect(QRectF(14, 9, 4, 10), 2, 2);      // middle
  hand.addRoundedRect(QRectF(18, 10, 4, 9), 2, 2);      // ring
  hand.addRoundedRect(QRectF(22, 11, 3, 9), 1.5, 1.5);  // little
  hand.addRoundedRect(QRectF(9, 15, 16, 11), 3, 3);     // palm
  hand.addPolygon(QPolygonF({QPointF(10, 19), QPointF(6, 14.5), QPointF(3.5, 15), QPointF(3, 17.5), QPointF(8.5, 25),
                             QPointF(10, 25)}));  // thumb
  hand.addRect(QRectF(10, 26, 14, 4));            // cuff
  hand = hand.simplified();

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  painter.drawPath(hand);
  // Knuckle lines between the folded fingers.
  painter.drawLine(QPointF(14, 14), QPointF(14, 18));
  painter.drawLine(QPointF(18, 14), QPointF(18, 18));
  painter.drawLine(QPointF(22, 14), QPointF(22, 18));
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

const QCursor& LoadHandCursor() {
  // Shared and never destroyed, like a cursor loaded from the resources.
  static const QCursor* const cursor = new QCursor(DrawHand(), kHandHotSpotX, kHandHotSpotY);
  return *cursor;
}

}  // namespace corvane
