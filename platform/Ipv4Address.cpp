#include "platform/Ipv4Address.h"

#include <arpa/inet.h>

namespace corvane {

Ipv4Address Ipv4Address::FromNetworkOrder(uint32_t value) { return Ipv4Address(ntohl(value)); }

uint32_t Ipv4Address::NetworkOrder() const { return htonl(value_); }

std::string Ipv4Address::ToText() const {
  return std::to_string(value_ >> 24) + "." + std::to_string((value_ >> 16) & 255) + "." +
         std::to_string((value_ >> 8) & 255) + "." + std::to_string(value_ & 255);
}

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const size_t start = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    // A leading zero is octal to the system's reader: refused, not guessed.
    if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | number;
  }
  if (at != text.size()) return std::nullopt;
  return Ipv4Address::FromHostOrder(value);
}

bool IsContiguousMask(Ipv4Address mask) {
  const uint32_t inverted = ~mask.HostOrder();
  // The zeros at the end, inverted, are a run of ones from bit 0: adding one
  // to such a run leaves no bit in common with it.
  return (inverted & (inverted + 1)) == 0;
}

unsigned MaskPrefixLength(Ipv4Address mask) {
  unsigned bits = 0;
  for (uint32_t m = mask.HostOrder(); m & 0x80000000u; m <<= 1) ++bits;
  return bits;
}

}  // namespace corvane
