#pragma once
// Debian's pyftpdlib as a child process: an FTP server we did not write, so
// our client and our simulator cannot agree on a mistake. User "unit",
// password "secret", a writable root folder of its own.

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "tests/support/TempDir.h"

namespace corvane::testing {

// False when /usr/bin/python3 cannot import pyftpdlib (the test then skips).
bool HavePyFtpd();
// True when something accepts a TCP connection at address:port.
bool PortAccepts(const std::string& address, uint16_t port);
// A port nobody listens on at address, or 0.
uint16_t FreePort(const std::string& address);

class PyFtpd {
 public:
  // On its own 127.x address, at `port` or (0) at a free one; Ready() once
  // its port answers.
  explicit PyFtpd(uint16_t port = 0);
  ~PyFtpd();
  PyFtpd(const PyFtpd&) = delete;
  PyFtpd& operator=(const PyFtpd&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  const std::string& Root() const { return root_.Path(); }

 private:
  TempDir root_{"corvane-pyftpd"};
  std::string address_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace corvane::testing
