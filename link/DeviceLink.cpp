#include "link/DeviceLink.h"

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// The first wait gives the unit time to work; the later ones only collect the
// rest of a reply that is already on its way.
constexpr long kFirstWaitMicroseconds = 2000000;
constexpr long kLaterWaitMicroseconds = 100000;
constexpr int kPolls = 3;

bool WouldBlock(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

}  // namespace

DeviceLink::DeviceLink(SocketTransport& transport) : transport_(transport) {}

DeviceLink::~DeviceLink() { Close(); }

bool DeviceLink::Connect(const std::string& address) {
  // No name resolution: only dotted text is an address. The all-ones answer
  // also means "not an address", so nothing is ever sent to the broadcast
  // address by mistake.
  const uint32_t addr = InetAddr(address.c_str());
  if (addr == kInaddrNone) return false;

  const int fd = transport_.OpenStream();
  if (fd < 0) return false;
  if (transport_.ConnectTo(fd, addr, kControlPort) != 0) {
    transport_.CloseSocket(fd);
    return false;
  }
  // A link is connected once; should it be asked again, the old socket must
  // not leak.
  if (socket_ >= 0) transport_.CloseSocket(socket_);
  socket_ = fd;
  state_ = kStateConnected;
  return true;
}

bool DeviceLink::Exchange(DeviceMessage* message, size_t expected) {
  if (message == nullptr || socket_ < 0) return false;
  // The reply area holds 300 bytes; a set whose length word claims more
  // payload than the buffer holds would send memory beyond the message.
  if (expected > kPayloadSize) return false;
  const size_t toSend = message->WireLength();
  if (toSend > kDeviceMessageSize) return false;

  // Send phase: the whole request, however many pieces the socket takes.
  const uint8_t* next = message->bytes;
  size_t remaining = toSend;
  while (remaining > 0) {
    ssize_t sent = transport_.Send(socket_, next, remaining);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) continue;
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
      if (ready < 0) return false;
    }
  }

  // Receive phase: three waits at most, 2 s and then 0.1 s each.
  size_t received = 0;
  int pollsLeft = kPolls;
  long waitMicroseconds = kFirstWaitMicroseconds;
  while (received < expected) {
    int ready;
    do {
      ready = transport_.WaitReadable(socket_, waitMicroseconds);
    } while (ready < 0 && errno == EINTR);
    waitMicroseconds = kLaterWaitMicroseconds;
    if (ready < 0) return false;

    if (ready > 0) {
      // Each read may take up to 300 bytes, as the unit may send a reply in
      // one piece. They go through a scratch buffer so that only what fits
      // the reply area is copied: a unit that sends more than asked makes the
      // exchange fail but never writes past the end of the message.
      uint8_t scratch[kPayloadSize];
      ssize_t got;
      do {
        got = transport_.Receive(socket_, scratch, sizeof scratch);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        if (!WouldBlock(errno)) return false;
        got = 0;
      } else if (got == 0) {
        state_ = kStateClosedByUnit;
        return false;
      }
      const size_t count = static_cast<size_t>(got);
      const size_t room = received < kPayloadSize ? kPayloadSize - received : 0;
      std::memcpy(message->Payload() + received, scratch, count < room ? count : room);
      received += count;
    }

    if (--pollsLeft == 0) break;
  }
  return received == expected;
}

void DeviceLink::Close() {
  if (socket_ >= 0) {
    transport_.CloseSocket(socket_);
    socket_ = -1;
  }
}

}  // namespace corvane
