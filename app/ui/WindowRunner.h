#pragma once
// Runs the unit's operations for the window: the work goes to a worker
// thread while the window's thread stays in its event loop, so the window
// repaints and can be moved. Input to the windows is held off meanwhile,
// except Escape, which cancels; after a short while a small panel says the
// program is waiting for the unit and offers Cancel, which takes the focus
// and answers the mouse, Escape, Return and Space and the accessibility
// interface. Results and questions come back through the runner's hand-off
// queue, in order.

#include <QObject>
#include <QFrame>
#include <QPointer>

#include "unit/OperationRunner.h"

class QEventLoop;
class QWidget;

namespace corvane {

// How long an operation runs before the busy panel shows: quick answers
// should not flash a panel at the user.
inline constexpr int kBusyPanelDelayMs = 300;
// How long a closing program waits for a cancelled operation to end.
inline constexpr int kExitWaitMs = 1000;

class WindowRunner : public QObject, public WorkerRunner {
  Q_OBJECT

 public:
  explicit WindowRunner(QObject* parent = nullptr);
  ~WindowRunner() override;

  // The program is closing: cancels the operation and waits for it at most
  // kExitWaitMs more.
  void CancelForExit();

  // The busy panel while it is up, else null (tests).
  QFrame* BusyPanel() const { return panel_; }

  void SetBusyText(const std::string& text) override { busyText_ = QString::fromUtf8(text.c_str()); }
  void SetOwnPresentation() override { ownPresentation_ = true; }
  bool ExitRequested() const override { return exiting_; }

 signals:
  // An operation ended (or was left behind).
  void idle();

 protected:
  bool WaitUntil(const std::function<bool()>& done) override;
  void Wake() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowBusyPanel();
  void HideBusyPanel();
  // Input that is held off: true. Escape there cancels all the same.
  bool HoldOff(QObject* watched, QEvent* event);

  QEventLoop* loop_ = nullptr;
  QPointer<QWidget> heldWindow_;  // the window that waits: the panel goes there
  QPointer<QFrame> panel_;
  QPointer<QWidget> cancelButton_;
  QPointer<QWidget> focusBefore_;  // where the focus goes back to after the wait
  QString busyText_;
  QString shownText_;
  bool ownPresentation_ = false;  // for the next wait
  bool exiting_ = false;
};

}  // namespace corvane
