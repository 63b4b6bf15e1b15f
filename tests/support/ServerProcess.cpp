/*
 * Starts a server program as a child process, reads its standard output through a pipe until it
 * prints the READY line for the address tried, and keeps its pid once it does. StartOn asks
 * nextAddress for an address on each try and hands it to TryOn; exit status 3 means the address is
 * taken and leads to another one, while any other failure ends the tries with a message on stderr.
 * A child that never got ready is reaped by WaitExit, and killed first if it is still running.
 * Stop, also run by the destructor, ends a started child with SIGTERM, then SIGKILL after a
 * bounded wait.
 */
#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tests/support/EndWithTest.h"

namespace corvane::testing {

namespace {

// The status the server exits with when its address is taken; TryOn turns it into 0, which makes
// StartOn try the next address.
constexpr int kExitAddressTaken = 3;
constexpr int kTries = 6;
constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

// Waits for the child to end, up to a limit; its exit status, or -1 when it
// is still running. A pidfd turns the child's end into an event to poll on.
int WaitExit(int pid, std::chrono::milliseconds limit) {
  // Fails on kernels without pidfd_open; the code then falls through to waitpid alone.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    ::close(pidfd);
    // poll returned 0, so the limit passed and the child still runs.
    if (n == 0) return -1;
  }
  int status = 0;
  int r;
  do {
    // Without a pidfd (old kernels) the wait blocks; the servers end
    // promptly on SIGTERM, and SIGKILL always ends them.
    r = waitpid(pid, &status, pidfd >= 0 || limit.count() > 0 ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  // A failed waitpid yields 0, which reads as a plain exit 0 and so never as "address taken".
  return r == pid ? status : 0;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::function<std::string()>& nextAddress) {
  StartOn(program, args, nextAddress, kTries);
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& address) {
  // The lambda holds address by reference, which is fine because StartOn calls it only within this
  // constructor.
  StartOn(
      program, args, [&address] { return address; }, 1);
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::StartOn(const std::string& program, const std::vector<std::string>& args,
                            const std::function<std::string()>& nextAddress, int tries) {
  // When every try finds the address taken, the loop ends with pid_ still -1.
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::string address = nextAddress();
    const int started = TryOn(program, args, address);
    if (started == 1) {
      address_ = address;
      return;
    }
    if (started < 0) {
      std::fprintf(stderr, "ServerProcess: %s did not start on %s\n", program.c_str(), address.c_str());
      return;
    }
    // Someone else holds this address: take another.
  }
}

int ServerProcess::TryOn(const std::string& program, const std::vector<std::string>& args, const std::string& address) {
  std::vector<std::string> argvText{program};
  for (const std::string& a : args) argvText.push_back(a == "{address}" ? address : a);
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC closes both pipe ends in the child at exec, but dup2 onto standard output makes a
  // copy without the flag, so that copy becomes the child's only write end.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t test = getpid();
  const pid_t child = fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return -1;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    EndWithTest(test);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // A failed exec exits 127: the pipe closes, the status is not 3, and TryOn reports a failure.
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
    // The whole text so far is searched, so a READY line split across two reads still matches; it
    // must name the exact address tried.
    ready = text.find("READY " + address + "\n") != std::string::npos;
  }
  ::close(out[0]);
  if (ready) {
    pid_ = child;
    return 1;
  }
  // A child whose output closed is probably exiting, so it gets up to kStopLimit; after a timeout
  // the limit is 0 and a running child gives -1 at once.
  int status = WaitExit(child, ended ? std::chrono::milliseconds(kStopLimit) : std::chrono::milliseconds(0));
  if (status == -1) {
    kill(child, SIGKILL);
    status = WaitExit(child, kStopLimit);
  }
  // Only a normal exit with status 3 counts as taken; a signal, another code or a failed wait is a
  // failure.
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressTaken ? 0 : -1;
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(pid_, kStopLimit) == -1) {
    kill(pid_, SIGKILL);
    WaitExit(pid_, kStopLimit);
  }
  // Reset so a second Stop, such as the destructor's, sends no signal.
  pid_ = -1;
}

}  // namespace corvane::testing
