#pragma once
// Where a unit operation runs. The caller hands over the work and gets
// control back once it ended; what the caller's thread does meanwhile is the
// runner's business: the window's runner keeps the window painting and shows
// a way to cancel, the inline runner simply runs the work (command line,
// tests). The work gets a cancel token and must end soon after it fires.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Cancel.h"
#include "unit/Handoff.h"

namespace corvane {

class OperationRunner {
 public:
  using Work = std::function<void(const CancelToken& cancel)>;
  virtual ~OperationRunner() = default;

  // Runs work and returns when it ended. False, without running anything,
  // when another operation is still running, and false when the work was
  // left behind unfinished (its results must not be used).
  virtual bool Run(const Work& work) = 0;

  // Cancels the running operation, if any (any thread).
  virtual void CancelCurrent() = 0;
  virtual bool Busy() const = 0;
  // Whether a cancel reached the last Run, even when its work had just
  // ended anyway: the user gave up on it, so its result is not shown and
  // not kept. Read on the thread that called Run.
  virtual bool LastRunCancelled() const = 0;

  // Carries a call over to the thread that called Run and waits for its
  // answer; for questions the work must ask the user (a box). On the inline
  // runner the call runs at once.
  virtual int Ask(const std::function<int()>& question) = 0;
  virtual void Post(const std::function<void()>& call) = 0;

  // What the window says while the next Run waits, when that is not simply
  // waiting for the unit (a search, say). A runner without a window has
  // nothing to say it with.
  virtual void SetBusyText(const std::string& text) { (void)text; }
  // The next Run brings a window of its own that shows its progress and
  // offers Cancel (the firmware upgrade's progress window): the runner then
  // shows no waiting panel over it.
  virtual void SetOwnPresentation() {}
  // The program is closing: the user asked to quit, and the running
  // operation was cancelled for that. What the work still asks the user is
  // then left unasked, as nobody is there to answer it and the close must
  // not wait for it. Read on the thread that called Run.
  virtual bool ExitRequested() const { return false; }
};

// Runs the work on the caller's own thread.
class InlineRunner : public OperationRunner {
 public:
  bool Run(const Work& work) override;
  void CancelCurrent() override;
  bool Busy() const override { return busy_; }
  bool LastRunCancelled() const override { return lastCancelled_; }
  int Ask(const std::function<int()>& question) override { return question(); }
  void Post(const std::function<void()>& call) override { call(); }

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  CancelToken* current_ = nullptr;
  bool lastCancelled_ = false;
};

// Runs the work on a thread of its own while the caller's thread waits in
// WaitUntil, draining the hand-off: the answers to Ask and the end of the
// work come back through it, in order. The window's runner waits in its
// event loop instead of blocking.
class WorkerRunner : public OperationRunner {
 public:
  WorkerRunner();
  ~WorkerRunner() override;

  bool Run(const Work& work) override;
  void CancelCurrent() override;
  bool Busy() const override { return busy_; }
  bool LastRunCancelled() const override { return lastCancelled_; }
  int Ask(const std::function<int()>& question) override;
  void Post(const std::function<void()>& call) override;

  // True once a worker was left behind (see WaitUntil): the objects it
  // uses must then outlive the process, which has to end without tearing
  // them down.
  bool Abandoned() const { return abandoned_; }

 protected:
  // Waits until done() is true, calling Drain() whenever woken. The default
  // blocks on a condition; the window's runner runs its event loop. It may
  // give up on a worker that does not end after a cancel (the program is
  // closing) by returning false: the worker is then left behind.
  virtual bool WaitUntil(const std::function<bool()>& done);
  // Called on the worker after each queued call.
  virtual void Wake();
  void Drain() { handoff_->Drain(); }

 private:
  // A worker left behind may still finish after the runner is gone: it
  // holds the queue itself, and reaches the runner only through this hook,
  // which the runner's destructor empties.
  struct WakeHook {
    std::mutex mutex;
    WorkerRunner* owner = nullptr;
  };
  std::shared_ptr<WakeHook> hook_;
  std::shared_ptr<Handoff> handoff_;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pokes_ = false;
  std::shared_ptr<CancelToken> current_;
  std::thread worker_;
  bool abandoned_ = false;
  bool lastCancelled_ = false;
};

}  // namespace corvane
