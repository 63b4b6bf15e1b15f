#pragma once
// A cancel request that one thread makes and another, blocked in a socket or
// a transfer, must notice at once. Whoever blocks registers what wakes it (a
// shutdown of its socket, say); Cancel runs those actions, so the blocked
// call returns instead of waiting out its time limit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvane {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Any thread. Runs every registered action once; later registrations run
  // theirs at once.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Keeps an action registered for its lifetime. Its destructor waits for a
  // running action to end, so a socket the action shuts down is still open
  // while it runs.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept : token_(other.token_), id_(other.id_) { other.token_ = nullptr; }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class CancelToken;
    Registration(const CancelToken* token, uint64_t id) : token_(token), id_(id) {}
    const CancelToken* token_ = nullptr;
    uint64_t id_ = 0;
  };

  // A null token (no cancel possible) gives an empty registration.
  static Registration Watch(const CancelToken* token, std::function<void()> action);

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  mutable uint64_t nextId_ = 1;
  mutable std::map<uint64_t, std::function<void()>> actions_;
};

}  // namespace corvane
