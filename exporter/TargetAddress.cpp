/*
 * Turns dotted IPv4 text into host-order numbers and back, and reads allow-list ranges into a
 * network and mask for AddressRange::Contains.
 */
#include "exporter/TargetAddress.h"

#include "platform/Ipv4Address.h"

namespace corvane::exporter {

std::optional<uint32_t> ParseTargetAddress(const std::string& text) {
  const std::optional<Ipv4Address> address = ParseIpv4(text);
  if (!address) return std::nullopt;
  return address->HostOrder();
}

std::string AddressText(uint32_t address) { return Ipv4Address::FromHostOrder(address).ToText(); }

bool ParseAddressRange(const std::string& text, AddressRange* range, std::string* error) {
  const size_t slash = text.find('/');
  const std::optional<uint32_t> address = ParseTargetAddress(text.substr(0, slash));
  if (!address) {
    *error = "'" + text + "' is no dotted IPv4 address or address/prefix range";
    return false;
  }
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // A two-digit prefix may not start with 0, so /07 is refused, and the two-digit limit keeps
    // stoi from overflowing.
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos ||
        (bits.size() == 2 && bits[0] == '0') || std::stoi(bits) > 32) {
      *error = "'" + text + "': the prefix length must be 0 to 32";
      return false;
    }
    prefix = std::stoi(bits);
  }
  // Prefix 0 is set apart because shifting a 32-bit value by 32 is undefined; /24 gives mask
  // 0xFFFFFF00.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  if ((*address & ~mask) != 0) {
    *error = "'" + text + "' has bits set after its prefix; did you mean " + AddressText(*address & mask) + "/" +
             std::to_string(prefix) + "?";
    return false;
  }
  range->network = *address;
  range->mask = mask;
  return true;
}

}  // namespace corvane::exporter
