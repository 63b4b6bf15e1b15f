/*
 * Asks the unit on a DeviceLink for five status items and turns each reply into the text the About
 * box shows, while keeping the raw unsigned figures beside it. One DeviceMessage is reused for all
 * five exchanges, and each reply is read from just past the header. The first failed exchange
 * returns whatever was gathered so far, with complete still false. The formatting helpers can also
 * be called on their own, and they print every 32-bit figure signed.
 */
#include "about/UnitStatus.h"

#include <cstdio>
#include <cstring>

#include "link/DeviceLink.h"
#include "link/DeviceMessage.h"

namespace corvane {

namespace {

// The unit sends two's-complement figures; they are shown as such.
int32_t Signed(uint32_t value) {
  int32_t out;
  // Copies the bits rather than converting the value, so 0xFFFFFFFF becomes -1 and 0x80000000
  // becomes INT32_MIN.
  std::memcpy(&out, &value, sizeof out);
  return out;
}

}  // namespace

std::string DescriptionText(const uint8_t* reply, size_t length) {
  // A unit that fills all 300 bytes sends no NUL at all: stop at the end of
  // the reply, not at whatever follows it in memory.
  const void* nul = std::memchr(reply, 0, length);
  // The length is the offset of the first NUL, or the whole reply when there is none; a NUL at
  // byte 5 gives five characters.
  const size_t size = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - reply) : length;
  return std::string(reinterpret_cast<const char*>(reply), size);
}

std::string FormatMemory(int32_t total, int32_t heap) {
  char text[64];
  // The longest possible text, with both figures at INT32_MIN, is 49 characters, so the 64-byte
  // buffer holds it.
  std::snprintf(text, sizeof text, "Total:  %d Bytes\nHeap: %d Bytes", static_cast<int>(total), static_cast<int>(heap));
  return text;
}

std::string FormatStartupTime(const std::array<uint16_t, 8>& record) {
  char text[64];
  // Prints words 1, 3 and 0 as month/day/year, so the year comes last; %02d only pads, so a
  // four-digit year keeps all its digits.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", record[1], record[3], record[0], record[4],
                record[5], record[6]);
  return text;
}

std::string FormatFreeStorage(int32_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%d Bytes", static_cast<int>(bytes));
  return text;
}

std::string FormatUnmergedFiles(const std::array<int32_t, 6>& counts) {
  // Six figures of INT32_MIN give 117 characters, which fits in 160.
  char text[160];
  std::snprintf(text, sizeof text, "Elog: %d\nTrend: %d\nEvent: %d\nWaveform: %d\nTSEvent: %d\nAlarm: %d",
                static_cast<int>(counts[0]), static_cast<int>(counts[1]), static_cast<int>(counts[2]),
                static_cast<int>(counts[3]), static_cast<int>(counts[4]), static_cast<int>(counts[5]));
  return text;
}

UnitStatus QueryUnitStatus(DeviceLink* link) {
  UnitStatus status;
  // Nothing is sent here, and the caller gets empty texts.
  if (link == nullptr || !link->IsConnected()) return status;

  // One message for all five: the header stays, each reply overwrites the
  // payload area.
  DeviceMessage message(kCmdQuery, kSubDescription, 0);
  // A failure on this first exchange leaves every field at its default.
  if (!link->Exchange(&message, kDescriptionReplyBytes)) return status;
  status.description = DescriptionText(message.Payload(), kDescriptionReplyBytes);

  // Only byte 1 is rewritten to pick the next query; the rest of the header stays as the
  // constructor built it.
  message.bytes[1] = kSubMemory;
  if (!link->Exchange(&message, kMemoryReplyBytes)) return status;
  status.memoryTotalBytes = message.U32At(kHeaderSize);
  status.memoryHeapBytes = message.U32At(kHeaderSize + 4);
  status.memory = FormatMemory(Signed(status.memoryTotalBytes), Signed(status.memoryHeapBytes));

  message.bytes[1] = kSubStartupTime;
  if (!link->Exchange(&message, kStartupTimeReplyBytes)) return status;
  std::array<uint16_t, 8> record{};
  // Eight 16-bit words follow the header back to back, taking offsets 0 to 14 of the 16-byte
  // reply.
  for (size_t i = 0; i < record.size(); ++i) record[i] = message.U16At(kHeaderSize + 2 * i);
  status.startupTime = FormatStartupTime(record);
  // The same payload is also decoded into a date-time record, separately from the words used for
  // the text.
  status.startupRecord = DecodeDateTime(message.Payload());

  message.bytes[1] = kSubFreeStorage;
  if (!link->Exchange(&message, kFreeStorageReplyBytes)) return status;
  status.freeStorageBytes = message.U32At(kHeaderSize);
  status.freeStorage = FormatFreeStorage(Signed(status.freeStorageBytes));

  message.bytes[1] = kSubUnmerged;
  if (!link->Exchange(&message, kUnmergedReplyBytes)) return status;
  std::array<int32_t, 6> counts{};
  for (size_t i = 0; i < counts.size(); ++i) {
    // Six 32-bit counts at steps of 4 bytes take offsets 0 to 20, which fills the 24-byte reply.
    status.unmergedCounts[i] = message.U32At(kHeaderSize + 4 * i);
    counts[i] = Signed(status.unmergedCounts[i]);
  }
  status.unmergedFiles = FormatUnmergedFiles(counts);

  // This line is reached only once all five exchanges have succeeded.
  status.complete = true;
  return status;
}

}  // namespace corvane
