// scripts/unitsim-fleet.sh run as a program: it brings up simulators on
// consecutive loopback addresses, says when they are ready, and takes them
// all down again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/SimProcess.h"
#include "tests/unitsim/FtpClient.h"
#include "tests/unitsim/RawClient.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using unitsim_test::FtpClient;
using unitsim_test::RawClient;

constexpr uint16_t kControlPort = 6164;
constexpr uint16_t kFtpPort = 21;
constexpr milliseconds kLimit{20000};

// `count` addresses one after the other, none of them handed out before.
std::vector<std::string> ConsecutiveAddresses(int count) {
  for (;;) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(corvane::testing::UniqueLoopbackAddress());
    bool consecutive = true;
    for (int i = 1; i < count; ++i) {
      in_addr before{}, after{};
      inet_pton(AF_INET, addresses[i - 1].c_str(), &before);
      inet_pton(AF_INET, addresses[i].c_str(), &after);
      consecutive = consecutive && ntohl(after.s_addr) == ntohl(before.s_addr) + 1;
    }
    if (consecutive) return addresses;
  }
}

class FleetScript {
 public:
  explicit FleetScript(const std::vector<std::string>& args) {
    // Bash runs the script. The simulator binary is named through --sim, ahead of the test's own
    // arguments.
    std::vector<std::string> all = {"/bin/bash", CORVANE_FLEET_SCRIPT, "--sim", CORVANE_UNITSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execv wants char* rather than const char*. The pointers point into `all`, which must stay
    // alive until execv.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the script after exec. dup2 does not copy that flag,
    // so only the copies on standard output and error reach the script. If a pipe fails, pid_,
    // out_ and err_ stay -1.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      // This line runs only when execv failed. _exit skips the exit handlers and the stdio buffers
      // the child inherited from the test runner. 127 is what a shell reports for a command it
      // could not run.
      _exit(127);
    }
    // The parent drops its write ends, so a read sees end of file once the script and everything
    // it started have closed theirs.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~FleetScript() {
    // A script that has not been waited for is sent SIGTERM, which the first test shows takes all
    // its simulators down. status_ is also still below zero when Wait timed out.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Standard output up to its line READY (included), or up to the script's
  // end or the time limit.
  std::vector<std::string> LinesUntilReady() {
    std::vector<std::string> lines;
    std::string line;
    // Lines before READY are kept; the first test expects one line per address, in order.
    while (Read(out_, &line)) {
      lines.push_back(line);
      if (line == "READY") break;
    }
    return lines;
  }

  // Everything on standard output or error until the script closes it.
  std::string RestOf(bool standardError) {
    std::string all, line;
    while (Read(standardError ? err_ : out_, &line)) all += line + "\n";
    return all;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The script's exit code, once it ended (within the limit); -1 otherwise.
  int Wait() {
    if (status_ >= 0) return status_;
    // A pidfd gives the wait a time limit. poll reports it readable once the process has ended,
    // and waitpid then reaps the process without blocking.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(kLimit.count()));
    } while (n < 0 && errno == EINTR);
    close(pidfd);
    if (n != 1) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // A death by signal is reported as 128 plus the signal number, the way shells report it;
    // SIGTERM (15) gives 143. status_ keeps the result, so a second Wait or the destructor does
    // not reap the process again.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  // One line from fd (without its LF); false at its end or after the limit.
  bool Read(int fd, std::string* line) {
    // Each pipe has its own leftover text, so bytes read past the end of one line are kept for the
    // next call on the same pipe.
    std::string& pending = fd == out_ ? outPending_ : errPending_;
    // The limit counts for this one line, not for a whole LinesUntilReady or RestOf.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const size_t eol = pending.find('\n');
      if (eol != std::string::npos) {
        *line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char buffer[512];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 is end of file: every writer has closed the pipe.
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  std::string outPending_, errPending_;
};

bool ProbeAnswers(const std::string& address) {
  RawClient client(address, kControlPort);
  return client.Connected() && client.Send({0x14, 0x64}) && client.Receive(2, kLimit) == Bytes{0x01, 0x02};
}

bool ControlPortOpen(const std::string& address) { return RawClient(address, kControlPort).Connected(); }

TEST(FleetScriptTest, StartsUnitsThatAnswerAndStopsThemAllOnSigterm) {
  const std::vector<std::string> addresses = ConsecutiveAddresses(3);
  FleetScript fleet({"--first", addresses[0], "--count", "3"});
  std::vector<std::string> expected = addresses;
  expected.push_back("READY");
  ASSERT_EQ(fleet.LinesUntilReady(), expected) << fleet.RestOf(true);
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(ProbeAnswers(address));
    FtpClient ftp(address, kFtpPort);
    EXPECT_EQ(ftp.Reply().substr(0, 4), "220 ");
  }
  fleet.Signal(SIGTERM);
  EXPECT_EQ(fleet.Wait(), 0);
  for (const std::string& address : addresses) EXPECT_FALSE(ControlPortOpen(address)) << address;
}

TEST(FleetScriptTest, RunsACommandWithTheAddressesAndEndsWithItsStatus) {
  const std::vector<std::string> addresses = ConsecutiveAddresses(2);
  FleetScript fleet(
      {"--first", addresses[0], "--count", "2", "--", "/bin/sh", "-c", "echo \"$CORVANE_FLEET\"; exit 7"});
  EXPECT_EQ(fleet.RestOf(false), addresses[0] + " " + addresses[1] + "\n");
  EXPECT_EQ(fleet.Wait(), 7);
  for (const std::string& address : addresses) EXPECT_FALSE(ControlPortOpen(address)) << address;
}

TEST(FleetScriptTest, AUnitThatCannotStartStopsTheOthers) {
  const std::vector<std::string> addresses = ConsecutiveAddresses(2);
  // Someone else holds the second unit's control port.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kControlPort);
  inet_pton(AF_INET, addresses[1].c_str(), &sa.sin_addr);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  ASSERT_EQ(listen(taken, 1), 0);

  FleetScript fleet({"--first", addresses[0], "--count", "2"});
  EXPECT_EQ(fleet.Wait(), 1);
  EXPECT_NE(fleet.RestOf(true).find("the simulator on " + addresses[1] + " did not start"), std::string::npos);
  EXPECT_EQ(fleet.RestOf(false), "") << "no address is reported ready";
  EXPECT_FALSE(ControlPortOpen(addresses[0]));
  close(taken);
}

TEST(FleetScriptTest, RefusesWhatItMustNotStart) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--first", "192.168.1.2", "--count", "1"}, "only loopback"},
      {{"--first", "127.0.0.300"}, "not a dotted"},
      {{"--count", "0"}, "--count"},
      {{"--first", "127.255.255.255", "--count", "2"}, "past 127.255.255.255"},
      {{"--root", "/tmp"}, "--root is set for each unit"},
  };
  for (const Case& c : cases) {
    FleetScript fleet(c.args);
    EXPECT_EQ(fleet.Wait(), 2) << c.says;
    EXPECT_NE(fleet.RestOf(true).find(c.says), std::string::npos) << c.says;
  }
}

}  // namespace
