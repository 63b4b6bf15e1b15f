// The control-channel server in-process, on a loopback address of its own
// and a free port, talked to through a bare socket.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/SimProcess.h"
#include "tests/unitsim/RawClient.h"
#include "unitsim/ControlServer.h"

namespace unitsim {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using unitsim_test::RawClient;

constexpr milliseconds kLimit{5000};

class ControlServerTest : public ::testing::Test {
 protected:
  void Start(FaultOptions faults = {}, int idleTimeoutMs = kDefaultIdleTimeoutMs) {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    ControlServerOptions options;
    options.address = corvane::testing::UniqueLoopbackAddress();
    options.port = 0;
    options.faults = std::move(faults);
    options.idleTimeoutMs = idleTimeoutMs;
    options.stateFile = dir_ + "/state.txt";
    options.logFile = dir_ + "/requests.log";
    options_ = options;
    server_ = std::make_unique<ControlServer>(options, state_);
    ASSERT_TRUE(server_->Listen()) << std::strerror(errno);
    thread_ = std::thread([this] { server_->Run(); });
  }

  void TearDown() override {
    if (server_) {
      server_->Stop();
      if (thread_.joinable()) thread_.join();
      server_.reset();
    }
  }

  std::unique_ptr<RawClient> Connect() { return std::make_unique<RawClient>(options_.address, server_->Port()); }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  UnitState state_;
  ControlServerOptions options_;
  std::unique_ptr<ControlServer> server_;
  std::thread thread_;
  corvane::testing::TempDir temp_{"controlserver"};
  std::string dir_;
};

TEST_F(ControlServerTest, AnswersTheProbeAndRequestsSentTogether) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Connected());
  // Two requests in one segment are answered in order, nothing more.
  ASSERT_TRUE(client->Send({0x14, 0x64, 0x14, 0x3C}));
  EXPECT_EQ(client->Receive(4, milliseconds(300)), (Bytes{0x01, 0x02, 0x00}));
}

TEST_F(ControlServerTest, LogsEachCompleteRequestAndWritesTheState) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  ASSERT_EQ(client->Receive(2, kLimit).size(), 2u);
  ASSERT_TRUE(client->Send({0x0A, 0x32, 0x05, 0x00, 0x01, 127, 0, 0, 9}));
  ASSERT_EQ(client->Receive(1, kLimit), Bytes{0x01});
  // An unknown request is logged but not answered; the next one still is.
  ASSERT_TRUE(client->Send({0x77, 0x01, 0x14, 0x3C}));
  ASSERT_EQ(client->Receive(1, kLimit), Bytes{0x00});
  ASSERT_TRUE(client->Send({0x14}));  // half a request: not logged
  ASSERT_TRUE(client->Send({0x28}));
  ASSERT_EQ(client->Receive(16, kLimit).size(), 16u);

  EXPECT_EQ(ReadFile(options_.logFile), "14 64\n0a 32 05 00 01 7f 00 00 09\n77 01\n14 3c\n14 28\n");
  const std::string stateText = ReadFile(options_.stateFile);
  EXPECT_NE(stateText.find("sntp_enabled=1\n"), std::string::npos) << stateText;
  EXPECT_NE(stateText.find("sntp_server=127.0.0.9\n"), std::string::npos) << stateText;
  EXPECT_NE(stateText.find("requests=4\n"), std::string::npos) << stateText;
}

TEST_F(ControlServerTest, ResetAcknowledgesThenDropsTheConnection) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x1E, 0x00}));
  bool closed = false;
  EXPECT_EQ(client->Receive(2, kLimit, nullptr, &closed), Bytes{0x01});
  EXPECT_TRUE(closed);
  EXPECT_EQ(state_.Resets(), 1u);
  // The unit is back for the next connection.
  auto again = Connect();
  ASSERT_TRUE(again->Send({0x14, 0x64}));
  EXPECT_EQ(again->Receive(2, kLimit), (Bytes{0x01, 0x02}));
}

// A unit that takes its time to restart answers nothing meanwhile (each
// request closes the connection), then comes back with a later start-up
// time; one that never comes back never answers again.
TEST_F(ControlServerTest, AfterAResetTheUnitIsGoneUntilItHasRestarted) {
  Start();
  auto startup = [this] {
    auto client = Connect();
    EXPECT_TRUE(client->Send({0x14, 0x78}));
    return client->Receive(16, kLimit);
  };
  const Bytes before = startup();
  state_.SetRestartDelay(60000);
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x1E, 0x00}));
  EXPECT_EQ(client->Receive(2, kLimit), Bytes{0x01});
  auto during = Connect();
  ASSERT_TRUE(during->Send({0x14, 0x64}));
  bool closed = false;
  EXPECT_EQ(during->Receive(2, kLimit, nullptr, &closed), Bytes{});
  EXPECT_TRUE(closed);
  EXPECT_FALSE(state_.CheckLogin("ajzskgt", "voidpwd"));

  state_.SetRestartDelay(0);
  auto again = Connect();
  ASSERT_TRUE(again->Send({0x1E, 0x00}));
  EXPECT_EQ(again->Receive(2, kLimit), Bytes{0x01});
  const Bytes after = startup();
  ASSERT_EQ(after.size(), 16u);
  EXPECT_NE(after, before);
  EXPECT_TRUE(state_.CheckLogin("ajzskgt", "voidpwd"));

  state_.SetRestartDelay(unitsim::kNeverBack);
  auto last = Connect();
  ASSERT_TRUE(last->Send({0x1E, 0x00}));
  EXPECT_EQ(last->Receive(2, kLimit), Bytes{0x01});
  EXPECT_EQ(startup(), Bytes{});
}

TEST_F(ControlServerTest, SetLongerThanTheUnitBufferDropsTheConnection) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x0A, 0x28, 0x2D, 0x01}));  // N = 301
  EXPECT_TRUE(client->WaitClosed(kLimit));
}

TEST_F(ControlServerTest, GarbageOverTheSocketDoesNotKillTheServer) {
  Start();
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    auto client = Connect();
    ASSERT_TRUE(client->Connected()) << "round " << round;
    Bytes garbage(1 + random() % 2000);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    client->Send(garbage);  // the server may drop us half way; that is fine
    if (round % 2 == 0) client->Receive(SIZE_MAX, milliseconds(20));
  }
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  EXPECT_EQ(client->Receive(2, kLimit), (Bytes{0x01, 0x02}));
}

TEST_F(ControlServerTest, ConnectionsAreServedSideBySide) {
  Start();
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(second->Send({0x14, 0x64}));
  EXPECT_EQ(second->Receive(2, kLimit), (Bytes{0x01, 0x02}));
  ASSERT_TRUE(first->Send({0x14, 0x64}));
  EXPECT_EQ(first->Receive(2, kLimit), (Bytes{0x01, 0x02}));
}

TEST_F(ControlServerTest, IdleConnectionsDoNotLockOutANewClient) {
  Start();
  // More idle connections than the server keeps at once.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(Connect());
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  EXPECT_EQ(client->Receive(2, kLimit), (Bytes{0x01, 0x02}));
  // The room came from the connection idle the longest.
  EXPECT_TRUE(idle.front()->WaitClosed(kLimit));
}

TEST_F(ControlServerTest, ASilentConnectionIsClosedAfterTheIdleTimeOut) {
  Start({}, 300);
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  ASSERT_EQ(client->Receive(2, kLimit), (Bytes{0x01, 0x02}));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->WaitClosed(kLimit));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, milliseconds(300));
  // The server itself goes on.
  auto again = Connect();
  ASSERT_TRUE(again->Send({0x14, 0x64}));
  EXPECT_EQ(again->Receive(2, kLimit), (Bytes{0x01, 0x02}));
}

TEST_F(ControlServerTest, StopEndsOpenConnections) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  ASSERT_EQ(client->Receive(2, kLimit).size(), 2u);
  server_->Stop();
  thread_.join();
  EXPECT_TRUE(client->WaitClosed(kLimit));
}

TEST_F(ControlServerTest, DelayedReplyComesNoSooner) {
  FaultOptions faults;
  faults.replyDelayMs = 400;
  Start(faults);
  auto client = Connect();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  EXPECT_EQ(client->Receive(2, kLimit), (Bytes{0x01, 0x02}));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(400));
}

TEST_F(ControlServerTest, NoReplyAimedAtOneRequestLeavesTheOthers) {
  FaultOptions faults;
  faults.noReply = true;
  faults.faultOn.push_back({0x14, 0x64});
  Start(faults);
  auto client = Connect();
  // The probe gets nothing: the first byte that comes is the time-zone answer.
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  ASSERT_TRUE(client->Send({0x14, 0x3C}));
  EXPECT_EQ(client->Receive(2, milliseconds(500)), Bytes{0x00});
  EXPECT_EQ(state_.Requests(), 2u) << "the silenced request is still carried out";
}

TEST_F(ControlServerTest, ExtraAndMissingBytes) {
  FaultOptions faults;
  faults.extraBytes = 2;
  faults.faultOn.push_back({0x14, 0x64});
  Start(faults);
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x14, 0x64}));
  EXPECT_EQ(client->Receive(4, kLimit), (Bytes{0x01, 0x02, 0x00, 0x00}));
}

TEST_F(ControlServerTest, CloseOnDropsTheLinkWithoutCarryingOutTheRequest) {
  FaultOptions faults;
  faults.closeOn.push_back({0x0A, 0x32});
  Start(faults);
  auto client = Connect();
  ASSERT_TRUE(client->Send({0x0A, 0x32, 0x05, 0x00, 0x01, 127, 0, 0, 9}));
  bool closed = false;
  EXPECT_TRUE(client->Receive(1, kLimit, nullptr, &closed).empty());
  EXPECT_TRUE(closed);
  EXPECT_EQ(state_.Requests(), 0u);
  EXPECT_EQ(ReadFile(options_.logFile), "0a 32 05 00 01 7f 00 00 09\n");
}

}  // namespace
}  // namespace unitsim
