#include "ui/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// Smaller than this share of its own size a font is no longer readable.
constexpr double kSmallestFontShare = 0.6;

QSize Needed(const QWidget* dialog) { return dialog->minimumSizeHint().expandedTo(dialog->minimumSize()); }

bool Fits(const QSize& needed, const QSize& room) {
  return needed.width() <= room.width() && needed.height() <= room.height();
}

// Runs before the dialog's own show handling, which centres it on its parent.
class ScreenFitter : public QObject {
 public:
  ScreenFitter(QWidget* dialog, std::function<void()> relayout)
      : QObject(dialog), dialog_(dialog), relayout_(std::move(relayout)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Show && !event->spontaneous()) FitToScreen(dialog_, relayout_);
    return false;
  }

 private:
  QWidget* dialog_;
  std::function<void()> relayout_;
};

}  // namespace

void KeepWithinScreen(QWidget* dialog, std::function<void()> relayout) {
  dialog->installEventFilter(new ScreenFitter(dialog, std::move(relayout)));
}

QSize ScreenRoomFor(const QWidget* dialog) {
  const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The frame a window manager adds: a title bar above and thin edges.
  const int titleBar = dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const int edge = 2 * dialog->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  return screen->availableGeometry().size() - QSize(edge, titleBar + edge);
}

void FitToScreen(QWidget* dialog, const std::function<void()>& relayout) {
  if (dialog->layout()) dialog->layout()->activate();
  const QSize room = ScreenRoomFor(dialog);
  QSize needed = Needed(dialog);
  if (Fits(needed, room)) return;

  const QFont original = dialog->font();
  const qreal originalSize = original.pointSizeF() > 0 ? original.pointSizeF() : original.pixelSize();
  // A few rounds: text does not shrink exactly in proportion to the font.
  for (int round = 0; round < 4 && !Fits(needed, room); ++round) {
    const double share = std::min(double(room.width()) / needed.width(), double(room.height()) / needed.height());
    QFont font = dialog->font();
    const qreal current = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    const qreal next = std::max(originalSize * kSmallestFontShare, current * share * 0.97);
    if (next >= current) break;
    if (font.pointSizeF() > 0) {
      font.setPointSizeF(next);
    } else {
      font.setPixelSize(std::max(1, int(next)));
    }
    dialog->setFont(font);
    if (relayout) relayout();
    if (dialog->layout()) dialog->layout()->activate();
    needed = Needed(dialog);
  }
  // Whatever still does not fit is held to the screen; the layout squeezes
  // the controls rather than pushing the buttons out of sight.
  if (dialog->layout()) dialog->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
  dialog->setMaximumSize(dialog->maximumSize().boundedTo(room));
  dialog->setMinimumSize(dialog->minimumSize().boundedTo(room));
  dialog->resize(dialog->size().boundedTo(room).expandedTo(dialog->minimumSize()));
}

}  // namespace corvane
