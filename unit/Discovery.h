#pragma once
// Finding units on a network: which addresses of a range answer the version
// probe on the control port. Every probe is a non-blocking connect watched by
// poll, so an address that never answers (or whose listener's queue is full)
// costs its short connect limit and no more, and many are in flight at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Cancel.h"

namespace corvane {

// A /16: the largest site network a scan takes at once. Wider than that a
// scan would run for minutes and load the network; the user splits it.
inline constexpr size_t kMaxDiscoveryAddresses = 65536;
inline constexpr int kMinDiscoveryPrefix = 16;
// The networks around the PC's own addresses are proposed as /24s, at most
// this many addresses in all, so that a PC on many networks asks first.
inline constexpr size_t kMaxOwnNetworkScan = 1024;

// A range as typed: "A.B.C.D/N" (N from 16 to 32) or "A.B.C.D-A.B.C.E" (at
// most 65,536 addresses, the first not after the last). The addresses come
// back in order, in host byte order; a /N of fewer than 31 bits leaves out
// its network and broadcast addresses. False, with the reason, otherwise.
bool ParseAddressRange(const std::string& text, std::vector<uint32_t>* addresses, std::string* error);

// Several ranges, each text a range or a comma-separated list of them. An
// address in two ranges is scanned once; the addresses keep the order in
// which they were first named. Refused, with the reason, when any range is
// or when all of them together hold more than kMaxDiscoveryAddresses.
bool ParseAddressRanges(const std::vector<std::string>& texts, std::vector<uint32_t>* addresses, std::string* error);

// Strict dotted IPv4 text (see ParseIpv4) to an address in host byte order.
bool ParseDottedAddress(const std::string& text, uint32_t* hostOrder);

// Dotted text of an address in host byte order.
std::string DottedAddress(uint32_t hostOrder);

// What a scan of the PC's own networks covers: the /24 around each address
// given (host byte order), without its network and broadcast addresses,
// each /24 once, in the order given, never more than kMaxOwnNetworkScan in all.
std::vector<uint32_t> ScanAddressesAround(const std::vector<uint32_t>& ownAddresses);

// The ranges the Find dialog proposes: "A.B.C.0/24" around each address
// given (host byte order), each once, in the order given.
std::vector<std::string> ProposedRanges(const std::vector<uint32_t>& ownAddresses);

// Whether an interface leads to a network where units may be: up, not
// loopback or point-to-point, not a VPN tunnel (tun, tap, wg, ppp) and not a
// container or virtual machine bridge (docker, br-, virbr, veth, lxc). The
// user may still type those ranges.
bool IsUnitNetworkInterface(const std::string& name, unsigned flags);

// The IPv4 addresses (host byte order) of the PC's interfaces that pass
// IsUnitNetworkInterface.
std::vector<uint32_t> LocalIpv4Addresses();

struct DiscoveredUnit {
  std::string address;
  uint16_t version = 0;
  bool newer = false;  // newer than this tool: it would refuse to connect
};

class SocketTransport;

struct DiscoveryOptions {
  // Probes open at once; each is a socket, so the open-file limit is raised
  // to fit (within its hard limit) or the bound lowered to what it allows.
  size_t maxInFlight = 256;
  // The wait for a connect to be taken or refused starts short and grows
  // (to three times the slowest answer seen, at most connectMost) when the
  // network answers slowly. An address that gave no answer in that time is
  // tried once more at the end, so one lost SYN costs no unit.
  std::chrono::milliseconds connectFirst{300};
  std::chrono::milliseconds connectMost{1500};
  int retries = 1;
  // Once connected, the unit has as long for its version reply as the
  // connect dialog gives it, so every unit it can connect to is found.
  std::chrono::milliseconds replyWait{2000};
  // Connects started per second at most; 0: no cap.
  double rate = 0;
  uint16_t port = 6164;
  // Where the sockets come from (the command line's trace sees the probes);
  // the system's own when null.
  SocketTransport* transport = nullptr;
};

// Probes every address (host byte order) and returns those that answered
// with a version, in the order of the addresses. found (when given) hears of
// each unit as it answers, progress of each address done; both on the
// calling thread. A cancel ends the scan at once with what was found so far.
std::vector<DiscoveredUnit> DiscoverUnits(const std::vector<uint32_t>& addresses, const DiscoveryOptions& options,
                                          const CancelToken* cancel,
                                          const std::function<void(size_t done, size_t total)>& progress = {},
                                          const std::function<void(const DiscoveredUnit&)>& found = {});

}  // namespace corvane
