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

  TraceLog& log_;
  std::mutex mutex_;
  std::map<int, std::string> peers_;
};

// "14 64 00 00": bytes as hex, space separated.
std::string HexBytes(const void* data, size_t length);

}  // namespace corvane::cli
