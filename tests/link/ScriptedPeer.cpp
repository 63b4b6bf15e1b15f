/*
 * Runs a TCP peer on a background thread that listens on one IPv4 address at port 6164, accepts
 * one connection and plays a list of steps (read a number of bytes, send, pause, wait for reads,
 * notify, close or reset), recording every byte it receives. ReadSignal is a locked counter shared
 * by both halves: ObservedSockets adds one for each receive that returned data, and the peer's
 * AfterReads step waits on that count, so the peer can send its next piece only after the tool
 * read the last one. ObservedSockets passes each socket call to inner_, counts it, records
 * addresses and sizes, and can shorten sends or fail one send with EWOULDBLOCK. Received() is
 * complete only after Join().
 */
#include "tests/link/ScriptedPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

// Generous limits so a broken tool fails the test instead of hanging it.
constexpr int kAcceptTimeoutMs = 10000;
constexpr int kIoTimeoutMs = 10000;

// Polls for input, restarting with the full timeout after a signal; false means a timeout or a
// poll error.
bool WaitIn(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

// The count changes under the lock, but waiters are woken after it is released.
void ReadSignal::Add() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
  }
  changed_.notify_all();
}

// The predicate form ignores spurious wakeups and returns at once if enough reads already
// happened, e.g. WaitFor(2, ...) after two Add() calls.
bool ReadSignal::WaitFor(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return reads_ >= count; });
}

int ReadSignal::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

// Each helper fills the fields its kind ignores with zero or empty values; count carries bytes for
// Read and a read count for AfterReads.
PeerStep ReadBytes(size_t count) { return PeerStep{PeerStep::Read, count, {}, 0, nullptr}; }
PeerStep SendBytes(std::vector<uint8_t> bytes) { return PeerStep{PeerStep::Send, 0, std::move(bytes), 0, nullptr}; }
PeerStep SendFilled(size_t count, uint8_t value) {
  return PeerStep{PeerStep::Send, 0, std::vector<uint8_t>(count, value), 0, nullptr};
}
PeerStep Pause(int milliseconds) { return PeerStep{PeerStep::Pause, 0, {}, milliseconds, nullptr}; }
PeerStep AfterReads(int reads) { return PeerStep{PeerStep::AfterReads, static_cast<size_t>(reads), {}, 0, nullptr}; }
PeerStep Hangup() { return PeerStep{PeerStep::Hangup, 0, {}, 0, nullptr}; }
PeerStep ResetConnection() { return PeerStep{PeerStep::Reset, 0, {}, 0, nullptr}; }
PeerStep Notify(ReadSignal* signal) { return PeerStep{PeerStep::Notify, 0, {}, 0, signal}; }

ScriptedPeer::ScriptedPeer(const std::string& address, std::vector<PeerStep> script, ReadSignal* reads)
    : script_(std::move(script)), reads_(reads) {
  // On any failure listener_ stays -1, so Listening() is false and no thread starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  // SO_REUSEADDR lets a later peer bind the same address while an earlier connection is still in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(6164);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return;
  }
  // listener_ is set before the thread starts because Run() reads it.
  listener_ = fd;
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // The thread is joined first so it no longer polls listener_ when it is closed.
  Join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

// Reads in chunks of at most 512 bytes, e.g. 1300 bytes as 512, 512 and 276 when each recv fills
// its buffer. A timeout, an error or the tool closing returns false, and any bytes already read
// stay in received_.
bool ScriptedPeer::ReadExactly(int fd, size_t count) {
  uint8_t buffer[512];
  while (count > 0) {
    if (!WaitIn(fd, kIoTimeoutMs)) return false;
    const ssize_t n = ::recv(fd, buffer, count < sizeof buffer ? count : sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received_.insert(received_.end(), buffer, buffer + n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

void ScriptedPeer::DrainUntilClosed(int fd) {
  uint8_t buffer[512];
  for (;;) {
    // Stops once the tool closes (recv returns 0), on an error, or after 10 s of silence.
    if (!WaitIn(fd, kIoTimeoutMs)) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    received_.insert(received_.end(), buffer, buffer + n);
  }
}

void ScriptedPeer::Run() {
  // Without a connection within 10 s, accepted_ stays false and no step runs.
  if (!WaitIn(listener_, kAcceptTimeoutMs)) return;
  const int fd = ::accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  accepted_ = true;
  bool open = true;
  for (const PeerStep& step : script_) {
    // A failed read stops the remaining steps, but the connection is still drained and closed
    // below.
    if (!open) break;
    switch (step.kind) {
      case PeerStep::Read:
        if (!ReadExactly(fd, step.count)) open = false;
        break;
      case PeerStep::Send: {
        size_t done = 0;
        while (done < step.bytes.size()) {
          // Loops over partial sends. MSG_NOSIGNAL turns a send to a closed socket into an error
          // instead of SIGPIPE; an error ends this step without ending the script.
          const ssize_t n = ::send(fd, step.bytes.data() + done, step.bytes.size() - done, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        break;
      }
      case PeerStep::Pause:
        // The delay is what the test measures, not a way to wait for the tool.
        std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
        break;
      case PeerStep::AfterReads:
        // Waits at most 10 s and goes on either way; without a ReadSignal the step does nothing.
        if (reads_ != nullptr) reads_->WaitFor(static_cast<int>(step.count), kIoTimeoutMs);
        break;
      // Returns without draining, so Join() does not wait for the tool to close its end.
      case PeerStep::Hangup: ::close(fd); return;
      case PeerStep::Reset: {
        // Linger on with a zero timeout makes close() send a reset instead of a FIN.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        return;
      }
      case PeerStep::Notify:
        if (step.signal != nullptr) step.signal->Add();
        break;
    }
  }
  // Anything sent after the scripted request would be a byte too many.
  DrainUntilClosed(fd);
  ::close(fd);
}

int ObservedSockets::OpenStream() {
  ++opens;
  lastFd = inner_.OpenStream();
  return lastFd;
}

int ObservedSockets::ConnectTo(int fd, uint32_t addressNetworkOrder, uint16_t port) {
  ++connects;
  lastAddress = addressNetworkOrder;
  lastPort = port;
  return inner_.ConnectTo(fd, addressNetworkOrder, port);
}

int ObservedSockets::ConnectWithin(int fd, uint32_t addressNetworkOrder, uint16_t port, long timeoutMicroseconds) {
  ++connects;
  lastAddress = addressNetworkOrder;
  lastPort = port;
  return inner_.ConnectWithin(fd, addressNetworkOrder, port, timeoutMicroseconds);
}

ssize_t ObservedSockets::Send(int fd, const void* data, size_t length) {
  // The index is taken before the check, so wouldBlockOnSendCall = 1 fails the second send, and
  // that call never reaches inner_.
  const int call = sendCalls++;
  if (call == wouldBlockOnSendCall) {
    errno = EWOULDBLOCK;
    return -1;
  }
  // With maxSendChunk 4, a 10-byte send passes only 4 bytes on, and the caller must send the rest
  // itself.
  if (maxSendChunk != 0 && length > maxSendChunk) length = maxSendChunk;
  return inner_.Send(fd, data, length);
}

ssize_t ObservedSockets::Receive(int fd, void* buffer, size_t length) {
  ++receiveCalls;
  // Records the length asked for, not the length returned. Only a read that returned data counts
  // towards the ReadSignal; an end of stream or an error does not.
  receiveSizes.push_back(length);
  const ssize_t n = inner_.Receive(fd, buffer, length);
  if (n > 0 && reads_ != nullptr) reads_->Add();
  return n;
}

int ObservedSockets::WaitReadable(int fd, long timeoutMicroseconds) {
  ++waitReadableCalls;
  return inner_.WaitReadable(fd, timeoutMicroseconds);
}

int ObservedSockets::WaitWritable(int fd) {
  ++waitWritableCalls;
  return inner_.WaitWritable(fd);
}

void ObservedSockets::CloseSocket(int fd) {
  ++closes;
  inner_.CloseSocket(fd);
}

ssize_t ObservedSockets::ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds,
                                       long* socketLimit) {
  // Without posixTimedReceive, the call goes to the base class's ReceiveWithin and nothing is
  // counted or recorded here.
  if (!posixTimedReceive) return SocketTransport::ReceiveWithin(fd, buffer, length, timeoutMicroseconds, socketLimit);
  ++receiveWithinCalls;
  receiveSizes.push_back(length);
  const ssize_t n = inner_.ReceiveWithin(fd, buffer, length, timeoutMicroseconds, socketLimit);
  if (n > 0 && reads_ != nullptr) reads_->Add();
  return n;
}

ssize_t ObservedSockets::ReceivePending(int fd, void* buffer, size_t length) {
  ++pendingCalls;
  const ssize_t n = inner_.ReceivePending(fd, buffer, length);
  // Only bytes actually read add to pendingBytes; errors and empty reads leave it unchanged.
  if (n > 0) pendingBytes += static_cast<size_t>(n);
  return n;
}

int ObservedSockets::Shutdown(int fd) {
  ++shutdowns;
  return inner_.Shutdown(fd);
}

}  // namespace corvane::testing
