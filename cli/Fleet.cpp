/*
 * Runs one operation over many units on a pool of threads, the caller's thread among them, each
 * claiming the next unit index from a shared counter. Start records a unit's deadline, a watchdog
 * thread sleeps until the earliest one and cancels that unit's token, and End drops the deadline
 * and reports whether it fired. mutex_ guards deadlines_, timedOut_ and finished_, and the
 * watchdog is stopped only after every worker has joined.
 */
#include "cli/Fleet.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace corvane::cli {

Fleet::Fleet(int jobs, double timeoutSeconds, const CancelToken* interrupt)
    : jobs_(jobs), timeout_(timeoutSeconds), interrupt_(interrupt) {}

std::vector<Outcome> Fleet::Run(const std::vector<std::string>& units, const Operation& operation) {
  std::vector<Outcome> outcomes(units.size());
  tokens_.clear();
  // Every token exists before the interrupt watch and the threads start, so an interrupt reaches
  // units not yet begun.
  for (size_t i = 0; i < units.size(); ++i) tokens_.push_back(std::make_unique<CancelToken>());
  timedOut_.assign(units.size(), false);
  deadlines_.clear();
  finished_ = false;
  // An interrupt cancels every unit, those not begun yet included.
  CancelToken::Registration interrupted = CancelToken::Watch(interrupt_, [this] {
    for (auto& token : tokens_) token->Cancel();
  });
  std::thread watchdog;
  if (timeout_ > 0) watchdog = std::thread([this] { Watch(); });

  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic post-increment gives each index to exactly one worker; a worker stops once its
    // claimed index passes the last unit.
    for (size_t i = next++; i < units.size(); i = next++) {
      Start(i);
      outcomes[i] = operation(i, units[i], *tokens_[i]);
      // Only a failed outcome is relabelled; a timeout found just below overrides this label.
      if (interrupt_ && interrupt_->Cancelled() && !outcomes[i].ok) {
        outcomes[i].reason = "interrupted";
        outcomes[i].message = "Interrupted.";
      }
      if (End(i)) {
        outcomes[i].ok = false;
        outcomes[i].reason = "timeout";
        outcomes[i].message = "Stopped: the unit did not finish within the time limit of " + SecondsText() + ".";
      }
    }
  };
  // With 3 units and -j 8 this is 3: two spawned threads plus the caller. With no units it is 0,
  // and work() returns at once.
  const size_t threads = std::min(units.size(), static_cast<size_t>(jobs_));
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (watchdog.joinable()) watchdog.join();
  return outcomes;
}

std::string Fleet::SecondsText() const {
  std::ostringstream text;
  text << timeout_ << " s";
  return text.str();
}

void Fleet::Start(size_t i) {
  if (timeout_ <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  deadlines_[i] = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(timeout_));
  // Wakes the watchdog, which may be waiting on an empty map or on a later deadline.
  wake_.notify_all();
}

// True when the time limit ended the unit's work.
bool Fleet::End(size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  deadlines_.erase(i);
  return timedOut_[i];
}

void Fleet::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    if (deadlines_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = std::min_element(deadlines_.begin(), deadlines_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    if (std::chrono::steady_clock::now() >= first->second) {
      const size_t i = first->first;
      timedOut_[i] = true;
      deadlines_.erase(first);
      // The lock is released while cancelling, so workers can reach Start or End meanwhile.
      lock.unlock();
      tokens_[i]->Cancel();
      lock.lock();
      continue;
    }
    // A copy: the entry may be erased while this waits on it.
    const std::chrono::steady_clock::time_point due = first->second;
    wake_.wait_until(lock, due);
  }
}

}  // namespace corvane::cli
