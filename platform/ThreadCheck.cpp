/*
 * Keeps one marked thread id and one violation handler behind a single mutex. Blocking calls ask
 * CheckNotWindowThread whether they run on the marked thread; when they do, the installed handler
 * or the default report is used.
 */
#include "platform/ThreadCheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane {

namespace {

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

std::thread::id& MarkedThread() {
  static std::thread::id id;
  return id;
}

ThreadViolationHandler& Handler() {
  static ThreadViolationHandler handler;
  return handler;
}

void DefaultViolation(const char* what) {
#ifndef NDEBUG
  std::fprintf(stderr, "%s was called on the window's thread: it can wait on the network there.\n", what);
  std::abort();
#else
  // The exchange lets only the first release-build violation print, even when several threads race
  // to report one.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    std::fprintf(stderr, "warning: %s was called on the window's thread; the window may freeze.\n", what);
  }
#endif
}

}  // namespace

void MarkWindowThread() {
  std::lock_guard<std::mutex> lock(Lock());
  MarkedThread() = std::this_thread::get_id();
}

void ClearWindowThread() {
  std::lock_guard<std::mutex> lock(Lock());
  MarkedThread() = std::thread::id();
}

bool OnWindowThread() {
  std::lock_guard<std::mutex> lock(Lock());
  // A default-constructed id means no thread is marked, and it never equals a running thread's id.
  return MarkedThread() != std::thread::id() && MarkedThread() == std::this_thread::get_id();
}

ThreadViolationHandler SetThreadViolationHandler(ThreadViolationHandler handler) {
  std::lock_guard<std::mutex> lock(Lock());
  std::swap(Handler(), handler);
  return handler;
}

void CheckNotWindowThread(const char* what) {
  ThreadViolationHandler handler;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // The handler is copied under the lock and called only after the lock is released, so a
    // handler may itself call SetThreadViolationHandler without deadlocking on the non-recursive
    // mutex.
    if (MarkedThread() == std::thread::id() || MarkedThread() != std::this_thread::get_id()) return;
    handler = Handler();
  }
  if (handler) {
    handler(what);
  } else {
    DefaultViolation(what);
  }
}

}  // namespace corvane
