#include "settings/UnitClock.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar;
// no library call, so the PC's own zone never enters.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<int32_t> ZoneOffsetSeconds(const std::string& name) {
  if (name.size() < 5 || name[0] != '(') return std::nullopt;
  const std::string prefix = name.substr(1, 3);
  if (prefix != "GMT" && prefix != "UTC") return std::nullopt;
  if (name[4] == ')') return 0;
  // "(GMT+hh:mm)": exactly two digits each, as every entry of the list has.
  if (name.size() < 11 || (name[4] != '+' && name[4] != '-') || !IsDigit(name[5]) || !IsDigit(name[6]) ||
      name[7] != ':' || !IsDigit(name[8]) || !IsDigit(name[9]) || name[10] != ')')
    return std::nullopt;
  const int hours = (name[5] - '0') * 10 + (name[6] - '0');
  const int minutes = (name[8] - '0') * 10 + (name[9] - '0');
  if (hours > 14 || minutes > 59) return std::nullopt;
  const int32_t seconds = hours * 3600 + minutes * 60;
  return name[4] == '-' ? -seconds : seconds;
}

std::optional<int64_t> UnitTimeToUtcMilliseconds(const DateTimeRecord& r, const std::string& zoneDisplayName) {
  const std::optional<int32_t> offset = ZoneOffsetSeconds(zoneDisplayName);
  if (!offset) return std::nullopt;
  if (r.wMonth < 1 || r.wMonth > 12 || r.wDay < 1 || r.wDay > DaysInMonth(r.wYear, r.wMonth) || r.wHour > 23 ||
      r.wMinute > 59 || r.wSecond > 59 || r.wMilliseconds > 999)
    return std::nullopt;
  const int64_t wallSeconds =
      DaysFromCivil(r.wYear, r.wMonth, r.wDay) * 86400 + r.wHour * 3600 + r.wMinute * 60 + r.wSecond;
  // Wall time in a zone east of UTC is ahead of UTC: take the offset off.
  return (wallSeconds - *offset) * 1000 + r.wMilliseconds;
}

std::optional<std::string> UnitTimeIso8601(const DateTimeRecord& r, const std::string& zoneDisplayName) {
  // Checked with a zone of offset zero: the record's own validity, whatever the name.
  if (!UnitTimeToUtcMilliseconds(r, "(GMT)")) return std::nullopt;
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(r.wYear),
                static_cast<unsigned>(r.wMonth), static_cast<unsigned>(r.wDay), static_cast<unsigned>(r.wHour),
                static_cast<unsigned>(r.wMinute), static_cast<unsigned>(r.wSecond));
  std::string iso = text;
  if (const std::optional<int32_t> offset = ZoneOffsetSeconds(zoneDisplayName)) {
    const int32_t magnitude = std::abs(*offset);
    std::snprintf(text, sizeof text, "%c%02d:%02d", *offset < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                  static_cast<int>(magnitude % 3600 / 60));
    iso += text;
  }
  return iso;
}

}  // namespace corvane
