#include "app/ui/WindowRunner.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>

#include "ui/QtText.h"

namespace corvane {

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    default: return false;
  }
}

// The widget an input event is meant for: the receiver itself, or for a
// shortcut (delivered to its QShortcut or QAction) the widget that owns it.
QWidget* TargetWidget(QObject* receiver) {
  for (QObject* object = receiver; object; object = object->parent()) {
    if (auto* widget = qobject_cast<QWidget*>(object)) return widget;
  }
  return nullptr;
}

// The panel keeps the keyboard to itself: Escape cancels, and Tab does not
// walk the focus out into the window that waits (whose keys are held off,
// so the user would be left with no key that works).
class BusyFrame : public QFrame {
 public:
  BusyFrame(QWidget* parent, std::function<void()> cancel) : QFrame(parent), cancel_(std::move(cancel)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      cancel_();
      event->accept();
      return;
    }
    QFrame::keyPressEvent(event);
  }
  bool focusNextPrevChild(bool) override { return true; }

 private:
  std::function<void()> cancel_;
};

}  // namespace

WindowRunner::WindowRunner(QObject* parent) : QObject(parent) {}

WindowRunner::~WindowRunner() { HideBusyPanel(); }

void WindowRunner::Wake() {
  // Called on the worker: the calls wait in the hand-off until the window's
  // thread gets here.
  QMetaObject::invokeMethod(
      this,
      [this] {
        Drain();
        if (loop_) loop_->quit();
      },
      Qt::QueuedConnection);
}

bool WindowRunner::WaitUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QEventLoop* outer = loop_;
  loop_ = &loop;
  const QPointer<QWidget> outerWindow = heldWindow_;
  heldWindow_ = QApplication::activeModalWidget();
  if (!heldWindow_) heldWindow_ = QApplication::activeWindow();
  if (!heldWindow_) heldWindow_ = qobject_cast<QWidget*>(parent());
  shownText_ = busyText_.isEmpty() ? LoadQString(IDS_WAITING) : busyText_;
  busyText_.clear();
  const bool ownPresentation = ownPresentation_;
  ownPresentation_ = false;
  qApp->installEventFilter(this);
  QTimer busy;
  busy.setSingleShot(true);
  connect(&busy, &QTimer::timeout, this, &WindowRunner::ShowBusyPanel);
  // A work with a window of its own (it opens as a modal window over the
  // one that waits, so its input is not held off) needs no panel on top.
  if (!ownPresentation) busy.start(kBusyPanelDelayMs);
  QTimer giveUp;
  giveUp.setSingleShot(true);
  connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);

  bool ended = true;
  bool givingUp = false;
  while (!done()) {
    if (exiting_ && !givingUp) {
      giveUp.start(kExitWaitMs);
      givingUp = true;
    } else if (givingUp && !giveUp.isActive()) {
      // Cancelled for the exit and still not back: leave it behind.
      ended = false;
      break;
    }
    loop.exec();
  }
  qApp->removeEventFilter(this);
  loop_ = outer;
  heldWindow_ = outerWindow;
  HideBusyPanel();
  QMetaObject::invokeMethod(this, &WindowRunner::idle, Qt::QueuedConnection);
  return ended;
}

void WindowRunner::CancelForExit() {
  if (!Busy()) return;
  exiting_ = true;
  CancelCurrent();
  if (loop_) loop_->quit();  // starts the exit wait
}

bool WindowRunner::eventFilter(QObject* watched, QEvent* event) {
  if (!IsUserInput(event->type())) return false;
  return HoldOff(watched, event);
}

bool WindowRunner::HoldOff(QObject* watched, QEvent* event) {
  // Input reaches a widget through its window, which hands it on to the
  // widget under the pointer or with the focus; that delivery comes through
  // here again with the widget. Held at the window, the panel's own clicks
  // and keys would be lost with the rest.
  if (watched->isWindowType()) return false;
  QWidget* widget = TargetWidget(watched);
  if (widget && panel_ && (widget == panel_ || panel_->isAncestorOf(widget))) return false;
  // A box the work asks through the hand-off opens on top of the waiting
  // window; the user must be able to answer it.
  QWidget* modal = QApplication::activeModalWidget();
  if (widget && modal && modal != heldWindow_ && widget->window() == modal) return false;

  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Escape means "stop" wherever the focus is, also before the panel
    // shows.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) CancelCurrent();
  }
  // A click outside the panel moves the focus before it is held off here;
  // the keys belong to the panel while it shows.
  if (panel_ && cancelButton_ && event->type() == QEvent::MouseButtonPress && widget &&
      widget->window() == panel_->window() && !panel_->isAncestorOf(QApplication::focusWidget())) {
    cancelButton_->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void WindowRunner::ShowBusyPanel() {
  QWidget* window = heldWindow_;
  if (!window || !window->isVisible()) window = QApplication::activeModalWidget();
  if (!window) window = QApplication::activeWindow();
  if (!window) window = qobject_cast<QWidget*>(parent());
  if (!window || panel_) return;
  auto* panel = new BusyFrame(window, [this] { CancelCurrent(); });
  panel->setObjectName(QStringLiteral("busyPanel"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setAutoFillBackground(true);
  panel->setAccessibleName(shownText_);
  auto* layout = new QVBoxLayout(panel);
  auto* text = new QLabel(shownText_, panel);
  text->setObjectName(QStringLiteral("busyText"));
  auto* bar = new QProgressBar(panel);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setAccessibleName(LoadQString(IDS_WAITING_NAME));
  auto* cancel = new QPushButton(LoadQString(IDS_CANCEL), panel);
  cancel->setObjectName(QStringLiteral("busyCancelButton"));
  cancel->setAccessibleDescription(LoadQString(IDS_WAIT_CANCEL_DESCRIPTION));
  // Return on the focused button presses it; without this it would reach
  // the dialog below and press that dialog's default button.
  cancel->setAutoDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] { CancelCurrent(); });
  layout->addWidget(text);
  layout->addWidget(bar);
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  panel->adjustSize();
  const QSize size = panel->sizeHint().boundedTo(window->size());
  panel->setGeometry(QRect(QPoint((window->width() - size.width()) / 2, (window->height() - size.height()) / 2), size));
  panel->show();
  panel->raise();
  panel_ = panel;
  cancelButton_ = cancel;
  // The panel takes the focus, so the keys reach its Cancel at once; the
  // focus goes back where it was once the wait ends.
  focusBefore_ = window->focusWidget();
  cancel->setFocus(Qt::OtherFocusReason);
  QAccessibleEvent shown(panel, QAccessible::Alert);
  QAccessible::updateAccessibility(&shown);
}

void WindowRunner::HideBusyPanel() {
  if (!panel_) return;
  const bool hadFocus = panel_->isAncestorOf(QApplication::focusWidget());
  panel_->hide();
  panel_->deleteLater();
  panel_ = nullptr;
  cancelButton_ = nullptr;
  if (hadFocus && focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
    focusBefore_->setFocus(Qt::OtherFocusReason);
  }
  focusBefore_ = nullptr;
}

}  // namespace corvane
