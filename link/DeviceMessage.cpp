#include "link/DeviceMessage.h"

#include <cstring>

namespace corvane {

DeviceMessage::DeviceMessage(uint8_t command, uint8_t subCode, uint16_t length) {
  // A cleared payload keeps stale bytes of an earlier request out of a set.
  std::memset(bytes, 0, sizeof bytes);
  bytes[0] = command;
  bytes[1] = subCode;
  SetLength(length);
}

uint16_t DeviceMessage::Length() const { return U16At(2); }

void DeviceMessage::SetLength(uint16_t length) { PutU16At(2, length); }

size_t DeviceMessage::WireLength() const {
  return Command() == kCmdSet ? kHeaderSize + static_cast<size_t>(Length()) : 2;
}

// Accessors past the end of the buffer read 0 and write nothing rather than
// touching memory beyond the message.
uint16_t DeviceMessage::U16At(size_t offset) const {
  if (offset > kDeviceMessageSize - 2) return 0;
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t DeviceMessage::U32At(size_t offset) const {
  if (offset > kDeviceMessageSize - 4) return 0;
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void DeviceMessage::PutU16At(size_t offset, uint16_t value) {
  if (offset > kDeviceMessageSize - 2) return;
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void DeviceMessage::PutU32At(size_t offset, uint32_t value) {
  if (offset > kDeviceMessageSize - 4) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace corvane
