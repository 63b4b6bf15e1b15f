/*
 * Helpers for tests that need an FTP server: checking that pyftpdlib is installed, probing ports,
 * and running pyftpdlib in a child on a unique loopback address. The child serves root_ with write
 * permission to one user, and the constructor waits until its port accepts connections.
 */
#include "tests/support/PyFtpd.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/EndWithTest.h"
#include "tests/support/SimProcess.h"

namespace corvane::testing {

// system returns 0 only when python3 exits 0, that is, when the import succeeds.
bool HavePyFtpd() { return std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0; }

bool PortAccepts(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back. Returns 0 when
// bind or getsockname fails.
uint16_t FreePort(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

PyFtpd::PyFtpd(uint16_t port) : address_(UniqueLoopbackAddress()) {
  // Without the folder no server is started and ready_ is never set.
  if (!root_.Made()) return;
  port_ = port != 0 ? port : FreePort(address_);
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    EndWithTest(test);
    if (FILE* f = std::fopen("/dev/null", "w")) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    const std::string portText = std::to_string(port_);
    execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", address_.c_str(), "-p", portText.c_str(), "-u",
          "unit", "-P", "secret", "-d", root_.Path().c_str(), "-w", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready when the port accepts a connection; give up if the child died.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the port accepts, the child has exited, or 20 seconds pass. A reaped child gets
  // pid_ -1, so the destructor does not signal it.
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (PortAccepts(address_, port_)) {
      ready_ = true;
      break;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends SIGTERM and reaps the child, waiting with no limit.
PyFtpd::~PyFtpd() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace corvane::testing
