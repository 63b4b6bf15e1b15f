#pragma once
// The one way work on a worker thread reaches the thread that owns the
// window: the worker queues calls and pokes the owner through `wake`; the
// owner carries them out in order in Drain. Ask keeps the worker waiting for
// the answer (a question box, say). Nothing is lost when the worker is
// quicker than the owner: calls wait in the queue until it drains.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane {

class Handoff {
 public:
  // wake: called on the worker after each queued call; it must make the
  // owning thread call Drain soon.
  explicit Handoff(std::function<void()> wake);
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Worker side.
  void Post(std::function<void()> call);
  int Ask(std::function<int()> question);

  // Owner side: carries out every waiting call, oldest first.
  void Drain();

 private:
  struct Call {
    std::function<int()> run;
    unsigned long ticket = 0;  // for a question: where its answer goes; 0 for a post
  };
  void Queue(Call call);

  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Call> pending_;
  unsigned long nextTicket_ = 1;
  unsigned long answeredTicket_ = 0;
  int answer_ = 0;
};

}  // namespace corvane
