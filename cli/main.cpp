// corvanectl: the command line's shell. Everything it does is in
// cli/Corvanectl.cpp; here are only the process's own facts: its streams,
// its environment and the terminal for a password.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/Corvanectl.h"
#include "platform/Sockets.h"

namespace {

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
  tcsetattr(tty, TCSAFLUSH, &quiet);
  std::string line;
  char c;
  bool got = false;
  while (read(tty, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    if (line.size() < 4096) line += c;
  }
  tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::InitSockets();
  std::ios::sync_with_stdio(true);
  corvane::cli::CliContext context;
  context.out = &std::cout;
  context.err = &std::cerr;
  context.errIsTerminal = isatty(STDERR_FILENO) == 1;
  context.inIsTerminal = isatty(STDIN_FILENO) == 1;
  context.getEnv = [](const char* name) -> const char* { return std::getenv(name); };
  context.askPassword = AskPassword;
  const int status = corvane::cli::RunCorvanectl(std::vector<std::string>(argv, argv + argc), context);
  std::cout.flush();
  return status;
}
