/*
 * Converts between the unit's settings messages and plain values. The decoders read fixed byte
 * offsets of a reply, starting at offset 4. The encoders build set messages with DeviceMessage and
 * write addresses in network order. They refuse text that cannot be parsed or does not fit, and on
 * refusal the output message is left untouched. The time-zone and credential encoders also fill a
 * refusal text for the user.
 */
#include "settings/SettingsPayloads.h"

#include <cstring>

namespace corvane {

namespace {

std::string AddressText(const DeviceMessage& message, size_t offset) {
  uint32_t address;
  std::memcpy(&address, message.bytes + offset, 4);  // network order, as it came
  return Ipv4Address::FromNetworkOrder(address).ToText();
}

void PutAddress(DeviceMessage* message, size_t offset, Ipv4Address address) {
  const uint32_t wire = address.NetworkOrder();
  std::memcpy(message->bytes + offset, &wire, 4);
}

}  // namespace

// The four addresses sit at offsets 4, 8, 12 and 16, the same places MakeSetIpSettings writes
// them.
IpSettings DecodeIpSettings(const DeviceMessage& reply) {
  return {AddressText(reply, 4), AddressText(reply, 8), AddressText(reply, 12), AddressText(reply, 16)};
}

// The reply carries a status byte at offset 5, so the server starts at 6, while MakeSetTimeSync
// writes the server at 5.
SntpSettings DecodeSntpSettings(const DeviceMessage& reply) {
  SntpSettings s;
  s.enabled = reply.bytes[4] != 0;
  // Any status byte but 0 is a good last contact.
  s.lastSyncGood = reply.bytes[5] != 0;
  s.server = AddressText(reply, 6);
  return s;
}

int DecodeTimeZoneIndex(const DeviceMessage& reply) { return reply.bytes[4]; }

std::string DecodeClockText(const DeviceMessage& reply) { return FormatDateTime(DecodeDateTime(reply.bytes + 4)); }

// Empty text becomes a default-constructed address, so a blank field is sent rather than refused;
// any other text must parse.
std::optional<Ipv4Address> AddressForWire(const std::string& text) {
  if (text.empty()) return Ipv4Address();
  return ParseIpv4(text);
}

bool MakeSetIpSettings(const std::string& ipAddress, const std::string& subnetMask, const std::string& dns,
                       const std::string& gateway, DeviceMessage* message) {
  DeviceMessage m(kCmdSet, kSubIpSettings, kIpSettingsPayload);
  size_t offset = 4;
  // Stops at the first field that does not parse, and then *message keeps its old value.
  for (const std::string* text : {&ipAddress, &subnetMask, &dns, &gateway}) {
    const std::optional<Ipv4Address> address = AddressForWire(*text);
    if (!address) return false;
    PutAddress(&m, offset, *address);
    offset += 4;
  }
  *message = m;
  return true;
}

bool MakeSetTimeSync(bool enabled, const std::string& server, DeviceMessage* message) {
  const std::optional<Ipv4Address> address = AddressForWire(server);
  if (!address) return false;
  DeviceMessage m(kCmdSet, kSubSntp, kSntpPayload);
  m.bytes[4] = enabled ? 1 : 0;
  PutAddress(&m, 5, *address);
  *message = m;
  return true;
}

DeviceMessage MakeSetClock(const DateTimeRecord& now) {
  DeviceMessage m(kCmdSet, kSubClock, kClockPayload);
  EncodeDateTime(now, m.bytes + 4);
  return m;
}

// For "(GMT-05:00) Eastern", close is 10, the nine characters after the bracket give "GMT-05:00",
// "XXX" is appended, and the sign at position 3 flips to give "GMT+05:00XXX". Text without ')', or
// with ')' as its first character, is refused.
bool TimeZoneRuleText(const std::string& displayName, std::string* ruleText) {
  size_t close = displayName.find(')');
  if (close == std::string::npos || close == 0) return false;
  size_t n = close - 1;  // characters between the opening bracket and the closing one
  std::string rule = displayName.substr(1, n) + "XXX";
  // The unit counts offsets positive west of Greenwich, the display name east.
  if (rule.size() > 3) rule[3] = rule[3] == '-' ? '+' : '-';
  *ruleText = rule;
  return true;
}

bool MakeSetTimeZone(int index, const std::string& displayName, DeviceMessage* message, std::string* refusal) {
  if (index < 0 || index > 255) {
    // The unit keeps the position in one byte.
    *refusal = "The time zone \"" + displayName + "\" lies beyond the 256 places Corvane can store.";
    return false;
  }
  std::string rule;
  if (!TimeZoneRuleText(displayName, &rule)) {
    *refusal = "The time zone \"" + displayName +
               "\" does not begin with its offset from GMT in brackets, so Corvane cannot be given its rule.";
    return false;
  }
  // index, R, rule, L, name must fit the 80 bytes of the payload.
  if (2 + rule.size() + 1 + displayName.size() > kTimeZonePayload) {
    *refusal = "The name of the time zone \"" + displayName + "\" is too long to be sent to Corvane.";
    return false;
  }
  DeviceMessage m(kCmdSet, kSubTimeZone, kTimeZonePayload);
  // The layout is an index byte, a rule-length byte, the rule, a name-length byte, then the name.
  uint8_t* p = m.Payload();
  p[0] = static_cast<uint8_t>(index);
  p[1] = static_cast<uint8_t>(rule.size());
  std::memcpy(p + 2, rule.data(), rule.size());
  p[2 + rule.size()] = static_cast<uint8_t>(displayName.size());
  std::memcpy(p + 3 + rule.size(), displayName.data(), displayName.size());
  *message = m;
  return true;
}

bool MakeSetUserPassword(const std::string& userName, const std::string& password, DeviceMessage* message,
                         std::string* refusal) {
  // A size equal to kCredentialField is refused too, so each field keeps at least one zero byte
  // after its text; the password field starts at offset kCredentialField.
  if (userName.size() >= kCredentialField) {
    *refusal = "The user name is too long to be sent to Corvane: it may have at most 19 characters.";
    return false;
  }
  if (password.size() >= kCredentialField) {
    *refusal = "The password is too long to be sent to Corvane: it may have at most 19 characters.";
    return false;
  }
  DeviceMessage m(kCmdSet, kSubCredentials, kCredentialsPayload);  // payload cleared: terminators included
  std::memcpy(m.Payload(), userName.data(), userName.size());
  std::memcpy(m.Payload() + kCredentialField, password.data(), password.size());
  *message = m;
  return true;
}

}  // namespace corvane
