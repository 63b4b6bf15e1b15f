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

// Parses dotted text the way the classic inet_addr does: returns the address
// in network byte order, or kInaddrNone (all bits set) when the text is not an
// address.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
uint32_t InetAddr(const char* text);
// Dotted text of an address in network byte order (no leading zeros).
const char* InetNtoa(uint32_t addressNetworkOrder, char (&buffer)[16]);

class SocketTransport {
 public:
  virtual ~SocketTransport() = default;
  // Each returns -1 with errno set on failure, like the system calls.
  virtual int OpenStream() = 0;                                          // IPv4 TCP socket
  virtual int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) = 0;
  virtual ssize_t Send(int fd, const void* data, size_t length) = 0;
  virtual ssize_t Receive(int fd, void* buffer, size_t length) = 0;
  // 1 when readable, 0 when the wait ran out, -1 on error.
  virtual int WaitReadable(int fd, long timeoutMicroseconds) = 0;
  // Waits without a limit; 1 when writable, -1 on error.
  virtual int WaitWritable(int fd) = 0;
  virtual void CloseSocket(int fd) = 0;
};

// The real thing: blocking POSIX sockets.
SocketTransport& PosixSockets();

}  // namespace corvane
