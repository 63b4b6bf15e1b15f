#include "exporter/TargetAddress.h"

namespace corvane::exporter {

std::optional<uint32_t> ParseTargetAddress(const std::string& text) {
  if (text.size() > 15) return std::nullopt;
  uint32_t address = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::string AddressText(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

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
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos ||
        (bits.size() == 2 && bits[0] == '0') || std::stoi(bits) > 32) {
      *error = "'" + text + "': the prefix length must be 0 to 32";
      return false;
    }
    prefix = std::stoi(bits);
  }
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
