#pragma once
// The 16-byte date and time record the unit speaks (eight little-endian
// 16-bit numbers), and the clock the tool reads the PC's local time from.

#include <cstdint>
#include <string>

namespace corvane {

struct DateTimeRecord {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

inline bool operator==(const DateTimeRecord& a, const DateTimeRecord& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}
inline bool operator!=(const DateTimeRecord& a, const DateTimeRecord& b) { return !(a == b); }

inline constexpr size_t kDateTimeRecordSize = 16;

// Reads/writes the record as it stands on the wire (16 bytes).
DateTimeRecord DecodeDateTime(const uint8_t* bytes);
void EncodeDateTime(const DateTimeRecord& record, uint8_t* bytes);

// "%02d/%02d/%02d %02d:%02d:%02d" with month, day, year, hour, minute, second.
std::string FormatDateTime(const DateTimeRecord& record);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTimeRecord GetLocalTime() const = 0;
};

// The PC's own local time.
class SystemClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override;
};

}  // namespace corvane
