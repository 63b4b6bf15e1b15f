#pragma once
// The unit's status for the About box: five queries on the control channel,
// each reply turned into the text the box shows. No window here; the dialog
// only puts the texts into its labels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/DateTime.h"

namespace corvane {

class DeviceLink;

// Reply lengths of the five status queries, in the order they are sent.
inline constexpr size_t kDescriptionReplyBytes = 300;
inline constexpr size_t kMemoryReplyBytes = 8;
inline constexpr size_t kStartupTimeReplyBytes = 16;
inline constexpr size_t kFreeStorageReplyBytes = 4;
inline constexpr size_t kUnmergedReplyBytes = 24;

struct UnitStatus {
  // True only when all five replies arrived; the texts are then all filled.
  // On a failure the texts made before it stay, but nothing should show them.
  bool complete = false;
  std::string description;    // the unit's own text, up to its first NUL
  std::string memory;         // "Total:  %d Bytes\nHeap: %d Bytes"
  std::string startupTime;    // month/day/year hour:minute:second
  std::string freeStorage;    // "%d Bytes"
  std::string unmergedFiles;  // six lines, Elog to Alarm
  // The figures as the unit meant them: unsigned 32-bit, for whatever hands
  // them on as data (JSON, metrics); a figure of 2^31 or more is no negative
  // amount. The texts above print them signed 32-bit, the way the unit
  // defines the reply the box shows.
  uint32_t memoryTotalBytes = 0;
  uint32_t memoryHeapBytes = 0;
  DateTimeRecord startupRecord;  // wall time in the unit's own time zone
  uint32_t freeStorageBytes = 0;
  std::array<uint32_t, 6> unmergedCounts{};  // Elog, Trend, Event, Waveform, TSEvent, Alarm
};

// Asks the unit on the link for its status, stopping at the first failed
// exchange. Null or not connected: nothing is sent and the result is
// incomplete. Shows no message and never closes the link.
UnitStatus QueryUnitStatus(DeviceLink* link);

// The formatting, one reply at a time. Every 32-bit figure is printed signed,
// as the unit's counters always have been.

// The bytes up to the first NUL, never more than `length` of them.
std::string DescriptionText(const uint8_t* reply, size_t length);
std::string FormatMemory(int32_t total, int32_t heap);
// Words of the date-time record: year, month, day of week, day, hour,
// minute, second, milliseconds. Day of week and milliseconds are not shown.
std::string FormatStartupTime(const std::array<uint16_t, 8>& record);
std::string FormatFreeStorage(int32_t bytes);
// Counts in the order Elog, Trend, Event, Waveform, TSEvent, Alarm.
std::string FormatUnmergedFiles(const std::array<int32_t, 6>& counts);

}  // namespace corvane
