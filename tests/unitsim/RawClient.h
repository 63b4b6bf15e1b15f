#pragma once
// A bare TCP client for talking to the simulator byte by byte, so the tests
// see exactly what the unit puts on the wire and in how many reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace unitsim_test {

class RawClient {
 public:
  // from: the local address to leave from (empty: the system's choice), so a
  // test can play clients on different machines.
  RawClient(const std::string& address, uint16_t port, const std::string& from = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd_ >= 0 && !from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      const int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Collects up to `count` bytes within the limit; `reads` counts the reads
  // that returned data, `closed` tells whether the peer closed.
  std::vector<uint8_t> Receive(size_t count, std::chrono::milliseconds limit, int* reads = nullptr,
                               bool* closed = nullptr) {
    std::vector<uint8_t> got;
    int r = 0;
    if (closed) *closed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      uint8_t buffer[1024];
      const ssize_t k = ::recv(fd_, buffer, sizeof buffer, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {  // an orderly close or a reset: either way the unit is gone
        if (closed) *closed = true;
        break;
      }
      ++r;
      got.insert(got.end(), buffer, buffer + k);
    }
    if (reads) *reads = r;
    return got;
  }

  // True when the peer closes within the limit (data before the close is dropped).
  bool WaitClosed(std::chrono::milliseconds limit) {
    bool closed = false;
    Receive(SIZE_MAX, limit, nullptr, &closed);
    return closed;
  }

 private:
  int fd_ = -1;
};

}  // namespace unitsim_test
