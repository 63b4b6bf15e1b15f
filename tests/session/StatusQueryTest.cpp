// The About box's status query through the session: the five requests
// against the unit simulator, in order, and the failures that stop it.

#include "session/StatusQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/DeviceLink.h"
#include "session/Session.h"
#include "tests/support/ConnectedUnit.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

// The five requests QueryUnitStatus sends, written as the simulator logs them: command byte 0x14,
// then a sub byte, in hex. Their order follows the UnitStatus texts: description, memory, startup
// time, free storage, unmerged files. The failure tests therefore compare Sent() against a leading
// slice of this list.
const std::vector<std::string> kStatusRequests = {"14 5a", "14 6e", "14 78", "14 82", "14 8c"};

// Fixture whose Connect hides the base one so that each test starts its query with an empty
// prompter. Any box raised while connecting is cleared, so a box seen afterwards can only come
// from the query.
class UnitStatusQueryTest : public testing::ConnectedUnitTest {
 protected:
  void Connect(const std::vector<std::string>& args) {
    ConnectedUnitTest::Connect(args);
    prompter_.boxes.clear();
  }
};

TEST_F(UnitStatusQueryTest, AllFiveRepliesInOrderAndTheirTexts) {
  // Each --set overrides one simulator value. The six unmerged counts come back in the order Elog,
  // Trend, Event, Waveform, TSEvent, Alarm.
  Connect({"--set", "description=Corvane unit, bay 4", "--set", "mem_total=33554432", "--set", "mem_heap=1048576",
           "--set", "startup=1999 7 0 4 9 5 0 0", "--set", "free_storage=104857600", "--set",
           "unmerged=1 22 333 4444 55555 0"});
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_TRUE(status.complete);
  EXPECT_EQ("Corvane unit, bay 4", status.description);
  EXPECT_EQ("Total:  33554432 Bytes\nHeap: 1048576 Bytes", status.memory);
  // The startup text takes the record's second, fourth and first fields, then hours, minutes and
  // seconds, each padded to two digits. The third and last fields do not appear.
  EXPECT_EQ("07/04/1999 09:05:00", status.startupTime);
  EXPECT_EQ("104857600 Bytes", status.freeStorage);
  EXPECT_EQ("Elog: 1\nTrend: 22\nEvent: 333\nWaveform: 4444\nTSEvent: 55555\nAlarm: 0", status.unmergedFiles);
  EXPECT_EQ(kStatusRequests, Sent());
  EXPECT_TRUE(prompter_.boxes.empty());
  // The box borrows the link; it stays open for the next command.
  EXPECT_TRUE(session_->IsLinkConnected());
}

// Figures are 32-bit and printed as signed, so every value from 2147483648 up wraps. For example,
// 4294967295 shows as -1, and 3000000000 shows as 3000000000 - 4294967296 = -1294967296, while
// 2147483647 stays positive.
TEST_F(UnitStatusQueryTest, FiguresFromHalfTheRangeUpAreNegative) {
  Connect({"--set", "mem_total=2147483648", "--set", "mem_heap=4294967295", "--set", "free_storage=2147483648", "--set",
           "unmerged=4294967295 2147483647 2147483648 0 0 3000000000"});
  const UnitStatus status = QueryUnitStatus(*session_);
  ASSERT_TRUE(status.complete);
  EXPECT_EQ("Total:  -2147483648 Bytes\nHeap: -1 Bytes", status.memory);
  EXPECT_EQ("-2147483648 Bytes", status.freeStorage);
  EXPECT_EQ("Elog: -1\nTrend: 2147483647\nEvent: -2147483648\nWaveform: 0\nTSEvent: 0\nAlarm: -1294967296",
            status.unmergedFiles);
}

// 150 ASCII bytes and 150 bytes of 0xE9 fill the description field exactly. A size of 300 shows
// that each byte becomes one character and none is dropped at the end of the field.
TEST_F(UnitStatusQueryTest, DescriptionFillingAllThreeHundredBytesGivesThreeHundredCharacters) {
  const std::string text = std::string(150, 'x') + std::string(150, '\xe9');
  Connect({"--set", "description=" + text});
  const UnitStatus status = QueryUnitStatus(*session_);
  ASSERT_TRUE(status.complete);
  EXPECT_EQ(300u, status.description.size());
  EXPECT_EQ(text, status.description);
}

// Without a connection the query returns at once with complete false and every text empty. The
// DeviceLink overload does the same for a null link.
TEST_F(UnitStatusQueryTest, NotConnectedSendsNothing) {
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_FALSE(status.complete);
  EXPECT_TRUE(status.description.empty());
  EXPECT_TRUE(status.unmergedFiles.empty());
  EXPECT_FALSE(QueryUnitStatus(static_cast<DeviceLink*>(nullptr)).complete);

  // Connected once, then disconnected: still nothing goes out.
  Connect({});
  // After Disconnect the query must find no link and send nothing; Sent() being empty confirms
  // that for the whole test.
  session_->Disconnect();
  EXPECT_FALSE(QueryUnitStatus(*session_).complete);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(UnitStatusQueryTest, ReplyOneByteShortStopsTheQueryThere) {
  // The reply to the fourth request, free storage, arrives one byte short.
  Connect({"--set", "free_storage=4096", "--fault-on", "0x14:0x82", "--missing-bytes", "1"});
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_FALSE(status.complete);
  // Texts made before the failure stay; nothing after it was asked for.
  EXPECT_FALSE(status.startupTime.empty());
  EXPECT_TRUE(status.freeStorage.empty());
  EXPECT_TRUE(status.unmergedFiles.empty());
  EXPECT_EQ(std::vector<std::string>(kStatusRequests.begin(), kStatusRequests.begin() + 4), Sent());
  EXPECT_TRUE(prompter_.boxes.empty());
  // No disconnect from here: the session still holds the link.
  EXPECT_NE(LinkState::None, session_->GetLinkState());
}

TEST_F(UnitStatusQueryTest, UnitClosingTheLinkAtAnyRequestStopsThere) {
  // Each pass makes the unit close the link on a different request, from the first to the fifth.
  for (size_t failing = 0; failing < kStatusRequests.size(); ++failing) {
    SCOPED_TRACE(kStatusRequests[failing]);
    // Turns the logged form into the simulator's argument: "14 5a" becomes "0x5a", giving
    // "0x14:0x5a".
    const std::string sub = "0x" + kStatusRequests[failing].substr(3);
    Connect({"--close-on", "0x14:" + sub});
    const UnitStatus status = QueryUnitStatus(*session_);
    EXPECT_FALSE(status.complete);
    // The closing request reached the unit (it is logged) and none after it.
    EXPECT_EQ(std::vector<std::string>(kStatusRequests.begin(), kStatusRequests.begin() + failing + 1), Sent());
    EXPECT_EQ(LinkState::Closed, session_->GetLinkState());
    EXPECT_FALSE(session_->IsLinkConnected());
    EXPECT_TRUE(prompter_.boxes.empty());
    // Each pass ends with no link and no simulator, so the next pass connects afresh with its own
    // --close-on argument.
    session_->Disconnect();
    sim_.reset();
  }
}

}  // namespace
}  // namespace corvane
