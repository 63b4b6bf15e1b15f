#pragma once
// One request and, after the exchange, its reply: a 304-byte buffer holding
// command code, sub-code, a 16-bit little-endian payload length and a
// 300-byte payload area where the reply lands.

#include <cstddef>
#include <cstdint>

namespace corvane {

inline constexpr size_t kDeviceMessageSize = 304;
inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kPayloadSize = 300;

// Command codes.
inline constexpr uint8_t kCmdSet = 0x0A;
inline constexpr uint8_t kCmdQuery = 0x14;
inline constexpr uint8_t kCmdReset = 0x1E;

// Sub-codes: a query and the set of the same item share one.
inline constexpr uint8_t kSubIpSettings = 0x28;
inline constexpr uint8_t kSubSntp = 0x32;
inline constexpr uint8_t kSubTimeZone = 0x3C;
inline constexpr uint8_t kSubClock = 0x46;
inline constexpr uint8_t kSubCredentials = 0x50;
inline constexpr uint8_t kSubDescription = 0x5A;
inline constexpr uint8_t kSubVersion = 0x64;
inline constexpr uint8_t kSubMemory = 0x6E;
inline constexpr uint8_t kSubStartupTime = 0x78;
inline constexpr uint8_t kSubFreeStorage = 0x82;
inline constexpr uint8_t kSubUnmerged = 0x8C;
inline constexpr uint8_t kSubReset = 0x00;

// The unit takes a user name and a password of at most this many characters,
// at the log-on and in a change of them (kSubCredentials); every field and
// option that takes one is held to it.
inline constexpr size_t kCredentialLimit = 8;

struct DeviceMessage {
  // Sets the header and clears the payload area.
  DeviceMessage(uint8_t command, uint8_t subCode, uint16_t length);

  uint8_t Command() const { return bytes[0]; }
  uint8_t SubCode() const { return bytes[1]; }
  uint16_t Length() const;
  void SetLength(uint16_t length);

  // Bytes the request puts on the wire: 4 + N for a set, 2 for anything else.
  size_t WireLength() const;

  uint8_t* Payload() { return bytes + kHeaderSize; }
  const uint8_t* Payload() const { return bytes + kHeaderSize; }

  // Little-endian numbers at an offset of the whole message (the reply starts at 4).
  uint16_t U16At(size_t offset) const;
  uint32_t U32At(size_t offset) const;
  void PutU16At(size_t offset, uint16_t value);
  void PutU32At(size_t offset, uint32_t value);

  uint8_t bytes[kDeviceMessageSize];
};

static_assert(sizeof(DeviceMessage) == kDeviceMessageSize, "the message is exactly 304 bytes");

}  // namespace corvane
