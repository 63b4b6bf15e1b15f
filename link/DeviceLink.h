#pragma once
// The control channel: one TCP connection to port 6164 of the unit that sends
// a request and collects exactly the number of reply bytes the caller expects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/DeviceMessage.h"
#include "platform/Cancel.h"
#include "platform/Sockets.h"

namespace corvane {

class DeviceLink {
 public:
  static constexpr uint32_t kStateNew = 0;
  static constexpr uint32_t kStateConnected = 2000;
  // The connection is gone: the unit closed or reset it, or a cancel ended
  // it (WasCancelled tells which).
  static constexpr uint32_t kStateClosedByUnit = 1000;
  static constexpr uint16_t kControlPort = 6164;

  // How long Connect waits for the unit to answer. A unit on the local
  // network answers within milliseconds; without a limit, an address where
  // nothing answers would hold the caller for the system's SYN retries,
  // about two minutes.
  static constexpr std::chrono::seconds kConnectTimeout{5};

  // Why the last Connect failed.
  enum class ConnectFailure {
    None,            // it did not fail (or none was made)
    InvalidAddress,  // the text is not a dotted IPv4 address; nothing was sent
    Refused,         // the address answered, but nothing listens on the port
    NoAnswer,        // nothing answered within kConnectTimeout, or the host is unreachable
    Cancelled,       // the cancel token was cancelled
    Other,           // anything else (no socket, no route, ...)
  };

  // transport: the socket operations; the real POSIX ones by default.
  explicit DeviceLink(SocketTransport& transport = PosixSockets());
  virtual ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // address: dotted IPv4 text exactly as typed; no name resolution. Waits at
  // most kConnectTimeout. Never on the window's thread.
  bool Connect(const std::string& address);
  // Sends the request and waits for exactly `expected` reply bytes (at most
  // 300), which then stand in the message from offset 4. Bytes left over on
  // the connection from an earlier reply are discarded first. Never on the
  // window's thread.
  bool Exchange(DeviceMessage* message, size_t expected);
  bool IsConnected() const { return state_ == kStateConnected; }
  // Closes the socket; the state stays as it is.
  void Close();

  uint32_t State() const { return state_; }

  // A Cancel of the token from any thread ends a Connect or Exchange that
  // waits at once: it fails and WasCancelled() turns true. A Connect's
  // socket is closed. An Exchange keeps the connection: a reply the unit
  // still owes is collected and dropped at the start of the next Exchange,
  // within the time the cancelled one would have waited, so it is never
  // taken for the next answer. Only a cancel that hits while the request is
  // half sent closes the link (state 1000). Null: no cancel. Set it between
  // calls, on the thread that makes them; the token must outlive its use.
  void SetCancelToken(const CancelToken* cancel) { cancel_ = cancel; }
  // True once a cancel ended a call, until the next Connect.
  bool WasCancelled() const { return wasCancelled_; }
  ConnectFailure LastConnectFailure() const { return lastConnectFailure_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  bool Transact(DeviceMessage* message, size_t toSend, size_t expected);
  bool DiscardPending();
  // Waits for data until `until`, in short slices so that a cancel is seen
  // at once: as ReceiveWithin; on a cancel 0 with *cancelled set.
  ssize_t ReceiveUntil(uint8_t* buffer, size_t length, TimePoint until, bool* cancelled);
  // Reads and drops the rest of a reply a cancel left owed; false when a
  // cancel or the connection's end cut that short.
  bool CollectOwedReply();
  // The connection turned out to be gone; always false.
  bool ConnectionLost();
  bool EndCancelled();
  bool CancelRequested() const { return cancel_ != nullptr && cancel_->Cancelled(); }

  SocketTransport& transport_;
  uint32_t state_ = kStateNew;
  int socket_ = -1;
  long socketLimit_ = kNoSocketLimit;  // the receive limit socket_ carries
  const CancelToken* cancel_ = nullptr;
  bool wasCancelled_ = false;
  ConnectFailure lastConnectFailure_ = ConnectFailure::None;
  size_t owedBytes_ = 0;  // of a reply whose wait a cancel cut short
  TimePoint owedUntil_{};
};

}  // namespace corvane
