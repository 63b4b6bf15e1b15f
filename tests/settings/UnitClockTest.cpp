// What instant a reading of the unit's clock stands for, given its zone.

#include "settings/UnitClock.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UnitClockTest, TheZoneOffsetComesFromTheBracketAtTheStartOfTheName) {
  struct Case {
    const char* name;
    std::optional<int32_t> seconds;
  } cases[] = {
      {"(GMT) Casablanca, Monrovia", 0},
      {"(GMT+01:00) Amsterdam, Berlin", 3600},
      {"(GMT-05:00) Eastern Time (US & Canada)", -5 * 3600},
      {"(GMT-03:30) Newfoundland", -(3 * 3600 + 1800)},
      {"(GMT+05:45) Kathmandu", 5 * 3600 + 45 * 60},
      {"(UTC+13:00) Nuku'alofa", 13 * 3600},
      {"(GMT+1:00) short", std::nullopt},
      {"(GMT+01:60) bad minutes", std::nullopt},
      {"(GMT+15:00) beyond any zone", std::nullopt},
      {"GMT+01:00 no bracket", std::nullopt},
      {"(CET) a name, no offset", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ZoneOffsetSeconds(c.name), c.seconds) << c.name;
}

TEST(UnitClockTest, WallTimeInTheZoneBecomesTheUtcInstant) {
  // 2024-03-15 12:00:00.250 in Berlin's standard time is 11:00:00.250 UTC.
  EXPECT_EQ(UnitTimeToUtcMilliseconds({2024, 3, 5, 15, 12, 0, 0, 250}, "(GMT+01:00) Amsterdam"),
            int64_t{1710500400250});
  // West of Greenwich the instant is later than the wall time says; the
  // date rolls over.
  EXPECT_EQ(UnitTimeToUtcMilliseconds({1999, 12, 5, 31, 22, 30, 0, 0}, "(GMT-05:00) Eastern"),
            int64_t{946697400} * 1000);
  EXPECT_EQ(UnitTimeToUtcMilliseconds({1970, 1, 4, 1, 0, 0, 0, 0}, "(GMT) London"), 0);
  EXPECT_EQ(UnitTimeToUtcMilliseconds({2024, 2, 4, 29, 0, 0, 0, 0}, "(GMT) London"), int64_t{1709164800} * 1000);
  // The day of the week is the unit's business, not ours.
  EXPECT_EQ(UnitTimeToUtcMilliseconds({2024, 2, 0, 29, 0, 0, 0, 0}, "(GMT) London"), int64_t{1709164800} * 1000);
}

TEST(UnitClockTest, NoInstantForNoRealDateOrNoKnownZone) {
  const DateTimeRecord records[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1900, 2, 0, 29, 0, 0, 0, 0},
  };
  for (const DateTimeRecord& r : records)
    EXPECT_FALSE(UnitTimeToUtcMilliseconds(r, "(GMT) London").has_value())
        << r.wYear << "-" << r.wMonth << "-" << r.wDay << " " << r.wHour << ":" << r.wMinute << ":" << r.wSecond;
  EXPECT_TRUE(UnitTimeToUtcMilliseconds({2000, 2, 0, 29, 0, 0, 0, 0}, "(GMT) London").has_value());
  EXPECT_FALSE(UnitTimeToUtcMilliseconds({2024, 1, 0, 1, 0, 0, 0, 0}, "Somewhere").has_value());
}

// The ISO 8601 text scripts get: the wall time as the unit keeps it, with
// the standard offset of its zone's list entry; without one the wall time
// alone; nothing for a record that is no date.
TEST(UnitClockTest, Iso8601CarriesTheWallTimeAndTheZonesOffset) {
  const DateTimeRecord noon{2026, 12, 0, 13, 13, 21, 53, 999};
  struct Case {
    const char* zone;
    const char* iso;
  } cases[] = {
      {"(GMT+01:00) Amsterdam, Berlin", "2026-12-13T13:21:53+01:00"},
      {"(GMT-03:30) Newfoundland", "2026-12-13T13:21:53-03:30"},
      {"(GMT) Casablanca, Monrovia", "2026-12-13T13:21:53+00:00"},
      {"(UTC+05:45) Kathmandu", "2026-12-13T13:21:53+05:45"},
      {"Somewhere", "2026-12-13T13:21:53"},
      {"", "2026-12-13T13:21:53"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitTimeIso8601(noon, c.zone), std::optional<std::string>(c.iso)) << c.zone;
  EXPECT_FALSE(UnitTimeIso8601({2026, 2, 0, 30, 0, 0, 0, 0}, "(GMT) London").has_value());
  EXPECT_FALSE(UnitTimeIso8601({2026, 2, 0, 30, 0, 0, 0, 0}, "Somewhere").has_value());
}

}  // namespace
}  // namespace corvane
