// The -j scheduler on its own: outcomes in the units' order whatever order
// the work ends in, never more than `jobs` units at once (and that many when
// there is work for them), a failing unit stopping no other, the time limit
// ending one unit's work, and an interrupt ending every unit's.

#include "cli/Fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::cli {
namespace {

std::vector<std::string> Units(size_t count) {
  std::vector<std::string> units;
  for (size_t i = 0; i < count; ++i) units.push_back("unit" + std::to_string(i));
  return units;
}

Outcome Ok(const std::string& unit) {
  Outcome outcome;
  outcome.ok = true;
  outcome.values["unit"] = unit;
  return outcome;
}

// Waits for a condition another thread makes true; false after a long
// bound, so a fault fails the test instead of hanging it.
class Signal {
 public:
  void Set(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), condition);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(Fleet, OutcomesKeepTheUnitsOrderWhateverOrderTheyEndIn) {
  // The first unit ends only after the last has ended.
  Signal signal;
  bool lastDone = false;
  std::vector<size_t> ended;
  Fleet fleet(3, 0, nullptr);
  const std::vector<Outcome> outcomes =
      fleet.Run(Units(3), [&](size_t index, const std::string& unit, const CancelToken&) {
        if (index == 0) {
          EXPECT_TRUE(signal.WaitFor([&] { return lastDone; }));
        }
        signal.Set([&] {
          ended.push_back(index);
          if (index == 2) lastDone = true;
        });
        return Ok(unit);
      });
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].values["unit"], "unit" + std::to_string(i));
  EXPECT_EQ(ended.back(), 0u);
}

TEST(Fleet, NeverMoreThanJobsAtOnceAndThatManyWhenThereIsWork) {
  constexpr size_t kUnits = 7;
  for (const int jobs : {1, 2, 4}) {
    SCOPED_TRACE(jobs);
    // Each unit's work holds until the test lets one go; the test lets them
    // go one at a time, each time once the workers free to start have started.
    Signal signal;
    size_t started = 0, running = 0, most = 0, letGo = 0, ended = 0;
    Fleet fleet(jobs, 0, nullptr);
    std::vector<Outcome> outcomes;
    std::thread runner([&] {
      outcomes = fleet.Run(Units(kUnits), [&](size_t, const std::string& unit, const CancelToken&) {
        signal.Set([&] {
          ++started;
          most = std::max(most, ++running);
        });
        EXPECT_TRUE(signal.WaitFor([&] { return letGo > 0; }));
        signal.Set([&] {
          --letGo;
          --running;
          ++ended;
        });
        return Ok(unit);
      });
    });
    for (size_t step = 0; step < kUnits; ++step) {
      const size_t free = std::min(kUnits, static_cast<size_t>(jobs) + step);
      const bool allFreeStarted = signal.WaitFor([&] { return started >= free; });
      EXPECT_TRUE(allFreeStarted) << "fewer than -j units at once";
      signal.Set([&] { ++letGo; });
      if (!allFreeStarted || !signal.WaitFor([&] { return ended > step; })) {
        signal.Set([&] { letGo = kUnits; });  // the rest at once, so the run ends
        break;
      }
    }
    runner.join();
    EXPECT_EQ(outcomes.size(), kUnits);
    EXPECT_EQ(started, kUnits);
    EXPECT_EQ(most, static_cast<size_t>(jobs));
  }
}

TEST(Fleet, AFailingUnitStopsNoOther) {
  std::atomic<int> calls{0};
  Fleet fleet(2, 0, nullptr);
  const std::vector<Outcome> outcomes =
      fleet.Run(Units(5), [&](size_t index, const std::string& unit, const CancelToken&) {
        ++calls;
        if (index != 1) return Ok(unit);
        Outcome failed;
        failed.reason = "link-failed: refused";
        failed.message = "Failed to open a TCP/IP connection";
        return failed;
      });
  EXPECT_EQ(calls.load(), 5);
  for (size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i].ok, i != 1) << i;
  EXPECT_EQ(outcomes[1].reason, "link-failed: refused");
}

TEST(Fleet, TheTimeLimitEndsOnlyTheUnitThatOverstaysIt) {
  Fleet fleet(2, 0.2, nullptr);
  const std::vector<Outcome> outcomes =
      fleet.Run(Units(3), [&](size_t index, const std::string& unit, const CancelToken& cancel) {
        if (index != 1) return Ok(unit);
        // Works until cancelled, as an operation blocked on a silent unit does.
        Signal signal;
        bool cancelled = false;
        const CancelToken::Registration watch =
            CancelToken::Watch(&cancel, [&] { signal.Set([&] { cancelled = true; }); });
        EXPECT_TRUE(signal.WaitFor([&] { return cancelled; }));
        Outcome stopped;
        stopped.reason = "cancelled";
        stopped.values["sent"] = "addresses";
        return stopped;
      });
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_TRUE(outcomes[2].ok);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_EQ(outcomes[1].reason, "timeout");
  EXPECT_EQ(outcomes[1].message, "Stopped: the unit did not finish within the time limit of 0.2 s.");
  EXPECT_EQ(outcomes[1].values["sent"], "addresses") << "what was done before the limit is kept";
}

TEST(Fleet, AnInterruptEndsEveryUnitThoseNotBegunIncluded) {
  CancelToken interrupt;
  std::vector<bool> cancelledAtStart;
  Fleet fleet(1, 0, &interrupt);
  const std::vector<Outcome> outcomes =
      fleet.Run(Units(3), [&](size_t index, const std::string& unit, const CancelToken& cancel) {
        cancelledAtStart.push_back(cancel.Cancelled());
        if (index == 0) {
          // Done before the interrupt: a success stays one.
          interrupt.Cancel();
          return Ok(unit);
        }
        Outcome failed;
        failed.reason = "cancelled";
        return failed;
      });
  EXPECT_EQ(cancelledAtStart, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(outcomes[0].ok);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].reason, "interrupted");
    EXPECT_EQ(outcomes[i].message, "Interrupted.");
  }
}

}  // namespace
}  // namespace corvane::cli
