/*
 * Traces a unit's control connections and FTP exchanges as timestamped lines. TraceLog writes each
 * line under a mutex and flushes it, so lines from units worked on in parallel do not interleave.
 * TracingSockets wraps another SocketTransport and forwards every call to it, logging the peer,
 * the connect outcome, the bytes each way in hex, closes and receive timeouts. Per socket it keeps
 * the peer's address text and how far into the current outgoing request it is. That position is
 * reset when any receive ends the request and dropped on close. The bytes of a set-credentials
 * request's payload are masked, and errno is left as the wrapped call set it.
 */
#include "cli/Trace.h"

#include <cerrno>
#include <vector>

#include "link/DeviceMessage.h"
#include "settings/SettingsPayloads.h"
#include <cstdio>
#include <cstring>

namespace corvane::cli {

// Two lowercase hex digits per byte with spaces between, e.g. {0x0a, 0xff} gives "0a ff". Zero
// length gives an empty string.
std::string HexBytes(const void* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

TraceLog::TraceLog(std::ostream& out) : out_(out), start_(std::chrono::steady_clock::now()) {}

void TraceLog::Line(const std::string& unit, const std::string& channel, const std::string& text) {
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  // Signed, width 11, three decimals, e.g. "    +12.345 ms".
  std::snprintf(stamp, sizeof stamp, "%+11.3f ms", elapsed);
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << stamp << ' ' << unit << ' ' << channel << ' ' << text << '\n';
  out_.flush();
}

FtpTraceSink TraceLog::FtpSink() {
  return [this](const std::string& server, bool sent, const std::string& line) {
    // A hostile server's reply must not drive the terminal.
    std::string clean;
    // Control characters and DEL become '?'; bytes of 0x80 and above pass unchanged.
    for (unsigned char c : line) clean += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    Line(server, "ftp", std::string(sent ? "> " : "< ") + clean);
  };
}

TracingSockets::TracingSockets(TraceLog& log, SocketTransport& inner) : ForwardingSockets(inner), log_(log) {}

// Returns "?" for a socket whose connect was not traced.
std::string TracingSockets::Peer(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = peers_.find(fd);
  return it == peers_.end() ? "?" : it->second;
}

// A new connection also starts outgoing tracking at offset 0.
void TracingSockets::NotePeer(int fd, uint32_t addressNetworkOrder) {
  const std::string text = Ipv4Address::FromNetworkOrder(addressNetworkOrder).ToText();
  std::lock_guard<std::mutex> lock(mutex_);
  peers_[fd] = text;
  outgoing_[fd] = Outgoing{};
}

// The offset runs across Send calls until a receive ends the request, so a header split over
// several sends is still recognised. The first two bytes are kept as code and sub-code. Payload
// bytes are hidden only when the code and sub-code are the set-credentials pair.
std::string TracingSockets::Masked(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<bool> hidden(length, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Outgoing& at = outgoing_[fd];
    for (size_t i = 0; i < length; ++i, ++at.offset) {
      if (at.offset < 2) at.head[at.offset] = bytes[i];
      // Code, sub-code and length stay readable; the two text fields do not.
      hidden[i] = at.offset >= kHeaderSize && at.offset < kHeaderSize + kCredentialsPayload && at.head[0] == kCmdSet &&
                  at.head[1] == kSubCredentials;
    }
  }
  std::string text;
  const std::string all = HexBytes(data, length);
  for (size_t i = 0; i < length; ++i) {
    if (i) text += ' ';
    // Byte i's two digits start at i * 3 in HexBytes' output.
    text += hidden[i] ? std::string("**") : all.substr(i * 3, 2);
  }
  return text;
}

// Any receive ends the request, so the next Send starts at offset 0.
void TracingSockets::RequestEnded(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  outgoing_[fd] = Outgoing{};
}

void TracingSockets::Bytes(int fd, const char* direction, const void* data, ssize_t length) {
  // Errors and zero-length reads log no bytes.
  if (length <= 0) return;
  log_.Line(Peer(fd), "ctl", std::string(direction) + " " + HexBytes(data, static_cast<size_t>(length)));
}

namespace {

// The call, then what the trace notes of its result: errno stays the call's
// own, so tracing never changes what the caller sees.
template <typename Call, typename Note>
auto KeepingErrno(Call call, Note note) {
  const auto result = call();
  // errno is read right after the call and restored after the note, because logging may change it.
  const int error = errno;
  note(result, error);
  errno = error;
  return result;
}

std::string ConnectOutcome(int rc, int error) {
  return rc == 0 ? std::string("connected") : std::string("connect failed: ") + std::strerror(error);
}

}  // namespace

int TracingSockets::ConnectTo(int fd, uint32_t address, uint16_t port) {
  // Noted before connecting so the outcome line already carries the peer's address.
  NotePeer(fd, address);
  return KeepingErrno([&] { return inner_.ConnectTo(fd, address, port); },
                      [&](int rc, int error) { log_.Line(Peer(fd), "ctl", ConnectOutcome(rc, error)); });
}

int TracingSockets::ConnectWithin(int fd, uint32_t address, uint16_t port, long timeoutMicroseconds) {
  NotePeer(fd, address);
  return KeepingErrno([&] { return inner_.ConnectWithin(fd, address, port, timeoutMicroseconds); },
                      [&](int rc, int error) { log_.Line(Peer(fd), "ctl", ConnectOutcome(rc, error)); });
}

ssize_t TracingSockets::Send(int fd, const void* data, size_t length) {
  return KeepingErrno([&] { return inner_.Send(fd, data, length); },
                      [&](ssize_t n, int) {
                        // Only the bytes actually sent are logged and masked, so the masking
                        // offset advances by exactly what went out.
                        if (n > 0) log_.Line(Peer(fd), "ctl", "> " + Masked(fd, data, static_cast<size_t>(n)));
                      });
}

ssize_t TracingSockets::Receive(int fd, void* buffer, size_t length) {
  return KeepingErrno([&] { return inner_.Receive(fd, buffer, length); },
                      [&](ssize_t n, int) {
                        RequestEnded(fd);
                        Bytes(fd, "<", buffer, n);
                        if (n == 0) log_.Line(Peer(fd), "ctl", "closed by the unit");
                      });
}

ssize_t TracingSockets::ReceiveWithin(int fd, void* buffer, size_t length, long timeoutMicroseconds,
                                      long* socketLimit) {
  return KeepingErrno([&] { return inner_.ReceiveWithin(fd, buffer, length, timeoutMicroseconds, socketLimit); },
                      [&](ssize_t n, int error) {
                        RequestEnded(fd);
                        Bytes(fd, "<", buffer, n);
                        if (n == 0) log_.Line(Peer(fd), "ctl", "closed by the unit");
                        // The timeout is shown in milliseconds, e.g. 2500000 µs gives "2500 ms".
                        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
                          log_.Line(Peer(fd), "ctl",
                                    "no reply within " + std::to_string(timeoutMicroseconds / 1000) + " ms");
                      });
}

ssize_t TracingSockets::ReceivePending(int fd, void* buffer, size_t length) {
  return KeepingErrno([&] { return inner_.ReceivePending(fd, buffer, length); },
                      [&](ssize_t n, int) {
                        RequestEnded(fd);
                        // These replies are labelled as late and dropped.
                        Bytes(fd, "< (late, dropped)", buffer, n);
                      });
}

// The socket's state is erased after closing, so a reused descriptor starts without an old peer or
// offset.
void TracingSockets::CloseSocket(int fd) {
  inner_.CloseSocket(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.erase(fd);
  outgoing_.erase(fd);
}

}  // namespace corvane::cli
