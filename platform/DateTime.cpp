/*
 * Converts the unit's 16-byte date record to and from DateTimeRecord, formats it as text, and
 * fills one from the PC's clock.
 */
#include "platform/DateTime.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace corvane {

namespace {
// Low byte first: bytes 0x34 0x12 read as 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

// Eight fields at offsets 0 to 14 in struct order; the buffer must hold kDateTimeRecordSize bytes.
DateTimeRecord DecodeDateTime(const uint8_t* b) {
  DateTimeRecord r;
  r.wYear = U16(b + 0);
  r.wMonth = U16(b + 2);
  r.wDayOfWeek = U16(b + 4);
  r.wDay = U16(b + 6);
  r.wHour = U16(b + 8);
  r.wMinute = U16(b + 10);
  r.wSecond = U16(b + 12);
  r.wMilliseconds = U16(b + 14);
  return r;
}

void EncodeDateTime(const DateTimeRecord& r, uint8_t* b) {
  PutU16(b + 0, r.wYear);
  PutU16(b + 2, r.wMonth);
  PutU16(b + 4, r.wDayOfWeek);
  PutU16(b + 6, r.wDay);
  PutU16(b + 8, r.wHour);
  PutU16(b + 10, r.wMinute);
  PutU16(b + 12, r.wSecond);
  PutU16(b + 14, r.wMilliseconds);
}

std::string FormatDateTime(const DateTimeRecord& r) {
  // Six fields of at most 5 digits each plus separators: 40 bytes is plenty.
  char text[48];
  // %02d only pads, so month 3 prints as 03 while a four-digit year prints whole.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", r.wMonth, r.wDay, r.wYear, r.wHour, r.wMinute,
                r.wSecond);
  return text;
}

DateTimeRecord SystemClock::GetLocalTime() const {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  DateTimeRecord r;
  // struct tm counts years from 1900 and months from 0, hence the offsets; milliseconds come from
  // the microseconds of the same gettimeofday reading.
  r.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  r.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  r.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  r.wDay = static_cast<uint16_t>(local.tm_mday);
  r.wHour = static_cast<uint16_t>(local.tm_hour);
  r.wMinute = static_cast<uint16_t>(local.tm_min);
  r.wSecond = static_cast<uint16_t>(local.tm_sec);
  r.wMilliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
  return r;
}

}  // namespace corvane
