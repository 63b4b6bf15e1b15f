// Which list entry a zone name given by a person means: positions, display
// names and parts of them, and IANA names through ICU's Windows mapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "settings/ZoneNames.h"

namespace corvane {
namespace {

// The built-in list in the order a seeded store lists it.
std::vector<ListedTimeZone> SeededList() {
  // Builds the list as `ReadTimeZoneList` would show it after seeding: display names sorted with
  // `SortTimeZoneNames`, each paired with its key.
  std::vector<ListedTimeZone> zones;
  for (const TimeZoneEntry& zone : BuiltInTimeZones()) zones.push_back({zone.displayName, zone.keyName});
  std::vector<std::string> names;
  for (const ListedTimeZone& zone : zones) names.push_back(zone.displayName);
  SortTimeZoneNames(&names);
  std::vector<ListedTimeZone> sorted;
  // Maps each sorted name back to its entry. `find_if` always finds one here, because every name
  // came from `zones`; duplicate display names would repeat the first entry.
  for (const std::string& name : names)
    sorted.push_back(
        *std::find_if(zones.begin(), zones.end(), [&](const ListedTimeZone& z) { return z.displayName == name; }));
  return sorted;
}

// Position of the zone with this key, or -1 if there is none. Callers assert that the result is
// not negative.
int IndexOfKey(const std::vector<ListedTimeZone>& zones, const std::string& key) {
  for (size_t i = 0; i < zones.size(); ++i)
    if (zones[i].keyName == key) return static_cast<int>(i);
  return -1;
}

// The same entry is reached by its position as decimal text, by its full display name, by a
// case-insensitive part ("tokyo"), and by IANA names. "Europe/Rome" shares Berlin's Windows zone,
// and UTC maps to Greenwich.
TEST(MatchTimeZone, FindsTheSameEntryByEveryNamePeopleUse) {
  const std::vector<ListedTimeZone> zones = SeededList();
  const int berlin = IndexOfKey(zones, "W. Europe Standard Time");
  const int tokyo = IndexOfKey(zones, "Tokyo Standard Time");
  const int greenwich = IndexOfKey(zones, "Greenwich Standard Time");
  ASSERT_GE(berlin, 0);
  ASSERT_GE(tokyo, 0);
  ASSERT_GE(greenwich, 0);

  struct Case {
    std::string given;
    int index;
  } cases[] = {
      {std::to_string(berlin), berlin},
      {zones[static_cast<size_t>(berlin)].displayName, berlin},
      {"Europe/Berlin", berlin},
      {"Europe/Rome", berlin},
      {"Asia/Tokyo", tokyo},
      {"tokyo", tokyo},
      {"UTC", greenwich},
      {"Etc/UTC", greenwich},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const ZoneMatch match = MatchTimeZone(zones, c.given);
    EXPECT_TRUE(match.ok()) << match.refusal;
    EXPECT_EQ(match.index, c.index);
  }
}

// Each refusal names its reason: a part shared by several names, no match, an IANA name that is
// not known, or a position past the end of the list (including one that overflows an int).
TEST(MatchTimeZone, RefusesWhatIsNotOneEntryAndSaysWhy) {
  const std::vector<ListedTimeZone> zones = SeededList();
  struct Case {
    std::string given, said;
  } cases[] = {
      {"GMT", "matches"},                                // ambiguous part of several names
      {"a", "matches"},                                  // likewise
      {"Nowhere", "matches no time zone"},               // no entry
      {"Mars/Olympus_Mons", "no time zone name known"},  // not a zone ICU knows
      {"999", "the list has"},                           // beyond the list
      {"123456789012345678901", "the list has"},
      {"", "matches no time zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const ZoneMatch match = MatchTimeZone(zones, c.given);
    EXPECT_FALSE(match.ok());
    EXPECT_NE(match.refusal.find(c.said), std::string::npos) << match.refusal;
    // `rfind` from position 0 is a prefix test, so each refusal must start with the given text in
    // quotes, such as "'GMT'".
    EXPECT_EQ(match.refusal.rfind("'" + c.given + "'", 0), 0u) << match.refusal;
  }
}

// The IANA names for a Windows zone come back sorted, and an unknown zone gives an empty list.
TEST(IanaZonesOf, ListsTheLocationsOfAWindowsZone) {
  const std::vector<std::string> west = IanaZonesOf("W. Europe Standard Time");
  EXPECT_NE(std::find(west.begin(), west.end(), "Europe/Berlin"), west.end());
  EXPECT_TRUE(std::is_sorted(west.begin(), west.end()));
  const std::vector<std::string> greenwich = IanaZonesOf("Greenwich Standard Time");
  EXPECT_NE(std::find(greenwich.begin(), greenwich.end(), "UTC"), greenwich.end());
  EXPECT_TRUE(IanaZonesOf("No Such Standard Time").empty());
}

}  // namespace
}  // namespace corvane
