#pragma once
// A stand-in unit for the control channel's own tests: it listens on one
// loopback address, port 6164, takes one connection and plays a script
// (read the request, pause, send pieces, hang up or stay silent). Everything
// the tool sent is recorded so a test can compare the exact bytes.
//
// ReadSignal lets the peer send the next piece only after the tool has read
// the previous one, so a test can make every read take exactly one piece.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sockets.h"

namespace corvane::testing {

// Counts the tool's reads that returned data.
class ReadSignal {
 public:
  void Add();
  // True once `count` reads have happened, false after timeoutMs.
  bool WaitFor(int count, int timeoutMs);
  int Count();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
};

struct PeerStep {
  enum Kind { Read, Send, Pause, AfterReads, Hangup };
  Kind kind;
  size_t count = 0;             // Read: bytes; AfterReads: reads
  std::vector<uint8_t> bytes;   // Send
  int milliseconds = 0;         // Pause
};

PeerStep ReadBytes(size_t count);
PeerStep SendBytes(std::vector<uint8_t> bytes);
PeerStep SendFilled(size_t count, uint8_t value);
PeerStep Pause(int milliseconds);
PeerStep AfterReads(int reads);
PeerStep Hangup();

class ScriptedPeer {
 public:
  // Listens before it returns, so the tool may connect at once.
  ScriptedPeer(const std::string& address, std::vector<PeerStep> script, ReadSignal* reads = nullptr);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool Listening() const { return listener_ >= 0; }
  // Waits until the script ran and, unless it hung up, the tool closed its
  // end. Everything received is then in Received().
  void Join();
  const std::vector<uint8_t>& Received() const { return received_; }
  bool Accepted() const { return accepted_; }

 private:
  void Run();
  bool ReadExactly(int fd, size_t count);
  void DrainUntilClosed(int fd);

  int listener_ = -1;
  std::vector<PeerStep> script_;
  ReadSignal* reads_;
  std::thread thread_;
  std::vector<uint8_t> received_;
  bool accepted_ = false;
};

// Socket operations that pass through to the real ones, count them, and can
// misbehave the way a busy network stack does: short sends and one
// would-block answer.
class ObservedSockets : public SocketTransport {
 public:
  explicit ObservedSockets(ReadSignal* reads = nullptr) : reads_(reads) {}

  int OpenStream() override;
  int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) override;
  ssize_t Send(int fd, const void* data, size_t length) override;
  ssize_t Receive(int fd, void* buffer, size_t length) override;
  int WaitReadable(int fd, long timeoutMicroseconds) override;
  int WaitWritable(int fd) override;
  void CloseSocket(int fd) override;

  size_t maxSendChunk = 0;        // 0: no limit
  int wouldBlockOnSendCall = -1;  // 0-based send call that fails with EWOULDBLOCK

  int opens = 0, connects = 0, sendCalls = 0, receiveCalls = 0, waitReadableCalls = 0, waitWritableCalls = 0,
      closes = 0;
  uint16_t lastPort = 0;
  uint32_t lastAddress = 0;
  std::vector<size_t> receiveSizes;  // length asked for by each read

 private:
  ReadSignal* reads_;
};

}  // namespace corvane::testing
