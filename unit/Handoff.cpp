/*
 * Implements the hand-off queue: Queue appends under the mutex and then wakes the owner, Post
 * wraps a call with ticket 0, Ask takes a ticket from 1 upward and waits for it, and Drain runs
 * calls one at a time, publishing each question's answer with its ticket.
 */
#include "unit/Handoff.h"

#include <utility>

namespace corvane {

Handoff::Handoff(std::function<void()> wake) : wake_(std::move(wake)) {}

void Handoff::Queue(Call call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(call));
  }
  // Called after the lock is released, so a wake that drains at once does not take the mutex a
  // second time.
  if (wake_) wake_();
}

void Handoff::Post(std::function<void()> call) {
  Queue({[call = std::move(call)] {
           call();
           return 0;
         },
         0});
}

int Handoff::Ask(std::function<int()> question) {
  unsigned long ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = nextTicket_++;
  }
  Queue({std::move(question), ticket});
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return answeredTicket_ == ticket; });
  return answer_;
}

void Handoff::Drain() {
  for (;;) {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    // Carried out without the lock: a box runs its own event loop, which may
    // come back here.
    const int answer = call.run();
    if (call.ticket != 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
        answeredTicket_ = call.ticket;
      }
      answered_.notify_all();
    }
  }
}

}  // namespace corvane
