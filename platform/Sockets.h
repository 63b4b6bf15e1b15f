#pragma once
// Sockets start-up and the small table of socket operations the control channel
// runs on. The real table is POSIX; tests plug in their own to force partial
// sends and would-block answers that a loopback socket never gives.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace corvane {

// Done once at program start. On Linux this keeps a write to a socket the
// unit has closed from killing the program (SIGPIPE).
bool InitSockets();

class SocketTransport {
 public:
  virtual ~SocketTransport() = default;
  // Each returns -1 with errno set on failure, like the system calls.
  virtual int OpenStream() = 0;  // IPv4 TCP socket
  virtual int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) = 0;
  virtual ssize_t Send(int fd, const void* data, size_t length) = 0;
  virtual ssize_t Receive(int fd, void* buffer, size_t length) = 0;
  // 1 when readable, 0 when the wait ran out, -1 on error.
  virtual int WaitReadable(int fd, long timeoutMicroseconds) = 0;
  // Waits without a limit; 1 when writable, -1 on error.
  virtual int WaitWritable(int fd) = 0;
  virtual void CloseSocket(int fd) = 0;

  // The operations below have defaults built on the ones above, so a test
  // double that scripts those keeps working; the POSIX table does each in
  // fewer system calls, or does what the basic ones cannot.

  // Connects, giving up after timeoutMicroseconds (-1 with errno ETIMEDOUT).
  // The socket is left in blocking mode. The default is ConnectTo, which
  // waits as long as the system lets it.
  virtual int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds);

  // Waits at most timeoutMicroseconds for data, then reads once (at most
  // length bytes), like WaitReadable followed by Receive: the bytes read, 0
  // when the peer closed, or -1 with errno, EWOULDBLOCK when nothing came in
  // time. *socketLimit is the receive time limit the socket itself carries,
  // kept by the caller for that socket and started at kNoSocketLimit: the
  // POSIX table sets the socket's limit only when it differs and then needs
  // one blocking receive. The default ignores *socketLimit.
  virtual ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit);

  // Reads what has already arrived without waiting: -1 with EWOULDBLOCK
  // when nothing has. The default is WaitReadable with no wait, then Receive.
  virtual ssize_t ReceivePending(int fd, void* buffer, size_t length);

  // Ends the connection's traffic both ways without closing the descriptor,
  // from any thread: a call blocked on the socket (a receive, a send, a
  // connect in progress) returns at once. The default cannot (-1 with
  // EOPNOTSUPP): its descriptors need not be real.
  virtual int Shutdown(int fd);
};

// The socket carries no receive time limit of ours yet.
inline constexpr long kNoSocketLimit = -1;

// The real thing: blocking POSIX sockets.
SocketTransport& PosixSockets();

// Passes every call on to another table. A table that watches or bends some
// calls (the command line's trace, the tests' counters) derives from this and
// overrides only those.
class ForwardingSockets : public SocketTransport {
 public:
  explicit ForwardingSockets(SocketTransport& inner) : inner_(inner) {}

  int OpenStream() override { return inner_.OpenStream(); }
  int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) override {
    return inner_.ConnectTo(fd, addressNetworkOrder, port);
  }
  ssize_t Send(int fd, const void* data, size_t length) override { return inner_.Send(fd, data, length); }
  ssize_t Receive(int fd, void* buffer, size_t length) override { return inner_.Receive(fd, buffer, length); }
  int WaitReadable(int fd, long timeoutMicroseconds) override { return inner_.WaitReadable(fd, timeoutMicroseconds); }
  int WaitWritable(int fd) override { return inner_.WaitWritable(fd); }
  void CloseSocket(int fd) override { inner_.CloseSocket(fd); }
  int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) override {
    return inner_.ConnectWithin(fd, addressNetworkOrder, port, timeoutMicroseconds);
  }
  ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit) override {
    return inner_.ReceiveWithin(fd, buffer, length, timeoutMicroseconds, socketLimit);
  }
  ssize_t ReceivePending(int fd, void* buffer, size_t length) override {
    return inner_.ReceivePending(fd, buffer, length);
  }
  int Shutdown(int fd) override { return inner_.Shutdown(fd); }

 protected:
  SocketTransport& inner_;
};

}  // namespace corvane
