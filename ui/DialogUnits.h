#pragma once
// Places the controls of a form whose rectangles are given in dialog units
// (the "dluRect" and "dluSize" properties), for the font the dialog really got.
// Every dialog laid out in dialog units (firmware, progress, About) uses these.

#include <QFontMetrics>
#include <QRect>
#include <QVariant>
#include <QWidget>

namespace corvane {

inline QRect DialogUnitsToPixels(const QWidget& dialog, const QRect& units) {
  // Base units: the average letter width and the line height; one dialog
  // unit is a quarter of the one and an eighth of the other.
  const QFontMetrics metrics(dialog.font());
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const int baseX = (letters / 26 + 1) / 2;
  const int baseY = metrics.height();
  auto scale = [](int value, int base, int per) { return (value * base + per / 2) / per; };
  const int left = scale(units.x(), baseX, 4);
  const int top = scale(units.y(), baseY, 8);
  const int right = scale(units.x() + units.width(), baseX, 4);
  const int bottom = scale(units.y() + units.height(), baseY, 8);
  return QRect(left, top, right - left, bottom - top);
}

inline void PlaceFormControls(QWidget& dialog) {
  for (QWidget* control : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant units = control->property("dluRect");
    if (units.isValid()) control->setGeometry(DialogUnitsToPixels(dialog, units.toRect()));
  }
  const QSize size = dialog.property("dluSize").toSize();
  if (size.isValid()) dialog.setFixedSize(DialogUnitsToPixels(dialog, QRect(QPoint(0, 0), size)).size());
}

}  // namespace corvane
