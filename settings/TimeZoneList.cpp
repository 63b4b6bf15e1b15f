/*
 * Seeds the registry store with the built-in time zones and reads them back as a sorted list,
 * whose positions the unit stores. Until the key exists, a read gives KeyMissing.
 * ReadTimeZoneEntries enumerates the subkeys, filters them, sorts them with NameLess and caps the
 * list; ReadTimeZoneList and SortTimeZoneNames use that same order.
 */
#include "settings/TimeZoneList.h"

#include <algorithm>
#include <cstring>

#include "settings/TimeZoneTable.h"

namespace corvane {

bool SeedTimeZones(RegistryStore& registry) {
  const std::string key = kTimeZonesKey;
  // An existing key is left as it is, even one that holds other zones or fewer; the writes all go
  // in a single SetValues call.
  if (registry.KeyExists(key)) return true;
  std::vector<RegistryStore::Write> writes;
  for (const TimeZoneEntry& zone : BuiltInTimeZones())
    writes.push_back(
        {key + "\\" + zone.keyName, "Display", RegType::String, RegistryStore::StringData(zone.displayName)});
  return registry.SetValues(writes) == RegResult::Success;
}

namespace {

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool NameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Lower(static_cast<unsigned char>(a[i])), y = Lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // On a case-insensitive tie the shorter name comes first, and names of equal length fall back to
  // byte order, so ABC sorts before abc and no two different names compare equal.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

void SortTimeZoneNames(std::vector<std::string>* names) { std::sort(names->begin(), names->end(), NameLess); }

TimeZoneListResult ReadTimeZoneEntries(const RegistryStore& registry, std::vector<ListedTimeZone>* entries) {
  entries->clear();
  const std::string key = kTimeZonesKey;
  if (!registry.KeyExists(key)) return TimeZoneListResult::KeyMissing;

  TimeZoneListResult result = TimeZoneListResult::Ok;
  char name[kTimeZoneNameBuffer];
  for (uint32_t i = 0;; ++i) {
    RegResult r = registry.EnumSubkey(key, i, name, sizeof name);
    if (r == RegResult::NoMoreItems) break;
    if (r != RegResult::Success) {
      // A name the buffer cannot hold names no key we could open.
      result = TimeZoneListResult::SubkeyUnreadable;
      break;
    }
    RegType type;
    std::vector<uint8_t> data;
    // A subkey without a readable Display value is skipped and not counted as a failure.
    if (registry.QueryValue(key + "\\" + name, "Display", &type, &data) != RegResult::Success) continue;
    // The text ends at its first NUL, as a string value read into a buffer does.
    std::string display(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
    if (display.empty() || display.size() >= kTimeZoneNameBuffer) continue;
    entries->push_back({display, name});
  }
  // The sort is stable, so identical display names keep the enumeration order of their subkeys.
  std::stable_sort(entries->begin(), entries->end(), [](const ListedTimeZone& a, const ListedTimeZone& b) {
    return NameLess(a.displayName, b.displayName);
  });
  // The cut comes after sorting, so the names dropped are the last in sorted order, and every
  // position kept stays below 256.
  if (entries->size() > kMaxTimeZones) entries->resize(kMaxTimeZones);
  return result;
}

TimeZoneListResult ReadTimeZoneList(const RegistryStore& registry, std::vector<std::string>* entries) {
  std::vector<ListedTimeZone> listed;
  const TimeZoneListResult result = ReadTimeZoneEntries(registry, &listed);
  entries->clear();
  for (ListedTimeZone& zone : listed) entries->push_back(std::move(zone.displayName));
  return result;
}

}  // namespace corvane
