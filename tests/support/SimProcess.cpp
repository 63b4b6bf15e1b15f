#include "tests/support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifndef CORVANE_UNITSIM_PATH
#error "CORVANE_UNITSIM_PATH must name the simulator program"
#endif

namespace corvane::testing {

namespace {

constexpr int kExitAddressTaken = 3;
constexpr int kTries = 6;
constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

// Waits for the child to end, up to a limit; its exit status, or -1 when it
// is still running. A pidfd turns the child's end into an event to poll on.
int WaitExit(int pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    ::close(pidfd);
    if (n == 0) return -1;
  }
  int status = 0;
  int r;
  do {
    // Without a pidfd (old kernels) the wait blocks; the simulator ends
    // promptly on SIGTERM, and SIGKILL always ends it.
    r = waitpid(pid, &status, pidfd >= 0 || limit.count() > 0 ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  return r == pid ? status : 0;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      if (text[i + 1] == 'x' && i + 3 < text.size()) {
        out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string UniqueLoopbackAddress() {
  // The pid keeps parallel test programs apart, the counter the simulators of
  // one program. Never .0, .255 or 127.0.0.1.
  static std::atomic<unsigned> counter{0};
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned c = counter.fetch_add(1);
  const unsigned a = 10 + pid % 200;
  const unsigned b = 1 + (pid / 200 + c / 254) % 254;
  const unsigned d = 1 + c % 254;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(d);
}

SimProcess::SimProcess(std::vector<std::string> extraArgs) { Start(std::move(extraArgs), ""); }

SimProcess::SimProcess(std::vector<std::string> extraArgs, const std::string& address) {
  Start(std::move(extraArgs), address);
}

void SimProcess::Start(std::vector<std::string> extraArgs, const std::string& fixedAddress) {
  if (!dir_.Made()) return;
  rootDir_ = dir_.File("root");
  stateFile_ = dir_.File("state.txt");
  logFile_ = dir_.File("requests.log");
  if (::mkdir(rootDir_.c_str(), 0755) != 0) return;

  for (int attempt = 0; attempt < (fixedAddress.empty() ? kTries : 1); ++attempt) {
    address_ = fixedAddress.empty() ? UniqueLoopbackAddress() : fixedAddress;
    std::vector<std::string> args = {CORVANE_UNITSIM_PATH, "--address", address_,     "--root", rootDir_,
                                     "--state-file",       stateFile_,  "--log-file", logFile_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child < 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      dup2(out[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);

    // Read until the READY line, the child's end, or the time limit.
    std::string text;
    bool ready = false, ended = false;
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (!ready && !ended) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out[0], POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
      ready = text.find("READY " + address_ + "\n") != std::string::npos;
    }
    ::close(out[0]);
    if (ready) {
      pid_ = child;
      return;
    }
    int status = WaitExit(child, ended ? std::chrono::milliseconds(kStopLimit) : std::chrono::milliseconds(0));
    if (status == -1) {
      kill(child, SIGKILL);
      status = WaitExit(child, kStopLimit);
    }
    if (!(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressTaken)) {
      std::fprintf(stderr, "SimProcess: the simulator did not start on %s\n", address_.c_str());
      return;
    }
    // Someone else holds this address: take another.
  }
}

SimProcess::~SimProcess() {
  Stop();  // before the folder goes with the unit's files
}

void SimProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(pid_, kStopLimit) == -1) {
    kill(pid_, SIGKILL);
    WaitExit(pid_, kStopLimit);
  }
  pid_ = -1;
}

std::map<std::string, std::string> SimProcess::ReadState() const {
  std::map<std::string, std::string> state;
  std::ifstream in(stateFile_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    state[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
  }
  return state;
}

std::vector<std::string> SimProcess::ReadLog() const {
  std::vector<std::string> lines;
  std::ifstream in(logFile_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace corvane::testing
