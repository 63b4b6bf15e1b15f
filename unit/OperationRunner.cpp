/*
 * Runs operation work either on the calling thread, or on a worker thread whose queued calls the
 * calling thread drains until the work posts its end. A busy flag refuses overlapping runs, and a
 * mutex-guarded current token lets CancelCurrent reach the running work from any thread.
 */
#include "unit/OperationRunner.h"

#include <chrono>
#include <utility>

namespace corvane {

bool InlineRunner::Run(const Work& work) {
  // exchange sets busy and returns the old value, so a second or nested Run is refused without
  // running anything.
  if (busy_.exchange(true)) return false;
  lastCancelled_ = false;
  CancelToken token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The token lives on this stack, and current_ points to it only while work runs, so
    // CancelCurrent never reaches it afterwards.
    current_ = &token;
  }
  work(token);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = nullptr;
  }
  lastCancelled_ = token.Cancelled();
  busy_ = false;
  return true;
}

void InlineRunner::CancelCurrent() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_) current_->Cancel();
}

WorkerRunner::WorkerRunner() : hook_(std::make_shared<WakeHook>()) {
  hook_->owner = this;
  // The wake reaches the runner only through the shared hook, never through this, so a left-behind
  // worker that wakes after destruction finds owner null.
  handoff_ = std::make_shared<Handoff>([hook = hook_] {
    std::lock_guard<std::mutex> lock(hook->mutex);
    if (hook->owner) hook->owner->Wake();
  });
}

WorkerRunner::~WorkerRunner() {
  {
    std::lock_guard<std::mutex> lock(hook_->mutex);
    hook_->owner = nullptr;
  }
  if (worker_.joinable()) {
    CancelCurrent();
    worker_.join();
  }
}

void WorkerRunner::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pokes_ = true;
  }
  woken_.notify_all();
}

bool WorkerRunner::WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // pokes_ remembers a wake that came before this wait, so that wake is not lost.
      woken_.wait(lock, [this] { return pokes_; });
      pokes_ = false;
    }
    Drain();
  }
  return true;
}

bool WorkerRunner::Run(const Work& work) {
  if (abandoned_ || busy_.exchange(true)) return false;
  lastCancelled_ = false;
  auto token = std::make_shared<CancelToken>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = token;
  }
  // `done` is set on this thread, by the worker's last queued call, so it
  // is read and written here only.
  auto done = std::make_shared<bool>(false);
  worker_ = std::thread([handoff = handoff_, work, token, done] {
    work(*token);
    // Queued after every call the work made, so done turns true only once those calls have
    // drained, in order.
    handoff->Post([done] { *done = true; });
  });
  if (WaitUntil([done] { return *done; })) {
    worker_.join();
  } else {
    abandoned_ = true;
    worker_.detach();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.reset();
  }
  lastCancelled_ = token->Cancelled();
  busy_ = false;
  return !abandoned_;
}

void WorkerRunner::CancelCurrent() {
  std::shared_ptr<CancelToken> token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = current_;
  }
  if (token) token->Cancel();
}

int WorkerRunner::Ask(const std::function<int()>& question) { return handoff_->Ask(question); }

void WorkerRunner::Post(const std::function<void()>& call) { handoff_->Post(call); }

}  // namespace corvane
