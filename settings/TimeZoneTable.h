#pragma once
// The time zones the program seeds its registry store with on first use.

#include <string>
#include <vector>

namespace corvane {

struct TimeZoneEntry {
  std::string keyName;      // subkey under the time-zone key
  std::string displayName;  // its "Display" value
};

const std::vector<TimeZoneEntry>& BuiltInTimeZones();

}  // namespace corvane
