#pragma once
// The one reading of an IPv4 address that every front end and every layer
// uses: exactly four decimal numbers from 0 to 255 joined by dots, nothing
// else. The system's own readers also take "10.1", "0x0a.1.2.3", "3232235778"
// and read "010" as octal, so the same text could name one unit to our
// checks and another to the socket; here such text is simply not an address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Ipv4Address {
 public:
  constexpr Ipv4Address() = default;
  static constexpr Ipv4Address FromHostOrder(uint32_t value) { return Ipv4Address(value); }
  // From the four bytes as they stand on the wire, most significant first.
  static Ipv4Address FromNetworkOrder(uint32_t value);

  constexpr uint32_t HostOrder() const { return value_; }
  uint32_t NetworkOrder() const;
  // "192.168.1.2": the canonical text, the only one that goes to a socket,
  // a URL or the unit.
  std::string ToText() const;

  constexpr bool operator==(const Ipv4Address& other) const { return value_ == other.value_; }
  constexpr bool operator!=(const Ipv4Address& other) const { return value_ != other.value_; }

 private:
  constexpr explicit Ipv4Address(uint32_t value) : value_(value) {}
  uint32_t value_ = 0;
};

// The address, or nothing when the text is not exactly "A.B.C.D" with each
// part a decimal number from 0 to 255 without a sign, a blank or a leading
// zero ("0" itself is fine).
std::optional<Ipv4Address> ParseIpv4(std::string_view text);

// How to type an address, for messages that refuse one.
inline constexpr const char* kIpv4FormatHint =
    "Type four numbers from 0 to 255 separated by dots, without leading zeros, such as 192.168.1.2.";

// A subnet mask is a run of ones followed by zeros (255.255.255.0, also
// 0.0.0.0 and 255.255.255.255).
bool IsContiguousMask(Ipv4Address mask);
// Number of one bits of a contiguous mask.
unsigned MaskPrefixLength(Ipv4Address mask);

}  // namespace corvane
