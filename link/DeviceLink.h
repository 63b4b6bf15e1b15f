#pragma once
// The control channel: one TCP connection to port 6164 of the unit that sends
// a request and collects exactly the number of reply bytes the caller expects.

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
  static constexpr uint32_t kStateClosedByUnit = 1000;
  static constexpr uint16_t kControlPort = 6164;
  static constexpr int kConnectTimeoutSeconds = 5;
  enum class ConnectFailure { None, InvalidAddress, Refused, NoAnswer, Cancelled, Other };

  // transport: the socket operations; the real POSIX ones by default.
  explicit DeviceLink(SocketTransport& transport = PosixSockets());
  virtual ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // address: dotted IPv4 text exactly as typed; no name resolution.
  bool Connect(const std::string& address);
  // Sends the request and waits for exactly `expected` reply bytes (at most
  // 300), which then stand in the message from offset 4.
  bool Exchange(DeviceMessage* message, size_t expected);
  bool IsConnected() const { return state_ == kStateConnected; }
  // Closes the socket; the state stays as it is.
  void Close();

  uint32_t State() const { return state_; }
  void SetCancelToken(const CancelToken* cancel) { cancel_ = cancel; }
  ConnectFailure LastConnectFailure() const { return connectFailure_; }

 private:
  SocketTransport& transport_;
  uint32_t state_ = kStateNew;
  int socket_ = -1;
  const CancelToken* cancel_ = nullptr;
  ConnectFailure connectFailure_ = ConnectFailure::None;
};

}  // namespace corvane
