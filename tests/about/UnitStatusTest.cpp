// The About box's status texts: what each reply of the status query turns
// into. The query itself, against the unit simulator, is tested with the
// session (tests/session/StatusQueryTest.cpp).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "about/UnitStatus.h"
#include "about/VersionLine.h"

namespace corvane {
namespace {

// ---- texts ----

TEST(VersionLineTest, NameVersionBlankTabBreakThenOwner) {
  const std::string line = ToolVersionLine();
  const std::string head = "CorvaneTools Version 2.00 \t\n";
  ASSERT_EQ(head, line.substr(0, head.size()));
  const std::string owner = line.substr(head.size());
  EXPECT_FALSE(owner.empty());
  EXPECT_EQ(std::string::npos, owner.find('\n'));
}

struct DescriptionCase {
  const char* name;
  std::vector<uint8_t> reply;  // always the 300 bytes of the reply
  std::string expected;
};

std::vector<uint8_t> Reply(const std::string& text) {
  std::vector<uint8_t> reply(text.begin(), text.end());
  reply.resize(kDescriptionReplyBytes, 0);
  return reply;
}

TEST(DescriptionTextTest, StopsAtTheFirstNulButNeverBeyondTheReply) {
  std::vector<uint8_t> full(kDescriptionReplyBytes, 'A');
  std::vector<uint8_t> nulLast(kDescriptionReplyBytes, 'B');
  nulLast.back() = 0;
  std::vector<uint8_t> twoTexts = Reply(std::string("first\0second", 12));
  const DescriptionCase cases[] = {
      {"ordinary", Reply("Corvane 3 bay 2"), "Corvane 3 bay 2"},
      {"empty", Reply(""), ""},
      {"text after the NUL is not shown", twoTexts, "first"},
      {"NUL in the last byte", nulLast, std::string(299, 'B')},
      {"no NUL at all", full, std::string(300, 'A')},
      {"bytes above 127 as they came",
       Reply("Caf\xe9 \xb0"
             "C"),
       "Caf\xe9 \xb0"
       "C"},
  };
  for (const DescriptionCase& c : cases) {
    // A heap block of exactly the reply's size: reading past it is caught
    // by the address sanitizer.
    auto block = std::make_unique<uint8_t[]>(c.reply.size());
    std::copy(c.reply.begin(), c.reply.end(), block.get());
    EXPECT_EQ(c.expected, DescriptionText(block.get(), c.reply.size())) << c.name;
  }
}

TEST(StatusFormatTest, MemoryTwoLinesWithTwoBlanksAfterTotal) {
  EXPECT_EQ("Total:  33554432 Bytes\nHeap: 1048576 Bytes", FormatMemory(33554432, 1048576));
  EXPECT_EQ("Total:  0 Bytes\nHeap: -1 Bytes", FormatMemory(0, -1));
  EXPECT_EQ("Total:  -2147483648 Bytes\nHeap: 2147483647 Bytes", FormatMemory(INT32_MIN, INT32_MAX));
}

TEST(StatusFormatTest, StartupTimeMonthDayYearThenTime) {
  struct Case {
    std::array<uint16_t, 8> record;  // year, month, weekday, day, hour, minute, second, ms
    const char* expected;
  };
  const Case cases[] = {
      {{1999, 7, 0, 4, 9, 5, 0, 0}, "07/04/1999 09:05:00"},
      {{2024, 12, 2, 31, 23, 59, 58, 999}, "12/31/2024 23:59:58"},
      // Weekday and milliseconds are not shown, whatever they hold.
      {{1999, 7, 6, 4, 9, 5, 0, 123}, "07/04/1999 09:05:00"},
      // Not a real date: shown as the unit sent it.
      {{5, 0, 0, 0, 0, 0, 0, 0}, "00/00/05 00:00:00"},
      {{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, "65535/65535/65535 65535:65535:65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FormatStartupTime(c.record));
}

TEST(StatusFormatTest, FreeStorageSigned) {
  EXPECT_EQ("104857600 Bytes", FormatFreeStorage(104857600));
  EXPECT_EQ("0 Bytes", FormatFreeStorage(0));
  EXPECT_EQ("-2147483648 Bytes", FormatFreeStorage(INT32_MIN));
}

TEST(StatusFormatTest, UnmergedFilesSixLinesInOrder) {
  EXPECT_EQ("Elog: 1\nTrend: 2\nEvent: 3\nWaveform: 4\nTSEvent: 5\nAlarm: 6", FormatUnmergedFiles({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ("Elog: -1\nTrend: 0\nEvent: 0\nWaveform: 0\nTSEvent: 0\nAlarm: -2147483648",
            FormatUnmergedFiles({-1, 0, 0, 0, 0, INT32_MIN}));
}

}  // namespace
}  // namespace corvane
