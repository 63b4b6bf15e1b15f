#pragma once
// A bare FTP control connection for the simulator's tests: send a line, read
// one whole reply, open a passive data connection. It leaves from
// 127.0.0.1 unless told otherwise, so a test knows the address the server
// sees it come from.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace unitsim_test {

inline constexpr const char* kClientAddress = "127.0.0.1";

// A connected socket to address:port from `source` (kClientAddress unless
// a test plays a client on another machine); -1 on failure.
inline int ConnectTo(const std::string& address, uint16_t port, const std::string& source = kClientAddress) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class FtpClient {
 public:
  FtpClient(const std::string& address, uint16_t port, const std::string& source = kClientAddress)
      : address_(address), source_(source), fd_(ConnectTo(address, port, source)) {}
  ~FtpClient() {
    if (fd_ >= 0) close(fd_);
  }
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }

  void SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // The reply's lines joined with "\n"; empty when the server closed or kept
  // silent for 10 s.
  std::string Reply() {
    std::string reply, code;
    for (;;) {
      std::string line;
      if (!ReadLine(&line)) return reply;
      if (!reply.empty()) reply += "\n";
      reply += line;
      if (code.empty()) {
        if (line.size() < 4) return reply;
        code = line.substr(0, 3);
        if (line[3] != '-') return reply;
      } else if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') {
        return reply;
      }
    }
  }

  std::string Command(const std::string& line) {
    SendRaw(line + "\r\n");
    return Reply();
  }

  // USER and PASS with the simulator's default credentials; true on 230.
  bool LogOn() {
    return Command("USER ajzskgt").compare(0, 4, "331 ") == 0 && Command("PASS voidpwd") == "230 User logged in.";
  }

  // EPSV, then a connection to the port it names; -1 on failure.
  int OpenPassive() {
    const std::string reply = Command("EPSV");
    unsigned port = 0;
    if (std::sscanf(reply.c_str(), "229 Entering Extended Passive Mode (|||%u|)", &port) != 1) return -1;
    return ConnectTo(address_, static_cast<uint16_t>(port), source_);
  }

  // True when the server has closed the connection (read gives end of file
  // or a reset) within 10 s; what it sent before is dropped.
  bool ClosedByServer() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      char chunk[512];
      if (recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
    }
  }

 private:
  bool ReadLine(std::string* line) {
    for (;;) {
      const size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        *line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string address_;
  std::string source_;
  int fd_;
  std::string buffer_;
};

}  // namespace unitsim_test
