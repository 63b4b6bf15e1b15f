// corvanectl: the command line's shell. Everything it does is in
// cli/Corvanectl.cpp; here are only the process's own facts: its streams,
// its environment and the terminal for a password.

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "cli/Corvanectl.h"
#include "platform/Sockets.h"

namespace {

// While the password prompt has the terminal's echo off: how to put it back
// should an interrupt end the program there.
std::atomic<int> promptTty{-1};
termios promptSaved{};

// Reads one line from the terminal with its echo off, and puts the echo back
// whatever happens.
std::optional<std::string> AskPassword(const std::string& prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  (void)!write(tty, prompt.data(), prompt.size());
  promptSaved = saved;
  promptTty = tty;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  std::string line;
  char c;
  bool got = false;
  while (read(tty, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    if (line.size() < 4096) line += c;
  }
  promptTty = -1;
  tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Interrupts are taken by a thread of their own: the first cancels the work
// in flight (the units are left in order, the results reported), a second
// ends the program at once.
void WatchInterrupts(const sigset_t& signals, corvane::CancelToken& interrupt) {
  std::thread([signals, &interrupt] {
    int count = 0;
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      const int tty = promptTty.load();
      if (tty >= 0) {
        tcsetattr(tty, TCSAFLUSH, &promptSaved);
        _exit(128 + signal);
      }
      if (++count > 1) _exit(128 + signal);
      interrupt.Cancel();
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  corvane::InitSockets();
  // Blocked before any thread starts, so every thread leaves them to the watcher.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  static corvane::CancelToken interrupt;
  WatchInterrupts(signals, interrupt);
  std::ios::sync_with_stdio(true);
  corvane::cli::CliContext context;
  context.out = &std::cout;
  context.err = &std::cerr;
  context.errIsTerminal = isatty(STDERR_FILENO) == 1;
  context.inIsTerminal = isatty(STDIN_FILENO) == 1;
  context.getEnv = [](const char* name) -> const char* { return std::getenv(name); };
  context.askPassword = AskPassword;
  // No core file and no debugger of the same user may read a held password.
  context.holdingSecret = [] {
    prctl(PR_SET_DUMPABLE, 0);
    rlimit none{};
    getrlimit(RLIMIT_CORE, &none);
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  };
  context.interrupt = &interrupt;
  const int status = corvane::cli::RunCorvanectl(std::vector<std::string>(argv, argv + argc), context);
  std::cout.flush();
  return interrupt.Cancelled() ? 130 : status;
}
