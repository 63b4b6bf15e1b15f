#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

bool InitSockets() {
  // Without this a send to a unit that has just closed the connection would
  // end the program instead of returning EPIPE.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  return true;
}

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  return static_cast<uint32_t>(inet_addr(text));
}

const char* InetNtoa(uint32_t addressNetworkOrder, char (&buffer)[16]) {
  // The bytes lie in memory in network order, most significant first.
  const auto* b = reinterpret_cast<const unsigned char*>(&addressNetworkOrder);
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buffer;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits on one descriptor with poll(), which, unlike select(), has no limit
// on the descriptor's number. An interrupted wait goes on with the time left.
int WaitFor(int fd, short events, long timeoutMicroseconds) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const bool forever = timeoutMicroseconds < 0;
  // A year is "long enough" and keeps the deadline arithmetic from overflowing.
  constexpr long kLongestWait = 365L * 24 * 3600 * 1000000;
  if (timeoutMicroseconds > kLongestWait) timeoutMicroseconds = kLongestWait;
  const auto deadline = SteadyClock::now() + std::chrono::microseconds(forever ? 0 : timeoutMicroseconds);
  for (;;) {
    int timeoutMs = -1;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) {
        timeoutMs = 0;
      } else {
        // Round up so that a short wait is not turned into no wait at all.
        const long long ms = (left + 999) / 1000;
        timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
      }
    }
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    const int n = poll(&p, 1, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      if (!forever && SteadyClock::now() < deadline) continue;  // woke a little early
      return 0;
    }
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    // A hang-up or an error counts as ready: the following read or write
    // then reports the close or the error itself.
    return 1;
  }
}

class PosixTransport : public SocketTransport {
 public:
  int OpenStream() override {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd;
  }

  int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) override {
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = addressNetworkOrder;
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return -1;
    // An interrupted connect goes on in the background; wait for it to finish
    // and take its outcome, as a second connect() would report EALREADY.
    for (;;) {
      if (WaitFor(fd, POLLOUT, -1) < 0) return -1;
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return -1;
      if (error == 0) return 0;
      if (error == EINPROGRESS || error == EALREADY) continue;
      errno = error;
      return -1;
    }
  }

  ssize_t Send(int fd, const void* data, size_t length) override {
    ssize_t n;
    do {
      n = send(fd, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t Receive(int fd, void* buffer, size_t length) override {
    ssize_t n;
    do {
      n = recv(fd, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  int WaitReadable(int fd, long timeoutMicroseconds) override {
    return WaitFor(fd, POLLIN, timeoutMicroseconds < 0 ? 0 : timeoutMicroseconds);
  }

  int WaitWritable(int fd) override { return WaitFor(fd, POLLOUT, -1); }

  void CloseSocket(int fd) override {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

SocketTransport& PosixSockets() {
  static PosixTransport transport;
  return transport;
}

}  // namespace corvane
