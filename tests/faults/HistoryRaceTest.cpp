// Two copies of the program log on at the same moment, each to units of its
// own, and each remembers its addresses in the one history file: afterwards
// every address of both is there, and what was there before too.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/RegistryStore.h"
#include "platform/Sockets.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using faults::ScratchDir;
using testing::SimProcess;
using Strings = std::vector<std::string>;

constexpr int kPrograms = 2;
constexpr int kUnitsEach = 3;
constexpr int kRounds = 4;

// One copy of the program: its own store object on the shared file, its own
// session; waits at the start line, then connects to each of its units in
// turn. Ends with the number of log-ons that failed.
[[noreturn]] void RunProgram(const std::string& hive, const Strings& addresses, int startLine) {
  char go;
  if (read(startLine, &go, 1) != 0) _exit(100);
  RegistryStore registry(hive);
  registry.Load();
  testing::RecordingPrompter prompter;
  InternetSession internet;
  int failed = 0;
  {
    Session session(prompter, registry, internet);
    for (const std::string& address : addresses) {
      session.SetAddress(address);
      if (!session.ConnectToUnit()) ++failed;
      session.Disconnect();
    }
  }
  _exit(failed);
}

TEST(HistoryRaceTest, TwoProgramsConnectingAtOnceKeepEveryAddress) {
  InitSockets();
  std::vector<std::unique_ptr<SimProcess>> units;
  std::vector<Strings> addressesOf(kPrograms);
  for (int p = 0; p < kPrograms; ++p) {
    for (int u = 0; u < kUnitsEach; ++u) {
      units.push_back(std::make_unique<SimProcess>());
      ASSERT_TRUE(units.back()->Started());
      addressesOf[p].push_back(units.back()->Address());
    }
  }

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    const std::string hive = dir.File("HKEY_LOCAL_MACHINE.reg");
    {
      // An address remembered from an earlier day.
      RegistryStore earlier(hive);
      earlier.Load();
      ASSERT_EQ(RegResult::Success, earlier.CreateKey(std::string(kAddressHistoryKey) + "\\127.0.0.250"));
    }

    int startLine[2];
    ASSERT_EQ(0, pipe(startLine));
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
      fflush(stdout);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(startLine[1]);
        RunProgram(hive, addressesOf[p], startLine[0]);
      }
      programs.push_back(child);
    }
    // Closing the line lets both start together.
    close(startLine[0]);
    close(startLine[1]);
    for (pid_t child : programs) {
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(0, WEXITSTATUS(status)) << "log-ons that failed";
    }

    RegistryStore after(hive);
    after.Load();
    EXPECT_EQ("", after.KeptAsidePath());
    Strings expected = {"127.0.0.250"};
    for (const Strings& addresses : addressesOf) expected.insert(expected.end(), addresses.begin(), addresses.end());
    std::sort(expected.begin(), expected.end());
    Strings found = after.Subkeys(kAddressHistoryKey);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(expected, found);
  }
}

}  // namespace
}  // namespace corvane
