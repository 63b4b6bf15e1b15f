// A unit that fails in the middle of a command: a reply cut short, a reply
// that pauses halfway, no reply, the connection closed, the FTP connection
// dropped in the middle of a package list. Each time the tool reports what
// it must, stays within the control channel's time limits, loses nothing it
// already had, and can connect again afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "about/UnitStatus.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "session/Session.h"
#include "session/StatusQuery.h"
#include "platform/DateTime.h"
#include "platform/FtpConnection.h"
#include "platform/Sockets.h"
#include "session/SettingsExchange.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/ConnectedUnit.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using faults::ReadFileBytes;
using faults::ScratchDir;
using faults::SecondsSince;
using faults::SteadyClock;
using testing::RecordingPrompter;
using testing::SimProcess;
using Strings = std::vector<std::string>;

const std::string kCommError = "Error communicating with Corvane. Reconnect and try again.";
const std::string kNotConnected = "Establish a connection with Corvane before this operation.";

// One failed exchange waits 2 + 0.1 + 0.1 s at the most; the rest of a
// command against a healthy unit takes a fraction of a second. The margin is
// wide so that a loaded machine or a sanitizer build does not fail the test.
constexpr double kOneFailedExchangeLimit = 2.2 + 2.8;

class FixedClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override { return DateTimeRecord{2026, 3, 2, 17, 9, 30, 0, 0}; }
};

class UnitFaultTest : public testing::ConnectedUnitTest {
 protected:
  // Command code and sub-code of each request the unit got since the mark.
  Strings SentSinceMark() const {
    Strings out;
    for (const std::string& line : Sent()) out.push_back(line.substr(0, 5));
    return out;
  }

  // The user connects again, as the failure message tells them to.
  void ConnectAgain() {
    prompter_.boxes.clear();
    ASSERT_TRUE(session_->ConnectToUnit()) << ::testing::PrintToString(prompter_.Texts());
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_TRUE(session_->IsLinkConnected());
    EXPECT_TRUE(session_->HasFtpConnection());
    Mark();
  }

  FixedClock clock_;
};

// ---- the IP-address option -------------------------------------------------

struct SettingsFault {
  const char* name;
  Strings simArgs;
  bool editGateway;  // the user changes the gateway in the dialog
  Strings boxes;
  Strings sent;     // "cc ss" of each request that reached the unit
  bool linkClosed;  // the unit closed the control channel
};

// Test names carry the case's name instead of its bytes.
void PrintTo(const SettingsFault& fault, std::ostream* out) { *out << fault.name; }

class SettingsFaultTest : public UnitFaultTest, public ::testing::WithParamInterface<SettingsFault> {};

TEST_P(SettingsFaultTest, IsReportedInTimeAndTheToolConnectsAgain) {
  const SettingsFault& fault = GetParam();
  Connect(fault.simArgs);
  const std::string gatewayBefore = sim_->ReadState()["gateway"];

  SettingsExchange exchange(*session_, prompter_, clock_);
  bool dialogShown = false;
  const auto start = SteadyClock::now();
  exchange.OnIPAddress([&](SettingsForm& form) {
    dialogShown = true;
    if (fault.editGateway) {
      form.ipChanged = true;
      form.gateway = "127.0.0.77";
    }
    return true;
  });
  const double seconds = SecondsSince(start);

  EXPECT_LT(seconds, kOneFailedExchangeLimit);
  EXPECT_EQ(fault.boxes, prompter_.Texts());
  EXPECT_EQ(fault.sent, SentSinceMark());
  EXPECT_EQ(fault.sent.size() > 4, dialogShown);
  EXPECT_EQ(!fault.linkClosed, session_->IsLinkConnected());
  EXPECT_EQ(fault.linkClosed ? LinkState::Closed : LinkState::Open, session_->GetLinkState());
  // A set the unit closed on was not carried out.
  EXPECT_EQ(gatewayBefore, sim_->ReadState()["gateway"]);
  prompter_.boxes.clear();

  if (fault.linkClosed) {
    // Until the user connects again, the option says so and sends nothing.
    Mark();
    exchange.OnIPAddress([](SettingsForm&) { return true; });
    EXPECT_EQ(Strings{kNotConnected}, prompter_.Texts());
    EXPECT_TRUE(SentSinceMark().empty());
  }

  // Connecting again gives a channel in step with the unit, whatever was
  // left over on the old one: the status queries all come back whole.
  ConnectAgain();
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_TRUE(status.complete);
  EXPECT_EQ("04/01/2002 08:30:00", status.startupTime);
  EXPECT_EQ((Strings{"14 5a", "14 6e", "14 78", "14 82", "14 8c"}), SentSinceMark());
}

const Strings kFourGets = {"14 28", "14 32", "14 3c", "14 46"};
const Strings kStartup = {"--set", "startup=2002 4 1 1 8 30 0 0"};

Strings With(Strings base, const Strings& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsFaultTest,
    ::testing::Values(
        // The addresses reply stops after half its bytes.
        SettingsFault{"GetCutShort",
                      With(kStartup, {"--fault-on", "0x14:0x28", "--missing-bytes", "8"}),
                      false,
                      {kCommError},
                      {"14 28"},
                      false},
        // The SNTP reply pauses halfway for longer than the channel waits;
        // its second half lands in the socket after the option gave up.
        SettingsFault{"GetPausesMidReply",
                      With(kStartup, {"--fault-on", "0x14:0x32", "--split-pieces", "2", "--split-gap-ms", "600"}),
                      false,
                      {kCommError},
                      {"14 28", "14 32"},
                      false},
        SettingsFault{
            "UnitClosesAtAGet", With(kStartup, {"--close-on", "0x14:0x46"}), false, {kCommError}, kFourGets, true},
        SettingsFault{"UnitClosesAtASet",
                      With(kStartup, {"--close-on", "0x0a:0x28"}),
                      true,
                      {kCommError, "Failed to set Corvane IP Address"},
                      With(kFourGets, {"0a 28"}),
                      true},
        SettingsFault{"SetNeverAcknowledged",
                      With(kStartup, {"--fault-on", "0x0a:0x32", "--no-reply"}),
                      false,
                      {kCommError, "Failed to set time synchronization parameters"},
                      With(kFourGets, {"0a 32"}),
                      false}),
    [](const ::testing::TestParamInfo<SettingsFault>& row) { return std::string(row.param.name); });

// ---- the About box's status ------------------------------------------------

struct StatusFault {
  const char* name;
  Strings simArgs;
  Strings sent;
  bool linkClosed;
};

void PrintTo(const StatusFault& fault, std::ostream* out) { *out << fault.name; }

class StatusFaultTest : public UnitFaultTest, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(StatusFaultTest, HidesTheStatusInTimeAndTheToolConnectsAgain) {
  const StatusFault& fault = GetParam();
  Connect(With({"--set", "ip=127.0.0.61"}, fault.simArgs));

  const auto start = SteadyClock::now();
  const UnitStatus status = QueryUnitStatus(*session_);
  EXPECT_LT(SecondsSince(start), kOneFailedExchangeLimit);
  EXPECT_FALSE(status.complete);
  EXPECT_EQ(fault.sent, SentSinceMark());
  // The About box tells nothing; it only hides its panel.
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_EQ(!fault.linkClosed, session_->IsLinkConnected());

  // Connecting again, the settings option reads the unit as it is.
  ConnectAgain();
  SettingsExchange exchange(*session_, prompter_, clock_);
  std::string shownAddress;
  exchange.OnIPAddress([&](SettingsForm& form) {
    shownAddress = form.ipAddress;
    return false;  // Cancel
  });
  EXPECT_EQ("127.0.0.61", shownAddress);
  EXPECT_TRUE(prompter_.boxes.empty()) << ::testing::PrintToString(prompter_.Texts());
  EXPECT_EQ(kFourGets, SentSinceMark());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StatusFaultTest,
    ::testing::Values(
        // The 300-byte description stops after 150 bytes.
        StatusFault{"DescriptionCutShort", {"--fault-on", "0x14:0x5a", "--missing-bytes", "150"}, {"14 5a"}, false},
        StatusFault{"StartupTimePausesMidReply",
                    {"--fault-on", "0x14:0x78", "--split-pieces", "2", "--split-gap-ms", "600"},
                    {"14 5a", "14 6e", "14 78"},
                    false},
        StatusFault{"UnitClosesAtTheMemoryQuery", {"--close-on", "0x14:0x6e"}, {"14 5a", "14 6e"}, true},
        StatusFault{"UnmergedNeverAnswered",
                    {"--fault-on", "0x14:0x8c", "--no-reply"},
                    {"14 5a", "14 6e", "14 78", "14 82", "14 8c"},
                    false}),
    [](const ::testing::TestParamInfo<StatusFault>& row) { return std::string(row.param.name); });

// ---- the firmware list and a dropped FTP connection -------------------------

// The progress window as the worker sees it: notes what it is asked.
class NotingWindow : public TransferWindow {
 public:
  void SetLabel(const std::string& text) override { Note("label " + text); }
  int MessageBox(const std::string& text, unsigned /*flags*/) override {
    Note("box " + text);
    return kIdOk;
  }
  void Close() override { Note("close"); }
  Strings Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  Strings events_;
};

// `size` bytes that differ from file to file.
std::string Member(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 17;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

TEST_F(UnitFaultTest, FtpDroppedAtTheSecondFileOfAListIsReportedAndTheToolConnectsAgain) {
  // The unit vanishes from FTP once 20000 bytes of one upload arrived: the
  // first file is smaller, the second is not.
  Connect({"--drop-upload-after", "20000"});
  ScratchDir package;
  const std::string first = Member(3000, 1), second = Member(300000, 2), third = Member(5000, 3);
  faults::WriteFileBytes(package.File("first.bin"), first);
  faults::WriteFileBytes(package.File("second.bin"), second);
  faults::WriteFileBytes(package.File("third.bin"), third);
  faults::WriteFileBytes(package.File("corvane.cvi"), "first.bin\r\nsecond.bin\r\nthird.bin\r\n");

  NotingWindow window;
  const auto start = SteadyClock::now();
  UpgradeResult result = session_->Client().Upgrade(package.File("corvane.cvi"), window, nullptr);
  // Never a hang: the drop is seen at once, not after some long time-out.
  EXPECT_LT(SecondsSince(start), 30.0);

  // Each copy box says why on a line of its own after the path; the order
  // of events is checked on the first lines.
  Strings events = window.Events();
  for (std::string& event : events) {
    const size_t lineEnd = event.find('\n');
    if (lineEnd == std::string::npos || event.rfind("box Error copy file ", 0) != 0) continue;
    EXPECT_GT(event.size(), lineEnd + 1) << event;
    event.resize(lineEnd);
  }
  ASSERT_GE(events.size(), 6u) << ::testing::PrintToString(events);
  EXPECT_EQ((Strings{"label first.bin", "label second.bin", "box Error copy file " + package.File("second.bin"),
                     "label third.bin"}),
            Strings(events.begin(), events.begin() + 4));
  EXPECT_EQ("close", events.back());
  // The package is no upgrade: nothing of it is put in place and nothing
  // temporary stays. The third file may have failed too (the FTP layer may
  // or may not log on again by itself after the drop).
  if (events.size() == 6) {
    EXPECT_EQ((Strings{"box " + UpgradeFailedText({"second.bin"}, /*oldFilesKept=*/true), "close"}),
              Strings(events.begin() + 4, events.end()));
  } else {
    EXPECT_EQ((Strings{"box Error copy file " + package.File("third.bin"),
                       "box " + UpgradeFailedText({"second.bin", "third.bin"}, /*oldFilesKept=*/true), "close"}),
              Strings(events.begin() + 4, events.end()));
  }
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.error, OperationError::Exchange);
  EXPECT_TRUE(std::filesystem::is_empty(sim_->RootDir()));
  // The control channel is a connection of its own and does not notice.
  EXPECT_TRUE(session_->IsLinkConnected());
  EXPECT_TRUE(session_->Client().QueryStartupTime(nullptr).has_value());

  // Connecting again logs on to FTP afresh; files under the unit's limit go whole.
  ConnectAgain();
  faults::WriteFileBytes(package.File("corvane.cvi"), "first.bin\r\nthird.bin\r\n");
  NotingWindow again;
  result = session_->Client().Upgrade(package.File("corvane.cvi"), again, nullptr);
  EXPECT_EQ((Strings{"label first.bin", "label third.bin", "close"}), again.Events());
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(first, ReadFileBytes(sim_->RootDir() + "/first.bin"));
  EXPECT_EQ(third, ReadFileBytes(sim_->RootDir() + "/third.bin"));
}

}  // namespace
}  // namespace corvane
