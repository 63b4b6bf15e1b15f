#pragma once
// Finding units on a network: which addresses of a range answer the version
// probe on the control port. Every probe is a non-blocking connect watched by
// poll, so an address that never answers (or whose listener's queue is full)
// costs its time limit and no more, and many are in flight at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Cancel.h"

namespace corvane {

inline constexpr size_t kMaxDiscoveryAddresses = 1024;
inline constexpr int kMinDiscoveryPrefix = 22;  // a /22 holds 1024 addresses

// A range as typed: "A.B.C.D/N" (N from 22 to 32) or "A.B.C.D-A.B.C.E" (at
// most 1024 addresses, the first not after the last). The addresses come
// back in order, in host byte order; a /N of fewer than 32 bits leaves out
// its network and broadcast addresses. False, with the reason, otherwise.
bool ParseAddressRange(const std::string& text, std::vector<uint32_t>* addresses, std::string* error);

// Strict dotted IPv4 text (see ParseIpv4) to an address in host byte order.
bool ParseDottedAddress(const std::string& text, uint32_t* hostOrder);

// Dotted text of an address in host byte order.
std::string DottedAddress(uint32_t hostOrder);

// What a scan of the PC's own networks covers: the /24 around each address
// given (host byte order), without its network and broadcast addresses,
// each /24 once, in the order given, never more than 1024 addresses in all.
std::vector<uint32_t> ScanAddressesAround(const std::vector<uint32_t>& ownAddresses);

// The IPv4 addresses of the PC's interfaces that are up (host byte order).
std::vector<uint32_t> LocalIpv4Addresses();

struct DiscoveredUnit {
  std::string address;
  uint16_t version = 0;
  bool newer = false;  // newer than this tool: it would refuse to connect
};

struct DiscoveryOptions {
  size_t maxInFlight = 64;
  std::chrono::milliseconds perAddress{1000};  // connect, probe and reply together
  uint16_t port = 6164;
};

// Probes every address (host byte order) and returns those that answered
// with a version, in the order of the addresses. progress (when given) hears
// how many addresses are done after each one, on the calling thread. A
// cancel ends the scan at once with what was found so far.
std::vector<DiscoveredUnit> DiscoverUnits(const std::vector<uint32_t>& addresses, const DiscoveryOptions& options,
                                          const CancelToken* cancel,
                                          const std::function<void(size_t done, size_t total)>& progress = {});

}  // namespace corvane
