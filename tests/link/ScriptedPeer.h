#pragma once
// A stand-in unit for the control channel's own tests: it listens on one
// loopback address, port 6164, takes one connection and plays a script
// (read the request, pause, send pieces, hang up or stay silent). Everything
// the tool sent is recorded so a test can compare the exact bytes.
//
// ReadSignal lets the peer send the next piece only after the tool has read
// the previous one, so a test can make every read take exactly one piece.

#include <atomic>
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
  enum Kind { Read, Send, Pause, AfterReads, Hangup, Reset, Notify };
  Kind kind;
  size_t count = 0;              // Read: bytes; AfterReads: reads
  std::vector<uint8_t> bytes;    // Send
  int milliseconds = 0;          // Pause
  ReadSignal* signal = nullptr;  // Notify
};

PeerStep ReadBytes(size_t count);
PeerStep SendBytes(std::vector<uint8_t> bytes);
PeerStep SendFilled(size_t count, uint8_t value);
PeerStep Pause(int milliseconds);
PeerStep AfterReads(int reads);
PeerStep Hangup();
// Ends the connection with a reset (RST) instead of an orderly close.
PeerStep ResetConnection();
// Tells the test how far the script got: one Add() on `signal`.
PeerStep Notify(ReadSignal* signal);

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
class ObservedSockets : public ForwardingSockets {
 public:
  explicit ObservedSockets(ReadSignal* reads = nullptr) : ForwardingSockets(PosixSockets()), reads_(reads) {}

  int OpenStream() override;
  int ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) override;
  ssize_t Send(int fd, const void* data, size_t length) override;
  ssize_t Receive(int fd, void* buffer, size_t length) override;
  int WaitReadable(int fd, long timeoutMicroseconds) override;
  int WaitWritable(int fd) override;
  void CloseSocket(int fd) override;
  int ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) override;
  ssize_t ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds, long* socketLimit) override;
  ssize_t ReceivePending(int fd, void* buffer, size_t length) override;
  int Shutdown(int fd) override;

  size_t maxSendChunk = 0;        // 0: no limit
  int wouldBlockOnSendCall = -1;  // 0-based send call that fails with EWOULDBLOCK
  // Timed receives go to the POSIX table's own (one blocking receive under
  // the socket's limit), counted in receiveWithinCalls; otherwise they are
  // a wait and a receive, counted as such.
  bool posixTimedReceive = false;

  int opens = 0, connects = 0, sendCalls = 0, receiveCalls = 0, waitReadableCalls = 0, waitWritableCalls = 0,
      closes = 0;
  uint16_t lastPort = 0;
  uint32_t lastAddress = 0;
  std::vector<size_t> receiveSizes;  // length asked for by each read
  int receiveWithinCalls = 0, pendingCalls = 0;
  size_t pendingBytes = 0;        // read (and dropped by the link) without waiting
  std::atomic<int> shutdowns{0};  // may come from the thread that cancels
  int lastFd = -1;                // the socket opened last

 private:
  ReadSignal* reads_;
};

}  // namespace corvane::testing
