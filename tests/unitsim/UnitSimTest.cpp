// The simulator as a program: started through SimProcess on an address of its
// own, talked to with a bare socket on the unit's control port.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SimProcess.h"
#include "tests/unitsim/FtpClient.h"
#include "tests/unitsim/RawClient.h"
#include "unitsim/Options.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane::testing::SimProcess;
using std::chrono::milliseconds;
using unitsim_test::FtpClient;
using unitsim_test::RawClient;

constexpr uint16_t kControlPort = 6164;
constexpr uint16_t kFtpPort = 21;
constexpr milliseconds kLimit{5000};

struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs the program to its end (it is expected to refuse and stop at once).
RunResult RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> all = {CORVANE_UNITSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  RunResult result;
  char buffer[512];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kLimit.count())) <= 0) {
      kill(child, SIGKILL);  // it did not refuse; do not leave it running
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(UnitSimProgramTest, ProbeAnswersVersion0201ByDefault) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send({0x14, 0x64}));
  EXPECT_EQ(client.Receive(2, kLimit), (Bytes{0x01, 0x02}));
  EXPECT_EQ(sim.ReadLog(), std::vector<std::string>{"14 64"});
  const auto state = sim.ReadState();
  EXPECT_EQ(state.at("ip"), sim.Address());
  EXPECT_EQ(state.at("requests"), "1");
}

TEST(UnitSimProgramTest, VersionSwitchChangesTheProbe) {
  SimProcess sim({"--version", "0x0202"});
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x14, 0x64}));
  EXPECT_EQ(client.Receive(2, kLimit), (Bytes{0x02, 0x02}));
}

TEST(UnitSimProgramTest, SntpSetIsReadBackAndRecorded) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(sim.ReadState().at("sntp_enabled"), "0");
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x0A, 0x32, 0x05, 0x00, 0x01, 127, 1, 2, 3}));
  ASSERT_EQ(client.Receive(1, kLimit), Bytes{0x01});
  ASSERT_TRUE(client.Send({0x14, 0x32}));
  EXPECT_EQ(client.Receive(6, kLimit), (Bytes{0x01, 0x00, 127, 1, 2, 3}));
  const auto state = sim.ReadState();
  EXPECT_EQ(state.at("sntp_enabled"), "1");
  EXPECT_EQ(state.at("sntp_server"), "127.1.2.3");
  EXPECT_EQ(sim.ReadLog(), (std::vector<std::string>{"0a 32 05 00 01 7f 01 02 03", "14 32"}));
}

TEST(UnitSimProgramTest, PresetsShowInRepliesAndState) {
  SimProcess sim({"--set", "description=Unit 7", "--set", "unmerged=1 2 3 4 5 6", "--user", "admin"});
  ASSERT_TRUE(sim.Started());
  const auto state = sim.ReadState();
  EXPECT_EQ(state.at("description"), "Unit 7");
  EXPECT_EQ(state.at("unmerged"), "1 2 3 4 5 6");
  EXPECT_EQ(state.at("user"), "admin");
  EXPECT_EQ(state.at("password"), "voidpwd");
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x14, 0x5A}));
  const Bytes reply = client.Receive(300, kLimit);
  ASSERT_EQ(reply.size(), 300u);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 7), std::string("Unit 7", 7));  // with its NUL
}

TEST(UnitSimProgramTest, SplitReplyTakesOneReadPerPiece) {
  // Wide gaps so that no two pieces can reach us in one read.
  SimProcess sim({"--split-pieces", "4", "--split-gap-ms", "200"});
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x14, 0x28}));
  int reads = 0;
  const Bytes reply = client.Receive(16, kLimit, &reads);
  EXPECT_EQ(reply.size(), 16u);
  EXPECT_EQ(reads, 4);
}

TEST(UnitSimProgramTest, CloseOnDropsTheConnection) {
  SimProcess sim({"--close-on", "0x14:0x64"});
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x14, 0x64}));
  bool closed = false;
  EXPECT_TRUE(client.Receive(2, kLimit, nullptr, &closed).empty());
  EXPECT_TRUE(closed);
}

TEST(UnitSimProgramTest, ResetIsCountedAndEndsTheControlConnection) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);
  ASSERT_TRUE(client.Send({0x1E, 0x00}));
  EXPECT_EQ(client.Receive(1, kLimit), Bytes{0x01});
  EXPECT_TRUE(client.WaitClosed(kLimit));
  EXPECT_EQ(sim.ReadState().at("resets"), "1");
}

TEST(UnitSimProgramTest, StopsCleanlyOnSigterm) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  RawClient client(sim.Address(), kControlPort);  // an open connection must not hold it up
  ASSERT_TRUE(client.Connected());
  sim.Stop();
  EXPECT_FALSE(sim.Started());
  EXPECT_TRUE(client.WaitClosed(kLimit));
}

std::vector<std::string> FilesInRoot(const SimProcess& sim) {
  std::vector<std::string> names;
  DIR* dir = opendir(sim.RootDir().c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

// CPU time (user and system) a process has used so far.
milliseconds CpuTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the program's name, which is in parentheses and may hold spaces.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return milliseconds(0);
  std::istringstream rest(text.substr(end + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 13) return milliseconds(0);
  // The state is the third field of the line; utime and stime the 14th and 15th.
  const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  return milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// The descriptor limit that leaves a process room for exactly `room` more:
// new descriptors take the lowest free numbers, and every one must be below
// the limit. 0 when the process cannot be looked at.
rlim_t LimitLeavingRoomFor(int pid, int room) {
  std::set<int> open;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
  closedir(dir);
  int number = 0;
  for (int free = 0;; ++number) {
    if (open.count(number)) continue;
    if (++free == room) break;
  }
  return static_cast<rlim_t>(number + 1);
}

// What the server sent up to the end of a line; empty when nothing came.
std::string ReadLine(RawClient& client) {
  std::string text;
  while (text.empty() || text.back() != '\n') {
    const Bytes bytes = client.Receive(1, kLimit);
    if (bytes.empty()) return text;
    text.append(bytes.begin(), bytes.end());
  }
  return text;
}

TEST(UnitSimProgramTest, OutOfDescriptorsNeitherServerSpinsAndBothRecover) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  // Leave the simulator room for exactly three more descriptors...
  const rlim_t room = LimitLeavingRoomFor(sim.Pid(), 3);
  ASSERT_GT(room, 0u);
  // Only the soft limit: raising it again later needs no privilege.
  rlimit before{};
  ASSERT_EQ(prlimit(sim.Pid(), RLIMIT_NOFILE, nullptr, &before), 0) << std::strerror(errno);
  const rlimit limit{room, before.rlim_max};
  ASSERT_EQ(prlimit(sim.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  // ...which three idle FTP sessions take.
  std::vector<std::unique_ptr<RawClient>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<RawClient>(sim.Address(), kFtpPort));
    ASSERT_EQ(ReadLine(*sessions.back()).substr(0, 4), "220 ") << i;
  }
  // Neither server can take these now: they wait in the listeners' queues
  // while every accept fails.
  RawClient ftpWaiting(sim.Address(), kFtpPort);
  RawClient controlWaiting(sim.Address(), kControlPort);
  ASSERT_TRUE(ftpWaiting.Connected());
  ASSERT_TRUE(controlWaiting.Connected());
  ASSERT_TRUE(controlWaiting.Send({0x14, 0x64}));
  const milliseconds cpuBefore = CpuTime(sim.Pid());
  const auto wallBefore = std::chrono::steady_clock::now();
  EXPECT_TRUE(controlWaiting.Receive(2, milliseconds(1500)).empty());
  const auto wall = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - wallBefore);
  const milliseconds cpu = CpuTime(sim.Pid()) - cpuBefore;
  // A loop retrying the accept at once would take a whole core meanwhile.
  EXPECT_LT(cpu.count() * 3, wall.count()) << cpu.count() << " ms of CPU in " << wall.count() << " ms";

  // Room again (the whole limit back, since a sanitizer's runtime needs
  // descriptors of its own when a thread starts): both waiting clients are served.
  ASSERT_EQ(prlimit(sim.Pid(), RLIMIT_NOFILE, &before, nullptr), 0) << std::strerror(errno);
  sessions.clear();
  EXPECT_EQ(controlWaiting.Receive(2, kLimit), (Bytes{0x01, 0x02}));
  EXPECT_EQ(ReadLine(ftpWaiting).substr(0, 4), "220 ");
}

TEST(UnitSimProgramTest, SessionLimitsReachBothServers) {
  // The idle time-out is long enough that nothing else here comes near it.
  SimProcess sim({"--idle-timeout-ms", "1500", "--max-upload-bytes", "10", "--max-ftp-sessions", "1"});
  ASSERT_TRUE(sim.Started());
  RawClient control(sim.Address(), kControlPort);
  ASSERT_TRUE(control.Connected());

  FtpClient first(sim.Address(), kFtpPort);
  ASSERT_EQ(first.Reply().substr(0, 4), "220 ");
  ASSERT_TRUE(first.LogOn());
  const int data = first.OpenPassive();
  ASSERT_GE(data, 0);
  first.SendRaw("STOR big.bin\r\n");
  ASSERT_EQ(first.Reply().substr(0, 4), "150 ");
  const std::string eleven = "0123456789A";
  ASSERT_EQ(send(data, eleven.data(), eleven.size(), MSG_NOSIGNAL), 11);
  close(data);
  EXPECT_EQ(first.Reply(), "552 Upload larger than 10 bytes; transfer aborted.");

  // One session at most: a second client takes the idle one's place.
  FtpClient second(sim.Address(), kFtpPort);
  EXPECT_EQ(second.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(first.Reply(), "421 Session closed to make room for a new client.");
  // And whoever stays silent is let go.
  EXPECT_EQ(second.Reply(), "421 Idle time-out: closing the session.");
  EXPECT_TRUE(control.WaitClosed(kLimit));
  EXPECT_EQ(FilesInRoot(sim), std::vector<std::string>{});
}

TEST(UnitSimProgramTest, FtpRateHoldsAnUploadToItsSpeed) {
  SimProcess sim({"--ftp-rate", "1000000"});
  ASSERT_TRUE(sim.Started());
  FtpClient client(sim.Address(), kFtpPort);
  ASSERT_EQ(client.Reply().substr(0, 4), "220 ");
  ASSERT_TRUE(client.LogOn());
  const int data = client.OpenPassive();
  ASSERT_GE(data, 0);
  client.SendRaw("STOR rated.bin\r\n");
  ASSERT_EQ(client.Reply().substr(0, 4), "150 ");
  const std::string payload(1024 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < payload.size()) {
    const ssize_t n = send(data, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += static_cast<size_t>(n);
  }
  close(data);
  EXPECT_EQ(client.Reply(), "226 Transfer complete.");
  // 1 MiB at 1 MB/s takes 1.05 s; the margins leave room for a busy machine.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(800));
  EXPECT_LE(took, milliseconds(3000));
  std::ifstream stored(sim.RootDir() + "/rated.bin", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<size_t>(stored.tellg()), payload.size());
}

struct RefusedCase {
  std::vector<std::string> args;
  const char* says;
};

TEST(UnitSimProgramTest, RefusesWhatItMustNotServe) {
  const std::vector<RefusedCase> cases = {
      {{"--address", "10.0.0.1", "--ftp-port", "0"}, "only loopback"},
      {{"--address", "192.168.1.2", "--ftp-port", "0"}, "only loopback"},
      {{"--address", "localhost", "--ftp-port", "0"}, "not a dotted"},
      {{"--ftp-port", "0"}, "--address is required"},
      {{"--address", "127.0.0.9", "--split-pieces", "0"}, "--split-pieces"},
      {{"--address", "127.0.0.9", "--set", "colour=blue"}, "unknown state key"},
      {{"--address", "127.0.0.9", "--bogus"}, "unknown option"},
      {{"--address", "127.0.0.9", "--idle-timeout-ms", "-1"}, "--idle-timeout-ms"},
      {{"--address", "127.0.0.9", "--max-ftp-sessions", "0"}, "--max-ftp-sessions"},
      {{"--address", "127.0.0.9", "--max-upload-bytes", "lots"}, "--max-upload-bytes"},
      {{"--address", "127.0.0.9", "--ftp-rate", "-1"}, "--ftp-rate"},
  };
  for (const RefusedCase& c : cases) {
    const RunResult r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("READY"), std::string::npos);
  }
}

TEST(UnitSimProgramTest, RefusedCommandLinesSayExactlyWhy) {
  // The usage text is the program's own; what matters is where it appears.
  const std::string usage = unitsim::kUsage;
  struct Case {
    std::vector<std::string> args;
    std::string says;  // the line before the usage text
    bool withUsage;
  } cases[] = {
      {{"--address"}, "--address needs a value", true},
      {{"--address", "127.0.0.9", "--control-port", "0"}, "--control-port: '0' is not a number from 1 to 65535", true},
      {{"--address", "127.0.0.9", "--ftp-port=x"}, "--ftp-port: 'x' is not a number from 0 to 65535", true},
      {{"--address", "127.0.0.9", "--drop-upload-after", "-1"},
       "--drop-upload-after: '-1' is not a number from 0 to 9223372036854775807",
       true},
      {{"--address", "127.0.0.9", "--reply-delay-ms"}, "--reply-delay-ms needs a value", true},
      {{"--address", "127.0.0.9", "--restart-ms", "-2"}, "--restart-ms: '-2' is not a number from -1 to 600000", true},
      {{"--address", "127.0.0.9", "--fault-on", "0x14"}, "--fault-on needs CODE:SUB, e.g. 0x14:0x64", true},
      {{"--address", "127.0.0.9", "--close-on", "1:256"}, "--close-on needs CODE:SUB, e.g. 0x14:0x64", true},
      {{"--address", "127.0.0.9", "--set"}, "--set needs KEY=VALUE", true},
      {{"--address", "127.0.0.9", "--set", "=x"}, "--set needs KEY=VALUE, not '=x'", true},
      {{"--address", "127.0.0.9", "--user"}, "--user needs a value", true},
      {{"--address", "127.0.0.9", "--version", "65536"}, "--version: '65536' is not a number from 0 to 65535", true},
      {{"--address", "127.0.0.9", "--user", std::string(21, 'u')}, "user: longer than the unit's 20-byte field", true},
      {{"--address", "127.0.0.9", "--set", "colour=blue", "--bogus"}, "unknown option --bogus", true},
      {{"--address", "127.0.0.9", "-x"}, "unknown option -x", true},
      {{"--split-pieces", "2"}, "--address is required", true},
      {{"--address", "127.0.0.256"}, "'127.0.0.256' is not a dotted IPv4 address", true},
      {{"--address", "128.0.0.1"},
       "refusing address 128.0.0.1: only loopback addresses (127.0.0.0/8) are allowed",
       false},
  };
  for (const Case& c : cases) {
    const RunResult r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_EQ(r.output, "corvane-unitsim: " + c.says + "\n" + (c.withUsage ? usage : ""));
  }
  const RunResult help = RunProgram({"--bogus-value=1", "--help"});
  EXPECT_EQ(help.output, "corvane-unitsim: unknown option --bogus-value\n" + usage);
  const RunResult helpFirst = RunProgram({"--help", "--bogus"});
  EXPECT_EQ(helpFirst.exitCode, 0);
  EXPECT_EQ(helpFirst.output, usage);
}

// Every option the usage text offers is one the program takes, so a renamed
// option cannot leave the text offering the old name; what each option does
// is OptionsTest's.
TEST(UnitSimProgramTest, EveryOptionTheUsageOffersIsTaken) {
  std::set<std::string> offered;
  const std::string usage = unitsim::kUsage;
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
    offered.insert(usage.substr(at, end - at));
  }
  ASSERT_GT(offered.size(), 20u) << usage;
  for (const std::string& option : offered) {
    if (option == "--address" || option == "--help") continue;
    // A value that fits no option: refused for its value, never as unknown.
    const unitsim::CommandLine line = unitsim::ParseCommandLine({"--address", "127.0.0.9", option + "=?"});
    EXPECT_EQ(line.refusal.find("unknown option"), std::string::npos) << option << ": " << line.refusal;
  }
  for (const char* unknown : {"--colour", "--no-replies", "--user-name"}) {
    const unitsim::CommandLine line = unitsim::ParseCommandLine({"--address", "127.0.0.9", unknown});
    EXPECT_EQ(line.outcome, unitsim::CommandLine::Outcome::kRefused) << unknown;
    EXPECT_NE(line.refusal.find("unknown option"), std::string::npos) << unknown << ": " << line.refusal;
  }
}

TEST(UnitSimProgramTest, PresetsTakeInlineValuesAndApplyInOrder) {
  SimProcess sim({"--set=description=a=b", "--user", "first", "--set", "user=second", "--version=0x0203",
                  "--password=", "--no-reply=ignored"});
  ASSERT_TRUE(sim.Started());
  const auto state = sim.ReadState();
  EXPECT_EQ(state.at("description"), "a=b");
  EXPECT_EQ(state.at("user"), "second");
  EXPECT_EQ(state.at("version"), "515");
  EXPECT_EQ(state.at("password"), "");
  EXPECT_EQ(state.at("ip"), sim.Address());
}

TEST(UnitSimProgramTest, AddressInUseExitsWith3) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  const RunResult r = RunProgram({"--address", sim.Address(), "--ftp-port", "0"});
  EXPECT_EQ(r.exitCode, 3) << r.output;
}

}  // namespace
