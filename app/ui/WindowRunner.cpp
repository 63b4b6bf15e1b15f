#include "app/ui/WindowRunner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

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
  qApp->installEventFilter(this);
  QTimer busy;
  busy.setSingleShot(true);
  connect(&busy, &QTimer::timeout, this, &WindowRunner::ShowBusyPanel);
  busy.start(kBusyPanelDelayMs);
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
  // The panel's Cancel stays usable; everything else waits for the unit.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget && panel_ && (widget == panel_ || panel_->isAncestorOf(widget))) return false;
  return true;
}

void WindowRunner::ShowBusyPanel() {
  QWidget* window = QApplication::activeModalWidget();
  if (!window) window = QApplication::activeWindow();
  if (!window) window = qobject_cast<QWidget*>(parent());
  if (!window || panel_) return;
  auto* panel = new QFrame(window);
  panel->setObjectName(QStringLiteral("busyPanel"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(panel);
  auto* text = new QLabel(QStringLiteral("Waiting for the Corvane unit..."), panel);
  auto* bar = new QProgressBar(panel);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
  cancel->setObjectName(QStringLiteral("busyCancelButton"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, [this, cancel] {
    cancel->setEnabled(false);
    CancelCurrent();
  });
  layout->addWidget(text);
  layout->addWidget(bar);
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  panel->adjustSize();
  const QSize size = panel->sizeHint().boundedTo(window->size());
  panel->setGeometry(QRect(QPoint((window->width() - size.width()) / 2, (window->height() - size.height()) / 2), size));
  panel->show();
  panel->raise();
  panel_ = panel;
}

void WindowRunner::HideBusyPanel() {
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  }
}

}  // namespace corvane
