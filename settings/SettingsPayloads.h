#pragma once
// Requests and replies of the settings exchange: the payloads of the five set
// requests and the decoding of the four get replies.

#include <cstdint>
#include <optional>
#include <string>

#include "link/DeviceMessage.h"
#include "platform/DateTime.h"
#include "platform/Ipv4Address.h"

namespace corvane {

// Reply sizes of the get requests.
inline constexpr size_t kIpSettingsReply = 16;
inline constexpr size_t kSntpReply = 6;
inline constexpr size_t kTimeZoneReply = 1;
inline constexpr size_t kClockReply = 16;
inline constexpr size_t kAckReply = 1;

// Payload lengths of the set requests.
inline constexpr uint16_t kIpSettingsPayload = 16;
inline constexpr uint16_t kSntpPayload = 5;
inline constexpr uint16_t kTimeZonePayload = 80;
inline constexpr uint16_t kClockPayload = 16;
inline constexpr uint16_t kCredentialsPayload = 40;
inline constexpr size_t kCredentialField = 20;  // 19 characters and a NUL

struct IpSettings {
  std::string ipAddress, subnetMask, dns, gateway;
};
struct SntpSettings {
  bool enabled = false;
  bool lastSyncGood = false;  // the unit's last contact with the server succeeded
  std::string server;
};

// Decoders of replies that stand in the message from offset 4.
IpSettings DecodeIpSettings(const DeviceMessage& reply);
SntpSettings DecodeSntpSettings(const DeviceMessage& reply);
int DecodeTimeZoneIndex(const DeviceMessage& reply);
std::string DecodeClockText(const DeviceMessage& reply);

// An address field's value on the wire: the address the text names, and
// 0.0.0.0 for a field left blank; nothing when the text is no address.
std::optional<Ipv4Address> AddressForWire(const std::string& text);

// Set requests. Each returns a message ready for the exchange. The two with
// addresses refuse a text that is no address (false, the message unchanged)
// rather than send some other address in its place.
bool MakeSetIpSettings(const std::string& ipAddress, const std::string& subnetMask, const std::string& dns,
                       const std::string& gateway, DeviceMessage* message);
bool MakeSetTimeSync(bool enabled, const std::string& server, DeviceMessage* message);
DeviceMessage MakeSetClock(const DateTimeRecord& now);

// The rule text the unit gets for a display name that starts with a bracketed
// offset: "(GMT-05:00) ..." gives "GMT+05:00XXX", "(GMT) ..." gives "GMT-XX".
// False when the name has no closing bracket.
bool TimeZoneRuleText(const std::string& displayName, std::string* ruleText);

// These two refuse what cannot be sent faithfully (no closing bracket, a
// name too long for the 80-byte payload, a user name or password of more
// than 19 characters): false, with the reason in *refusal for the user.
bool MakeSetTimeZone(int index, const std::string& displayName, DeviceMessage* message, std::string* refusal);
bool MakeSetUserPassword(const std::string& userName, const std::string& password, DeviceMessage* message,
                         std::string* refusal);

}  // namespace corvane
