#include "link/DeviceLink.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <optional>

#include "platform/Ipv4Address.h"
#include "platform/ThreadCheck.h"

namespace corvane {

namespace {

// The first wait gives the unit time to work; the later ones only collect the
// rest of a reply that is already on its way.
constexpr long kFirstWaitMicroseconds = 2000000;
constexpr long kLaterWaitMicroseconds = 100000;
constexpr int kPolls = 3;
// The waits are cut into slices this long, so that a cancel ends one within
// a blink.
constexpr auto kWaitSlice = std::chrono::milliseconds(40);

// Bytes left over from earlier replies that one exchange throws away at
// most: a unit that keeps sending must not hold the exchange forever.
constexpr size_t kMaxDiscardBytes = 1024 * 1024;

constexpr long kConnectTimeoutMicroseconds =
    static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(DeviceLink::kConnectTimeout).count());

bool WouldBlock(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

// Errors after which the connection cannot carry another byte.
bool ConnectionGone(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED || error == ETIMEDOUT;
}

DeviceLink::ConnectFailure FailureOf(int error) {
  switch (error) {
    case ECONNREFUSED: return DeviceLink::ConnectFailure::Refused;
    case ETIMEDOUT:
    case EHOSTUNREACH: return DeviceLink::ConnectFailure::NoAnswer;
    default: return DeviceLink::ConnectFailure::Other;
  }
}

}  // namespace

DeviceLink::DeviceLink(SocketTransport& transport) : transport_(transport) {}

DeviceLink::~DeviceLink() { Close(); }

bool DeviceLink::Connect(const std::string& address) {
  CheckNotWindowThread("DeviceLink::Connect");
  wasCancelled_ = false;
  lastConnectFailure_ = ConnectFailure::None;
  owedBytes_ = 0;
  // No name resolution and no short or octal forms: only the strict dotted
  // text is an address, and the broadcast address is never one to connect to.
  const std::optional<Ipv4Address> parsed = ParseIpv4(address);
  if (!parsed || parsed->HostOrder() == 0xFFFFFFFFu) {
    lastConnectFailure_ = ConnectFailure::InvalidAddress;
    return false;
  }
  if (CancelRequested()) {
    wasCancelled_ = true;
    lastConnectFailure_ = ConnectFailure::Cancelled;
    return false;
  }

  const int fd = transport_.OpenStream();
  if (fd < 0) {
    lastConnectFailure_ = ConnectFailure::Other;
    return false;
  }
  int result = -1;
  int error = 0;
  {
    // A shutdown of the socket ends the wait for the connect. The
    // registration ends before the socket may close.
    CancelToken::Registration watch;
    if (cancel_ != nullptr) watch = CancelToken::Watch(cancel_, [this, fd] { transport_.Shutdown(fd); });
    if (!CancelRequested()) {
      result = transport_.ConnectWithin(fd, parsed->NetworkOrder(), kControlPort, kConnectTimeoutMicroseconds);
      error = errno;
    }
  }
  if (CancelRequested()) {
    transport_.CloseSocket(fd);
    wasCancelled_ = true;
    lastConnectFailure_ = ConnectFailure::Cancelled;
    return false;
  }
  if (result != 0) {
    transport_.CloseSocket(fd);
    lastConnectFailure_ = FailureOf(error);
    return false;
  }
  // A link is connected once; should it be asked again, the old socket must
  // not leak.
  if (socket_ >= 0) transport_.CloseSocket(socket_);
  socket_ = fd;
  socketLimit_ = kNoSocketLimit;
  state_ = kStateConnected;
  return true;
}

bool DeviceLink::Exchange(DeviceMessage* message, size_t expected) {
  CheckNotWindowThread("DeviceLink::Exchange");
  if (message == nullptr || socket_ < 0) return false;
  // The reply area holds 300 bytes; a set whose length word claims more
  // payload than the buffer holds would send memory beyond the message.
  if (expected > kPayloadSize) return false;
  const size_t toSend = message->WireLength();
  if (toSend > kDeviceMessageSize) return false;

  if (CancelRequested()) {
    // Nothing was sent: the link stays as it was.
    wasCancelled_ = true;
    return false;
  }
  if (!CollectOwedReply()) return false;
  if (!DiscardPending()) return false;
  return Transact(message, toSend, expected);
}

bool DeviceLink::Transact(DeviceMessage* message, size_t toSend, size_t expected) {
  // Send phase: the whole request, however many pieces the socket takes.
  // A request is small and goes out at once; should the unit stop reading,
  // only a shutdown of the socket can end the wait for room, and a request
  // cut in half leaves nothing to carry on with.
  {
    CancelToken::Registration watch;
    if (cancel_ != nullptr) watch = CancelToken::Watch(cancel_, [this, fd = socket_] { transport_.Shutdown(fd); });
    const uint8_t* next = message->bytes;
    size_t remaining = toSend;
    while (remaining > 0) {
      ssize_t sent = transport_.Send(socket_, next, remaining);
      if (sent < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (CancelRequested()) return EndCancelled();
        if (ConnectionGone(error)) return ConnectionLost();
        if (!WouldBlock(error)) return false;
        sent = 0;
      }
      remaining -= static_cast<size_t>(sent);
      if (remaining > 0) {
        next += sent;
        int ready;
        do {
          ready = transport_.WaitWritable(socket_);
        } while (ready < 0 && errno == EINTR);
        if (CancelRequested()) return EndCancelled();
        if (ready < 0) return false;
      }
    }
  }

  // Receive phase: three waits at most, 2 s and then 0.1 s each; a wait
  // that finds data reads once.
  size_t received = 0;
  int pollsLeft = kPolls;
  auto wait = std::chrono::microseconds(kFirstWaitMicroseconds);
  while (received < expected) {
    // Each read may take up to 300 bytes, as the unit may send a reply in
    // one piece. They go through a scratch buffer so that only what fits
    // the reply area is copied: a unit that sends more than asked makes the
    // exchange fail but never writes past the end of the message.
    uint8_t scratch[kPayloadSize];
    const TimePoint until = std::chrono::steady_clock::now() + wait;
    bool cancelled = false;
    ssize_t got = ReceiveUntil(scratch, sizeof scratch, until, &cancelled);
    if (cancelled) {
      // The unit still owes the rest of this reply; the next exchange takes
      // it off the line, waiting no longer than this one would have.
      owedBytes_ = expected - received;
      owedUntil_ = until + std::chrono::microseconds(kLaterWaitMicroseconds) * (pollsLeft - 1);
      return false;
    }
    wait = std::chrono::microseconds(kLaterWaitMicroseconds);
    if (got < 0) {
      const int error = errno;
      if (ConnectionGone(error)) return ConnectionLost();
      if (!WouldBlock(error)) return false;
      got = 0;  // the wait ran out: nothing read in this pass
    } else if (got == 0) {
      return ConnectionLost();
    }
    const size_t count = static_cast<size_t>(got);
    const size_t room = received < kPayloadSize ? kPayloadSize - received : 0;
    std::memcpy(message->Payload() + received, scratch, count < room ? count : room);
    received += count;

    if (--pollsLeft == 0) break;
  }
  return received == expected;
}

ssize_t DeviceLink::ReceiveUntil(uint8_t* buffer, size_t length, TimePoint until, bool* cancelled) {
  *cancelled = false;
  for (;;) {
    if (CancelRequested()) {
      wasCancelled_ = true;
      *cancelled = true;
      return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    const auto slice = std::min<std::chrono::microseconds>(left, kWaitSlice);
    const ssize_t got = transport_.ReceiveWithin(
        socket_, buffer, length, slice.count() > 0 ? static_cast<long>(slice.count()) : 0, &socketLimit_);
    if (got < 0 && WouldBlock(errno) && left > kWaitSlice) continue;
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool DeviceLink::CollectOwedReply() {
  uint8_t scratch[kPayloadSize];
  while (owedBytes_ > 0) {
    if (std::chrono::steady_clock::now() >= owedUntil_) {
      // Later than any exchange waits: what still comes is dropped as
      // left-overs are.
      owedBytes_ = 0;
      break;
    }
    bool cancelled = false;
    const ssize_t got = ReceiveUntil(scratch, sizeof scratch, owedUntil_, &cancelled);
    if (cancelled) return false;
    if (got == 0) {
      owedBytes_ = 0;
      return ConnectionLost();
    }
    if (got < 0) {
      const int error = errno;
      if (WouldBlock(error)) continue;
      owedBytes_ = 0;
      return ConnectionGone(error) ? ConnectionLost() : false;
    }
    owedBytes_ -= std::min(owedBytes_, static_cast<size_t>(got));
  }
  return true;
}

// The channel has no framing: bytes a unit sent after an earlier reply (a
// late one, or more than was asked) would be taken as the start of the next
// answer. They are read and dropped without waiting.
bool DeviceLink::DiscardPending() {
  uint8_t scratch[4096];
  size_t discarded = 0;
  while (discarded < kMaxDiscardBytes) {
    const ssize_t got = transport_.ReceivePending(socket_, scratch, sizeof scratch);
    if (got > 0) {
      discarded += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return ConnectionLost();
    const int error = errno;
    if (error == EINTR) continue;
    if (WouldBlock(error)) return true;
    return ConnectionGone(error) ? ConnectionLost() : false;
  }
  // Still more: no answer could be told apart from what keeps coming.
  return false;
}

bool DeviceLink::ConnectionLost() {
  state_ = kStateClosedByUnit;
  return false;
}

bool DeviceLink::EndCancelled() {
  wasCancelled_ = true;
  if (state_ == kStateConnected) state_ = kStateClosedByUnit;
  Close();
  return false;
}

void DeviceLink::Close() {
  if (socket_ >= 0) {
    transport_.CloseSocket(socket_);
    socket_ = -1;
  }
}

}  // namespace corvane
