// The main window's unit commands without a window: the reset exchange
// against the simulator, and the texts the commands build.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "session/UnitCommands.h"
#include "session/Connected.h"
#include "session/Session.h"
#include "res/StringTable.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;
using testing::SimProcess;

using TempFolder = testing::TempDir;

// True when the simulator's request log holds an entry equal to hexBytes. Each log entry is one
// request written as space-separated hex bytes.
bool LogHasRequest(const SimProcess& sim, const std::string& hexBytes) {
  const std::vector<std::string> log = sim.ReadLog();
  return std::find(log.begin(), log.end(), hexBytes) != log.end();
}

// Each test gets a registry file in its own temporary folder and a Session built on the prompter,
// that registry and an InternetSession. session_ is declared last, so it is destroyed before the
// objects passed to its constructor.
class UnitCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary folder could not be made. Asserting here stops the test
    // before the registry file path becomes "/machine.reg" at the root.
    ASSERT_FALSE(folder_.Path().empty());
    registry_ = std::make_unique<RegistryStore>(folder_.Path() + "/machine.reg");
    registry_->Load();
    session_ = std::make_unique<Session>(prompter_, *registry_, internet_);
  }

  // Connects the session to a running simulator and clears the boxes raised while connecting. Its
  // ASSERTs end only this helper, so after a failed connect the calling test runs on and fails its
  // own checks.
  void ConnectTo(const SimProcess& sim) {
    ASSERT_TRUE(sim.Started());
    session_->SetAddress(sim.Address());
    ASSERT_TRUE(session_->ConnectToUnit());
    ASSERT_TRUE(ConnectionEstablished(*session_));
    prompter_.boxes.clear();
  }

  TempFolder folder_;
  RecordingPrompter prompter_;
  std::unique_ptr<RegistryStore> registry_;
  InternetSession internet_;
  std::unique_ptr<Session> session_;
};

TEST_F(UnitCommandsTest, ResetWithoutConnectionShowsNotConnected) {
  // The connection check comes before any exchange, giving one stop box with the application
  // caption and NotConnected.
  EXPECT_EQ(ResetUnit(*session_, prompter_), ResetResult::NotConnected);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Establish a connection with Corvane before this operation.");
  EXPECT_EQ(prompter_.boxes[0].flags, unsigned{kMbIconStop});
  EXPECT_EQ(prompter_.boxes[0].caption, CaptionKind::Application);
}

TEST_F(UnitCommandsTest, ResetSendsTwoBytesAndTakesOneByteReply) {
  SimProcess sim;
  ConnectTo(sim);
  EXPECT_EQ(ResetUnit(*session_, prompter_), ResetResult::Reset);
  EXPECT_TRUE(prompter_.boxes.empty());
  // The reset request is two bytes, 0x1e then 0x00. The simulator's resets counter shows it acted
  // on that request once.
  EXPECT_TRUE(LogHasRequest(sim, "1e 00"));
  EXPECT_EQ(sim.ReadState()["resets"], "1");
  // Dropping the connection is the caller's step.
  EXPECT_TRUE(session_->HasFtpConnection());
  EXPECT_NE(session_->GetLinkState(), LinkState::None);
}

TEST_F(UnitCommandsTest, ResetAfterTheUnitClosedTheChannelSendsNothing) {
  // The unit closes the channel when it is asked for its description.
  SimProcess sim({"--close-on", "0x14:0x5a"});
  ConnectTo(sim);
  // Asking for status makes the unit close the channel, so the exchange fails and the link is no
  // longer connected, while the session object lives on.
  ASSERT_EQ(session_->Client().QueryStatus(nullptr).error, OperationError::Exchange);
  ASSERT_FALSE(session_->IsLinkConnected());

  // ResetUnit then finds no connected link. It shows the not-connected text from the string table
  // and sends no reset request.
  EXPECT_EQ(ResetUnit(*session_, prompter_), ResetResult::NotConnected);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, LoadStringById(IDS_NOT_CONNECTED));
  EXPECT_FALSE(LogHasRequest(sim, "1e 00"));
  EXPECT_EQ(sim.ReadState()["resets"], "0");
}

// A reply that is late, one byte too long, or missing is a failed exchange.
class ResetFaultTest : public UnitCommandsTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The fault is tied to the reset request only, so connecting is unaffected. A failed exchange
// shows one stop box and still leaves the FTP connection up.
TEST_P(ResetFaultTest, FailedExchangeShowsCommunicationErrorAndKeepsConnection) {
  std::vector<std::string> args = {"--fault-on", "0x1e:0x00"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  SimProcess sim(args);
  ConnectTo(sim);
  EXPECT_EQ(ResetUnit(*session_, prompter_), ResetResult::ExchangeFailed);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Error communicating with Corvane. Reconnect and try again.");
  EXPECT_EQ(prompter_.boxes[0].flags, unsigned{kMbIconStop});
  EXPECT_TRUE(session_->HasFtpConnection());
}

// Each vector is appended to the --fault-on arguments of one instance of the test.
INSTANTIATE_TEST_SUITE_P(Faults, ResetFaultTest,
                         ::testing::Values(std::vector<std::string>{"--reply-delay-ms", "2500"},
                                           std::vector<std::string>{"--extra-bytes", "1"},
                                           std::vector<std::string>{"--close-on", "0x1e:0x00"}));

// The address goes in as plain text: format specifiers inside it come out unchanged instead of
// being read as formats.
TEST(ConnectSucceededTextTest, AddressIsInsertedAsText) {
  EXPECT_EQ(ConnectSucceededText("127.0.0.5"), "Connecting to Corvane at 127.0.0.5 succeeded.");
  EXPECT_EQ(ConnectSucceededText("%s%n%d"), "Connecting to Corvane at %s%n%d succeeded.");
}

}  // namespace
}  // namespace corvane
