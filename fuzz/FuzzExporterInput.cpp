// What reaches corvane_exporter from outside: the target of a probe (any
// HTTP client), the configuration file, and the unit's description, which
// becomes a label value. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exporter/Config.h"
#include "exporter/Exposition.h"
#include "exporter/TargetAddress.h"

namespace {

// Valid UTF-8 with no raw line break, and every quote escaped.
bool CleanLabelValue(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      ++i;
      continue;
    }
    if (c == '"') return false;
    if (c >= 0x80) {
      size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
      if (n == 0 || i + n >= text.size()) return false;
      for (size_t k = 1; k <= n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::exporter;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      ExporterConfig config;
      std::string error;
      if (!ParseConfig(text, "/nonexistent-corvane-fuzz", &config, &error) && error.empty()) __builtin_trap();
      break;
    }
    case 1:
      // A target is taken only in its one plain spelling.
      if (const auto address = ParseTargetAddress(text); address && AddressText(*address) != text) __builtin_trap();
      break;
    case 2:
      if (!CleanLabelValue(EscapeLabelValue(text))) __builtin_trap();
      break;
    default: {
      AddressRange range;
      std::string error;
      if (ParseAddressRange(text, &range, &error) && (range.network & ~range.mask) != 0) __builtin_trap();
      break;
    }
  }
  return 0;
}
