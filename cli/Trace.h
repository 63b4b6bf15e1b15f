#pragma once
// The field engineer's trace: every control request and reply in hex with
// its time, and the FTP command exchange with the password masked, as lines
// on one stream that many units' threads share.

#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/FtpConnection.h"
#include "platform/Sockets.h"

namespace corvane::cli {

class TraceLog {
 public:
  explicit TraceLog(std::ostream& out);
  // "  +12.345 ms 127.0.0.2 ctl > 14 64", whole lines, never interleaved.
  void Line(const std::string& unit, const std::string& channel, const std::string& text);
  // A sink for the internet session's FTP lines.
  FtpTraceSink FtpSink();

 private:
  std::ostream& out_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
};

// The POSIX socket table with every byte sent and received written to the
// trace. Each socket is told by the address it connected to.
class TracingSockets : public ForwardingSockets {
 public:
  TracingSockets(TraceLog& log, SocketTransport& inner = PosixSockets());

  int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) override;
  ssize_t Send(int fd, const void* data, size_t length) override;
  ssize_t Receive(int fd, void* buffer, size_t length) override;
  void CloseSocket(int fd) override;
  int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) override;
  ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit) override;
  ssize_t ReceivePending(int fd, void* buffer, size_t length) override;

 private:
  std::string Peer(int fd);
  void Bytes(int fd, const char* direction, const void* data, ssize_t length);
  void NotePeer(int fd, uint32_t addressNetworkOrder);
  // The bytes sent as they may be shown: the user name and password of a
  // set-credentials request become "**". A request may go out in pieces,
  // so each socket keeps where it is in the request it is sending.
  std::string Masked(int fd, const void* data, size_t length);
  // A reply came (or none will): the next byte sent starts a new request.
  void RequestEnded(int fd);

  struct Outgoing {
    size_t offset = 0;     // bytes of the current request sent so far
    uint8_t head[2] = {};  // its code and sub-code
  };

  TraceLog& log_;
  std::mutex mutex_;
  std::map<int, std::string> peers_;
  std::map<int, Outgoing> outgoing_;
};

// "14 64 00 00": bytes as hex, space separated.
std::string HexBytes(const void* data, size_t length);

}  // namespace corvane::cli
