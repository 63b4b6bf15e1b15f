#pragma once
// The PC's list of time zones, read from the registry store the way the
// settings dialog lists them. The unit keeps only a zone's position in the
// sorted list, so the order must be the same every time and everywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace corvane {

inline constexpr const char* kTimeZonesKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
inline constexpr size_t kTimeZoneNameBuffer = 100;  // names and display names: at most 99 characters
inline constexpr size_t kMaxTimeZones = 256;        // the unit stores the position in one byte

// Fills the store's time-zone key from the built-in table when the key does
// not exist yet. Returns false when the store could not be written.
bool SeedTimeZones(RegistryStore& registry);

enum class TimeZoneListResult {
  Ok,
  KeyMissing,        // IDS_NO_TIME_ZONES
  SubkeyUnreadable,  // IDS_REGISTRY_UNREADABLE; entries hold what was read before
};

// Reads every subkey's "Display" value. A subkey without one, or with an
// empty one or one longer than 99 characters, is left out. A subkey whose
// name does not fit the 100-byte buffer cannot be opened. The entries come
// back sorted; at most 256 are kept.
TimeZoneListResult ReadTimeZoneList(const RegistryStore& registry, std::vector<std::string>* entries);

// The same list with the subkey name of each entry beside it (a Windows zone
// id for the built-in entries), in the same order.
struct ListedTimeZone {
  std::string displayName;
  std::string keyName;
};
TimeZoneListResult ReadTimeZoneEntries(const RegistryStore& registry, std::vector<ListedTimeZone>* entries);

// The order of the list: case-insensitive, then byte order to break ties.
void SortTimeZoneNames(std::vector<std::string>* names);

}  // namespace corvane
