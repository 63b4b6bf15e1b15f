#include "platform/Restarter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The real restarter is only ever given a harmless command here: a shell
// that writes its arguments into a file of the test's own folder.
class SystemRestarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    marker_ = dir_ + "/requested";
  }

  SystemRestarter Recorder() const {
    return SystemRestarter(
        {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", marker_, "reboot asked"});
  }

  // The request runs apart from us, so there is nothing to join: wait for
  // its file, with a wide limit.
  bool WaitForMarker() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(marker_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing::TempDir temp_{"corvane-restart"};
  std::string dir_;
  std::string marker_;
};

TEST_F(SystemRestarterTest, HandsTheRebootToItsCommandWithoutWaitingForIt) {
  SystemRestarter restarter = Recorder();
  EXPECT_EQ(restarter.EnableShutdownPrivilege(), 0u);
  EXPECT_TRUE(restarter.ExitWindows(kEwxReboot | kEwxForce, 0));
  ASSERT_TRUE(WaitForMarker());
  std::ifstream in(marker_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "reboot asked");
}

TEST_F(SystemRestarterTest, RunsNothingWithoutTheRebootFlag) {
  SystemRestarter restarter = Recorder();
  EXPECT_FALSE(restarter.ExitWindows(kEwxForce, 0));
  EXPECT_FALSE(restarter.ExitWindows(0, 0));
  // Nothing was started; the same restarter with the flag shows the command
  // itself would have run.
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(restarter.ExitWindows(kEwxReboot, 0));
  EXPECT_TRUE(WaitForMarker());
}

TEST_F(SystemRestarterTest, AnEmptyCommandIsRefused) {
  SystemRestarter restarter(std::vector<std::string>{});
  EXPECT_FALSE(restarter.ExitWindows(kEwxReboot | kEwxForce, 0));
}

TEST(NoRestarterTest, NeverAsks) {
  NoRestarter restarter;
  EXPECT_EQ(restarter.EnableShutdownPrivilege(), 0u);
  EXPECT_FALSE(restarter.ExitWindows(kEwxReboot | kEwxForce, 0));
}

}  // namespace
}  // namespace corvane
