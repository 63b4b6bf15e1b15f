/*
 * Tests CancelToken: a registered action runs once on the first Cancel, a watch destroyed before
 * the cancel never runs, a watch made after the cancel runs at once, a null token runs nothing,
 * and a Cancel from one thread reaches watches held on four others. It also checks that blocking
 * calls are reported only on the thread marked as the window's.
 */
#include "platform/Cancel.h"
#include "platform/ThreadCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(CancelTokenTest, RunsRegisteredActionsOnceAndLateOnesAtOnce) {
  CancelToken token;
  int first = 0;
  int unregistered = 0;
  auto kept = CancelToken::Watch(&token, [&] { ++first; });
  {
    // This watch ends with the block, so the cancel must not run its action.
    auto gone = CancelToken::Watch(&token, [&] { ++unregistered; });
  }
  EXPECT_FALSE(token.Cancelled());
  token.Cancel();
  token.Cancel();
  EXPECT_TRUE(token.Cancelled());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(unregistered, 0);

  int late = 0;
  auto afterwards = CancelToken::Watch(&token, [&] { ++late; });
  EXPECT_EQ(late, 1);
  // No token: nothing to register, nothing runs.
  auto none = CancelToken::Watch(nullptr, [&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancelTokenTest, CancelFromAnotherThreadReachesEveryWatcher) {
  CancelToken token;
  std::atomic<int> woken{0};
  std::vector<std::thread> watchers;
  std::atomic<int> registered{0};
  for (int i = 0; i < 4; ++i) {
    watchers.emplace_back([&] {
      std::atomic<bool> mine{false};
      auto watch = CancelToken::Watch(&token, [&] { mine = true; });
      ++registered;
      while (!mine) std::this_thread::yield();
      ++woken;
    });
  }
  while (registered < 4) std::this_thread::yield();
  token.Cancel();
  for (auto& t : watchers) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(ThreadCheckTest, ReportsBlockingCallsOnTheMarkedThreadOnly) {
  std::vector<std::string> reported;
  ThreadViolationHandler previous = SetThreadViolationHandler([&](const char* what) { reported.emplace_back(what); });
  CheckNotWindowThread("before marking");
  MarkWindowThread();
  EXPECT_TRUE(OnWindowThread());
  CheckNotWindowThread("on the window's thread");
  // The worker is not the marked thread, so nothing is reported for it.
  std::thread other([] { CheckNotWindowThread("on a worker"); });
  other.join();
  ClearWindowThread();
  CheckNotWindowThread("after clearing");
  SetThreadViolationHandler(previous);
  EXPECT_EQ(reported, std::vector<std::string>{"on the window's thread"});
}

}  // namespace
}  // namespace corvane
