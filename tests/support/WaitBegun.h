#pragma once
// Lets a test know that a wait has really begun before it cancels or answers
// it, so the test checks the wake-up during the wait and cannot pass because
// the cancel or the data happened to come first.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Sockets.h"

namespace corvane::testing {

// Counts events one thread reports and another waits for.
class EventCount {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // True once `count` events have happened, false after `limit`.
  bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Socket operations that report each wait as it begins (a connect, a wait
// for data or for room, a timed receive) and otherwise pass through. The
// report comes after the caller registered its cancel action and checked
// for an earlier cancel, so a cancel made after it lands in the wait.
class WaitReportingSockets : public ForwardingSockets {
 public:
  explicit WaitReportingSockets(SocketTransport& inner = PosixSockets()) : ForwardingSockets(inner) {}

  int WaitReadable(int fd, long timeoutMicroseconds) override {
    begun.Add();
    replyWaits.Add();
    return inner_.WaitReadable(fd, timeoutMicroseconds);
  }
  int WaitWritable(int fd) override {
    begun.Add();
    return inner_.WaitWritable(fd);
  }
  int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) override {
    begun.Add();
    return inner_.ConnectWithin(fd, addressNetworkOrder, port, timeoutMicroseconds);
  }
  ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit) override {
    begun.Add();
    replyWaits.Add();
    return inner_.ReceiveWithin(fd, buffer, length, timeoutMicroseconds, socketLimit);
  }

  EventCount begun;       // every wait
  EventCount replyWaits;  // the waits for data only
};

// The calling thread's own id, for ThreadBlockedIn from another thread.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The system calls a wait with poll() may sit in: some machines have only
// ppoll.
#ifdef SYS_poll
inline constexpr std::initializer_list<long> kPollCalls = {SYS_poll, SYS_ppoll};
#else
inline constexpr std::initializer_list<long> kPollCalls = {SYS_ppoll};
#endif

// True once thread `tid` of this process sits in one of the system calls
// `calls`, false after `limit`. The kernel's own record of the thread says
// so, which a call made on a real socket has no other way to tell.
inline bool ThreadBlockedIn(pid_t tid, std::initializer_list<long> calls,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number) {
      for (long call : calls)
        if (number == call) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polls the condition
  }
  return false;
}

}  // namespace corvane::testing
