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
#include <sys/time.h>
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
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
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

// After a wait said "readable": one read that cannot block, however the
// socket is set.
ssize_t ReceiveNoWait(int fd, void* buffer, size_t length) {
  ssize_t n;
  do {
    n = recv(fd, buffer, length, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t WaitThenReceive(int fd, void* buffer, size_t length, long timeoutMicroseconds) {
  const int ready = WaitFor(fd, POLLIN, timeoutMicroseconds);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return ReceiveNoWait(fd, buffer, length);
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

  int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) override {
    // Non-blocking for the connect only, so that the wait has our limit
    // instead of the system's SYN retries (about two minutes).
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = addressNetworkOrder;
    int error = 0;
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
      error = errno;
      if (error == EINPROGRESS || error == EINTR) error = FinishConnect(fd, timeoutMicroseconds);
    }
    // Blocking again: the exchanges rely on it.
    if (fcntl(fd, F_SETFL, flags) < 0 && error == 0) error = errno;
    if (error != 0) {
      errno = error;
      return -1;
    }
    return 0;
  }

  ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit) override {
    if (timeoutMicroseconds < 0) timeoutMicroseconds = 0;
    // A zero limit on the socket would mean no limit at all.
    if (timeoutMicroseconds == 0) return ReceivePending(fd, buffer, length);
    if (socketLimit == nullptr || *socketLimit != timeoutMicroseconds) {
      if (socketLimit == nullptr || !SetReceiveLimit(fd, timeoutMicroseconds)) {
        if (socketLimit != nullptr) *socketLimit = kNoSocketLimit;
        return WaitThenReceive(fd, buffer, length, timeoutMicroseconds);
      }
      *socketLimit = timeoutMicroseconds;
    }
    // The common path: one blocking receive that the socket's own limit
    // ends (EAGAIN) when nothing comes.
    const auto start = SteadyClock::now();
    const ssize_t n = recv(fd, buffer, length, 0);
    if (n >= 0 || errno != EINTR) return n;
    // A signal cut the wait short: the rest of it, then a read.
    const long spent =
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count());
    return WaitThenReceive(fd, buffer, length, spent < timeoutMicroseconds ? timeoutMicroseconds - spent : 0);
  }

  ssize_t ReceivePending(int fd, void* buffer, size_t length) override { return ReceiveNoWait(fd, buffer, length); }

  int Shutdown(int fd) override { return shutdown(fd, SHUT_RDWR); }

 private:
  // The outcome of a connect in progress, as an errno value (0: connected).
  static int FinishConnect(int fd, long timeoutMicroseconds) {
    const int ready = WaitFor(fd, POLLOUT, timeoutMicroseconds);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
    if (error != 0) return error;
    // A wait ended by a shutdown of the socket reports no error, yet nothing
    // is connected.
    struct sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
      return errno == ENOTCONN ? ECONNABORTED : errno;
    return 0;
  }

  static bool SetReceiveLimit(int fd, long timeoutMicroseconds) {
    struct timeval limit;
    limit.tv_sec = static_cast<time_t>(timeoutMicroseconds / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(timeoutMicroseconds % 1000000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
  }
};

}  // namespace

int SocketTransport::ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long) {
  return ConnectTo(fd, addressNetworkOrder, port);
}

ssize_t SocketTransport::ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long*) {
  int ready;
  do {
    ready = WaitReadable(fd, timeoutMicroseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  ssize_t n;
  do {
    n = Receive(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SocketTransport::ReceivePending(int fd, void* buffer, size_t length) {
  int ready;
  do {
    ready = WaitReadable(fd, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return Receive(fd, buffer, length);
}

int SocketTransport::Shutdown(int) {
  errno = EOPNOTSUPP;
  return -1;
}

SocketTransport& PosixSockets() {
  static PosixTransport transport;
  return transport;
}

}  // namespace corvane
