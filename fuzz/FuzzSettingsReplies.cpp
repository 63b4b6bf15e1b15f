// Replies of the settings exchange and payloads built from any texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "settings/SettingsPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::DeviceMessage reply(0x14, 0x28, 0);
  // Copies at most kPayloadSize bytes, so longer input is cut off and shorter input fills only the
  // front of the payload.
  std::memcpy(reply.Payload(), data, size < corvane::kPayloadSize ? size : corvane::kPayloadSize);
  // These decode results are dropped; only the clock text has a checked bound.
  corvane::DecodeIpSettings(reply);
  corvane::DecodeSntpSettings(reply);
  corvane::DecodeTimeZoneIndex(reply);
  if (corvane::DecodeClockText(reply).size() > 40) __builtin_trap();

  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = size / 2;
  corvane::DeviceMessage out(0, 0, 0);
  std::string refusal;
  // size % 300 gives a zone index of 0 to 299 (size 305 gives 5); any request built must be 84
  // bytes on the wire.
  if (corvane::MakeSetTimeZone(size % 300, text, &out, &refusal) && out.WireLength() != 84) __builtin_trap();
  // The text splits at half its size: with size 7, cut is 3, so the first 3 bytes are the user and
  // the other 4 the password.
  if (corvane::MakeSetUserPassword(text.substr(0, cut), text.substr(cut), &out, &refusal) && out.WireLength() != 44)
    __builtin_trap();
  // A text is sent only when it is an address, and then as that address.
  const std::optional<corvane::Ipv4Address> parsed = corvane::AddressForWire(text);
  const bool both = parsed && corvane::AddressForWire(text.substr(cut));
  // Must succeed exactly when the whole text and its second half both parse as addresses.
  if (corvane::MakeSetIpSettings(text, text.substr(cut), "", text, &out) != both) __builtin_trap();
  if (corvane::MakeSetTimeSync((size & 1) != 0, text, &out) != parsed.has_value()) __builtin_trap();
  // An accepted address must print back as the very text given.
  if (parsed && !text.empty() && parsed->ToText() != text) __builtin_trap();
  return 0;
}
