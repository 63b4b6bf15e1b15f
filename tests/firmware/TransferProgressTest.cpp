// The progress window's words: bytes sent of the total and the time left.

#include <gtest/gtest.h>

#include "firmware/TransferProgress.h"

namespace corvane {
namespace {

struct Case {
  uint64_t sent, total;
  double elapsedSeconds;
  const char* text;
};

TEST(TransferProgressTest, SaysBytesOfTheTotalAndTheTimeLeftAtTheRateSoFar) {
  const Case cases[] = {
      {0, 0, 0, "0 of 0 bytes, 0:00 left"},
      {0, 16777216, 3, "0 of 16,777,216 bytes"},           // no rate yet
      {1000, 16777216, 0.1, "1,000 of 16,777,216 bytes"},  // too early to tell
      {8388608, 16777216, 7, "8,388,608 of 16,777,216 bytes, 0:07 left"},
      {12345678, 16777216, 20, "12,345,678 of 16,777,216 bytes, 0:08 left"},  // rounded up
      {999, 1000, 600, "999 of 1,000 bytes, 0:01 left"},
      {1, 3601, 1, "1 of 3,601 bytes, 1:00:00 left"},
      {100, 100, 50, "100 of 100 bytes, 0:00 left"},
      {150, 100, 5, "150 of 100 bytes"},  // a callback past the end: no nonsense guess
      {1, UINT64_MAX, 1000, "1 of 18,446,744,073,709,551,615 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferProgressText(c.sent, c.total, SecondsLeft(c.sent, c.total, c.elapsedSeconds)), c.text)
        << c.sent << " of " << c.total << " after " << c.elapsedSeconds << " s";
  }
}

}  // namespace
}  // namespace corvane
