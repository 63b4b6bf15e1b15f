#pragma once
// Which addresses the exporter may probe: a target is a dotted IPv4 address
// and nothing else, and it must lie in one of the configured ranges.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::exporter {

// The address of "a.b.c.d" by the tool's one strict reader (ParseIpv4), host
// byte order. Everything else that resolvers or inet_aton would take
// ("10.1", "0x7f.1", "010.0.0.1", a host name) is refused, so the address
// probed is always the one the allow list was checked against.
std::optional<uint32_t> ParseTargetAddress(const std::string& text);

std::string AddressText(uint32_t address);

// "a.b.c.d/n" or a bare address (a range of one).
struct AddressRange {
  uint32_t network = 0;
  uint32_t mask = 0;
  bool Contains(uint32_t address) const { return (address & mask) == network; }
};
// False with the reason when the text is no range, or has host bits set
// ("10.20.3.7/24": probably a typing error, so it is not silently widened).
bool ParseAddressRange(const std::string& text, AddressRange* range, std::string* error);

}  // namespace corvane::exporter
