#pragma once
// Tests that hand a FIFO to code which must not wait on it. Such code, when
// broken, blocks in open() or read() for as long as nobody writes; the guard
// lets the test report that instead of hanging itself.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// Runs `work` on a thread of its own and waits up to `limit` for it. If it is
// still running then, every FIFO in `fifos` is opened for writing and closed
// again, over and over, until the work ends: that ends a reader's wait with
// end-of-file. True when the work finished within `limit` without that help.
inline bool FinishesOnItsOwn(const std::function<void()>& work, const std::vector<std::string>& fifos,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  const bool alone = cv.wait_for(lock, limit, [&] { return done; });
  while (!done) {
    lock.unlock();
    for (const std::string& fifo : fifos) {
      // Without a reader waiting this fails with ENXIO and does no harm.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    lock.lock();
    cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
  }
  lock.unlock();
  worker.join();
  return alone;
}

}  // namespace corvane::testing
