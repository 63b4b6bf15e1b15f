#pragma once
// The unit's control-channel server: accepts connections on the unit's
// address, cuts the byte stream into requests, lets UnitState answer them and
// misbehaves on purpose when the fault switches say so.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "unitsim/UnitState.h"

namespace unitsim {

// A request named by code and sub-code, e.g. 0x14:0x64.
struct RequestSelector {
  uint8_t code = 0;
  uint8_t sub = 0;
  bool Matches(const std::vector<uint8_t>& request) const {
    return request.size() >= 2 && request[0] == code && request[1] == sub;
  }
};

// "0x14:0x64" (hex with 0x, or decimal); false when it is not two bytes.
bool ParseSelector(const std::string& text, RequestSelector* selector);

struct FaultOptions {
  // The reply faults apply to these requests only; empty means every request.
  std::vector<RequestSelector> faultOn;
  int replyDelayMs = 0;
  int splitPieces = 1;
  int splitGapMs = 50;
  int extraBytes = 0;
  int missingBytes = 0;
  bool noReply = false;
  // Drop the connection without replying when one of these arrives.
  std::vector<RequestSelector> closeOn;
};

// Connections served at once. When all are taken, a new client takes the
// place of a bare connection, else of the connection idle the longest, so
// idle neighbours can never lock the unit away; one peer address holds at
// most three quarters of the places, so others always find some.
inline constexpr size_t kMaxControlConnections = 32;
inline constexpr size_t kMaxControlConnectionsPerPeer = kMaxControlConnections * 3 / 4;
inline constexpr int kDefaultIdleTimeoutMs = 30000;

struct ControlServerOptions {
  std::string address;   // loopback address to bind
  uint16_t port = 6164;  // 0 picks a free port (tests)
  FaultOptions faults;
  std::string stateFile;  // written after every request; empty: none
  std::string logFile;    // one line of hex bytes per request; empty: none
  // A connection that sends nothing for this long is closed; 0: never.
  int idleTimeoutMs = kDefaultIdleTimeoutMs;
};

// What goes on the wire for a reply once the faults are applied: the pieces in
// order (empty when nothing is sent) and the pause before each.
struct ReplyPlan {
  std::vector<std::vector<uint8_t>> pieces;
  int firstDelayMs = 0;
  int gapMs = 0;
};
ReplyPlan PlanReply(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply, const FaultOptions& faults);

// "14 64": the request as the log file records it.
std::string HexLine(const std::vector<uint8_t>& bytes);

class ControlServer {
 public:
  ControlServer(ControlServerOptions options, UnitState& state);
  ~ControlServer();  // stops and joins every connection
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds and listens; false (with errno) when the address cannot be had.
  bool Listen();
  uint16_t Port() const;  // the bound port
  // Serves until Stop(); each connection on a thread of its own. Destroy the
  // server only after Run() has returned. Out of descriptors or threads, it
  // pauses before accepting again instead of spinning on a failing accept.
  void Run();
  // Safe from any thread; Run() returns soon after.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace unitsim
