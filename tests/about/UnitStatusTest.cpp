// The About box's status query: the texts it makes of each reply, and the
// five requests against the unit simulator, with the failures that stop it.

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
#include "link/DeviceLink.h"
#include "link/Session.h"
#include "tests/support/ConnectedUnit.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;
using testing::SimProcess;

// ---- texts ----

TEST(VersionLineTest, NameVersionBlankTabBreakThenOwner) {
  // The line is checked in two parts: a fixed head that ends in a tab and a line break, then an
  // owner text that must be non-empty and hold no further line break, so the whole line has
  // exactly one break.
  const std::string line = ToolVersionLine();
  const std::string head = "CorvaneTools Version 2.00 \t\n";
  // ASSERT and not EXPECT: if the head is wrong, substr below would split the owner at the wrong
  // place, or throw if the line is shorter than the head.
  ASSERT_EQ(head, line.substr(0, head.size()));
  const std::string owner = line.substr(head.size());
  EXPECT_FALSE(owner.empty());
  EXPECT_EQ(std::string::npos, owner.find('\n'));
}

// One row for DescriptionText: a label that names the row in failure messages, the raw reply
// bytes, and the string expected back.
struct DescriptionCase {
  const char* name;
  std::vector<uint8_t> reply;  // always the 300 bytes of the reply
  std::string expected;
};

// Pads the text with zero bytes up to kDescriptionReplyBytes, so a short text arrives NUL-ended
// like a real reply; for example, the 12 bytes of "first\0second" are followed by zeros to the
// end.
std::vector<uint8_t> Reply(const std::string& text) {
  std::vector<uint8_t> reply(text.begin(), text.end());
  reply.resize(kDescriptionReplyBytes, 0);
  return reply;
}

TEST(DescriptionTextTest, StopsAtTheFirstNulButNeverBeyondTheReply) {
  // With no zero byte anywhere, DescriptionText can only stop at the length it is given, so the
  // expectation of 300 'A's ties that length to 300.
  std::vector<uint8_t> full(kDescriptionReplyBytes, 'A');
  std::vector<uint8_t> nulLast(kDescriptionReplyBytes, 'B');
  // The only NUL is in the final byte, so 299 'B's come back; this shows the last byte is still
  // read and treated as the end.
  nulLast.back() = 0;
  // The explicit length 12 is needed: without it, the literal would stop at the embedded NUL and
  // "second" would never reach the reply.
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
    // The length passed is the whole reply's, and the row name is streamed so a failure names its
    // case.
    EXPECT_EQ(c.expected, DescriptionText(block.get(), c.reply.size())) << c.name;
  }
}

TEST(StatusFormatTest, MemoryTwoLinesWithTwoBlanksAfterTotal) {
  // Two blanks follow "Total:" but one follows "Heap:"; figures print signed, so INT32_MIN and -1
  // keep their minus signs.
  EXPECT_EQ("Total:  33554432 Bytes\nHeap: 1048576 Bytes", FormatMemory(33554432, 1048576));
  EXPECT_EQ("Total:  0 Bytes\nHeap: -1 Bytes", FormatMemory(0, -1));
  EXPECT_EQ("Total:  -2147483648 Bytes\nHeap: 2147483647 Bytes", FormatMemory(INT32_MIN, INT32_MAX));
}

TEST(StatusFormatTest, StartupTimeMonthDayYearThenTime) {
  struct Case {
    std::array<uint16_t, 8> record;  // year, month, weekday, day, hour, minute, second, ms
    const char* expected;
  };
  // Each field prints at least two digits but is never cut: {1999, 7, 0, 4, 9, 5, 0, 0} gives
  // month "07", day "04", year 1999, then "09:05:00"; year 5 becomes "05", and 65535 keeps all
  // five digits.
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
  // Signed like the memory figures: INT32_MIN prints as a negative number, not as its unsigned
  // value.
  EXPECT_EQ("104857600 Bytes", FormatFreeStorage(104857600));
  EXPECT_EQ("0 Bytes", FormatFreeStorage(0));
  EXPECT_EQ("-2147483648 Bytes", FormatFreeStorage(INT32_MIN));
}

TEST(StatusFormatTest, UnmergedFilesSixLinesInOrder) {
  // Six counts, one per line in the fixed order Elog, Trend, Event, Waveform, TSEvent, Alarm, with
  // no break after the last.
  EXPECT_EQ("Elog: 1\nTrend: 2\nEvent: 3\nWaveform: 4\nTSEvent: 5\nAlarm: 6", FormatUnmergedFiles({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ("Elog: -1\nTrend: 0\nEvent: 0\nWaveform: 0\nTSEvent: 0\nAlarm: -2147483648",
            FormatUnmergedFiles({-1, 0, 0, 0, 0, INT32_MIN}));
}

// ---- against the unit ----

const std::vector<std::string> kStatusRequests = {"14 5a", "14 6e", "14 78", "14 82", "14 8c"};

class UnitStatusQueryTest : public testing::ConnectedUnitTest {
 protected:
  // Clears the boxes recorded while connecting, so the checks that the query shows no message box
  // see only what the query did.
  void Connect(const std::vector<std::string>& args) {
    ConnectedUnitTest::Connect(args);
    prompter_.boxes.clear();
  }
};

TEST_F(UnitStatusQueryTest, AllFiveRepliesInOrderAndTheirTexts) {
  Connect({"--set", "description=Corvane unit, bay 4", "--set", "mem_total=33554432", "--set", "mem_heap=1048576",
           "--set", "startup=1999 7 0 4 9 5 0 0", "--set", "free_storage=104857600", "--set",
           "unmerged=1 22 333 4444 55555 0"});
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_TRUE(status.complete);
  EXPECT_EQ("Corvane unit, bay 4", status.description);
  EXPECT_EQ("Total:  33554432 Bytes\nHeap: 1048576 Bytes", status.memory);
  EXPECT_EQ("07/04/1999 09:05:00", status.startupTime);
  EXPECT_EQ("104857600 Bytes", status.freeStorage);
  EXPECT_EQ("Elog: 1\nTrend: 22\nEvent: 333\nWaveform: 4444\nTSEvent: 55555\nAlarm: 0", status.unmergedFiles);
  // All five requests go out, in the order of kStatusRequests.
  EXPECT_EQ(kStatusRequests, Sent());
  EXPECT_TRUE(prompter_.boxes.empty());
  // The box borrows the link; it stays open for the next command.
  EXPECT_TRUE(session_->IsLinkConnected());
}

TEST_F(UnitStatusQueryTest, FiguresFromHalfTheRangeUpAreNegative) {
  // Figures are read as signed 32-bit: 2147483648 gives -2147483648, 4294967295 gives -1, and
  // 3000000000 gives 3000000000 - 4294967296 = -1294967296.
  Connect({"--set", "mem_total=2147483648", "--set", "mem_heap=4294967295", "--set", "free_storage=2147483648", "--set",
           "unmerged=4294967295 2147483647 2147483648 0 0 3000000000"});
  const UnitStatus status = QueryUnitStatus(*session_);
  ASSERT_TRUE(status.complete);
  EXPECT_EQ("Total:  -2147483648 Bytes\nHeap: -1 Bytes", status.memory);
  EXPECT_EQ("-2147483648 Bytes", status.freeStorage);
  EXPECT_EQ("Elog: -1\nTrend: 2147483647\nEvent: -2147483648\nWaveform: 0\nTSEvent: 0\nAlarm: -1294967296",
            status.unmergedFiles);
}

TEST_F(UnitStatusQueryTest, DescriptionFillingAllThreeHundredBytesGivesThreeHundredCharacters) {
  // 150 plain and 150 high bytes fill the 300-byte reply with no NUL; each byte stays one char, so
  // the size stays 300.
  const std::string text = std::string(150, 'x') + std::string(150, '\xe9');
  Connect({"--set", "description=" + text});
  const UnitStatus status = QueryUnitStatus(*session_);
  ASSERT_TRUE(status.complete);
  EXPECT_EQ(300u, status.description.size());
  EXPECT_EQ(text, status.description);
}

TEST_F(UnitStatusQueryTest, NotConnectedSendsNothing) {
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_FALSE(status.complete);
  EXPECT_TRUE(status.description.empty());
  EXPECT_TRUE(status.unmergedFiles.empty());
  // A null link pointer also yields an incomplete status.
  EXPECT_FALSE(QueryUnitStatus(static_cast<DeviceLink*>(nullptr)).complete);

  // Connected once, then disconnected: still nothing goes out.
  Connect({});
  session_->Disconnect();
  // After a connect and a disconnect the query still returns incomplete, and Sent() shows nothing
  // went out at any point.
  EXPECT_FALSE(QueryUnitStatus(*session_).complete);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(UnitStatusQueryTest, ReplyOneByteShortStopsTheQueryThere) {
  // The simulator sends the reply to 0x14:0x82, the fourth request, one byte short; the texts
  // before it are filled, freeStorage is not.
  Connect({"--set", "free_storage=4096", "--fault-on", "0x14:0x82", "--missing-bytes", "1"});
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_FALSE(status.complete);
  // Texts made before the failure stay; nothing after it was asked for.
  EXPECT_FALSE(status.startupTime.empty());
  EXPECT_TRUE(status.freeStorage.empty());
  EXPECT_TRUE(status.unmergedFiles.empty());
  // The first four requests went out, the last being the short one; the fifth was never sent.
  EXPECT_EQ(std::vector<std::string>(kStatusRequests.begin(), kStatusRequests.begin() + 4), Sent());
  EXPECT_TRUE(prompter_.boxes.empty());
  // No disconnect from here: the session still holds the link.
  EXPECT_NE(nullptr, session_->GetDeviceLink());
}

TEST_F(UnitStatusQueryTest, UnitClosingTheLinkAtAnyRequestStopsThere) {
  for (size_t failing = 0; failing < kStatusRequests.size(); ++failing) {
    SCOPED_TRACE(kStatusRequests[failing]);
    // Turns a request such as "14 8c" into "0x8c" (the text after the first three characters),
    // giving "--close-on 0x14:0x8c".
    const std::string sub = "0x" + kStatusRequests[failing].substr(3);
    Connect({"--close-on", "0x14:" + sub});
    const UnitStatus status = QueryUnitStatus(*session_);
    EXPECT_FALSE(status.complete);
    // The closing request reached the unit (it is logged) and none after it.
    EXPECT_EQ(std::vector<std::string>(kStatusRequests.begin(), kStatusRequests.begin() + failing + 1), Sent());
    ASSERT_NE(nullptr, session_->GetDeviceLink());
    EXPECT_EQ(DeviceLink::kStateClosedByUnit, session_->GetDeviceLink()->State());
    EXPECT_FALSE(session_->IsLinkConnected());
    EXPECT_TRUE(prompter_.boxes.empty());
    // Disconnects and drops this round's simulator, so the next round's Connect starts without
    // either.
    session_->Disconnect();
    sim_.reset();
  }
}

}  // namespace
}  // namespace corvane
