#pragma once
// A test fixture with the program's session against a unit simulator of its
// own: a registry file in a scratch folder, a recording prompter, and what
// reached the unit since the connection stood.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/RegistryStore.h"
#include "platform/Sockets.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

namespace corvane::testing {

class ConnectedUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    ASSERT_TRUE(scratch_.Made());
    registry_ = std::make_unique<RegistryStore>(scratch_.File("HKEY_LOCAL_MACHINE.reg"));
    registry_->Load();
    session_ = std::make_unique<Session>(prompter_, *registry_, internet_);
  }
  void TearDown() override {
    session_.reset();
    sim_.reset();
  }

  // Starts a simulator with these switches and connects the session to it.
  void Connect(const std::vector<std::string>& simArgs = {}) {
    sim_ = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim_->Started());
    session_->SetAddress(sim_->Address());
    ASSERT_TRUE(session_->ConnectToUnit()) << ::testing::PrintToString(prompter_.Texts());
    Mark();
  }

  // Requests (hex bytes, one a line) that reached the unit since the mark.
  std::vector<std::string> Sent() const {
    const std::vector<std::string> log = sim_->ReadLog();
    return std::vector<std::string>(log.begin() + static_cast<long>(logBefore_), log.end());
  }
  void Mark() { logBefore_ = sim_->ReadLog().size(); }

  TempDir scratch_{"corvane-unit"};
  RecordingPrompter prompter_;
  InternetSession internet_;
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<Session> session_;
  size_t logBefore_ = 0;
};

}  // namespace corvane::testing
