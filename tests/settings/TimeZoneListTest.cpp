/*
 * Tests the time zone list kept under `kTimeZonesKey` in a `RegistryStore` file. It covers seeding
 * from the built-in table, reading display names back in sorted order, skipping entries that
 * cannot be listed, and whether each built-in zone fits a unit message. Each test gets its own
 * temporary directory, so every store starts empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "settings/SettingsPayloads.h"
#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

class TimeZoneListTest : public ::testing::Test {
 protected:
  // The `ASSERT` keeps a test from running without its directory. `path_` names the file each
  // store loads from and saves to.
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    path_ = dir_ + "/HKEY_LOCAL_MACHINE.reg";
  }
  corvane::testing::TempDir temp_{"corvane-tz"};
  std::string dir_, path_;
};

// Sorting a copy and comparing it shows the list comes back already sorted, and it holds exactly
// one entry per built-in zone.
TEST_F(TimeZoneListTest, SeededListIsSortedAndTheSameOnEveryRead) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_TRUE(SeedTimeZones(store));

  std::vector<std::string> first;
  ASSERT_EQ(TimeZoneListResult::Ok, ReadTimeZoneList(store, &first));
  EXPECT_EQ(BuiltInTimeZones().size(), first.size());
  std::vector<std::string> sorted = first;
  SortTimeZoneNames(&sorted);
  EXPECT_EQ(sorted, first);

  // Another program reading the same file gets the same positions.
  RegistryStore again(path_);
  again.Load();
  std::vector<std::string> second;
  ASSERT_EQ(TimeZoneListResult::Ok, ReadTimeZoneList(again, &second));
  EXPECT_EQ(first, second);
}

TEST_F(TimeZoneListTest, EveryBuiltInZoneCanBeSentToTheUnit) {
  std::set<std::string> keys;
  for (const TimeZoneEntry& zone : BuiltInTimeZones()) {
    // Key names must be unique; `insert` reports a duplicate through `second`.
    EXPECT_TRUE(keys.insert(zone.keyName).second) << zone.keyName;
    DeviceMessage m(0, 0, 0);
    std::string refusal;
    EXPECT_TRUE(MakeSetTimeZone(0, zone.displayName, &m, &refusal)) << zone.displayName << ": " << refusal;
    // The display name must be shorter than `kTimeZoneNameBuffer`.
    EXPECT_LT(zone.displayName.size(), kTimeZoneNameBuffer);
  }
  EXPECT_LE(BuiltInTimeZones().size(), kMaxTimeZones);
}

TEST_F(TimeZoneListTest, SkipsZonesWithoutDisplayAndStopsAtAnUnreadableName) {
  RegistryStore store(path_);
  store.Load();
  const std::string key = kTimeZonesKey;
  store.SetString(key + "\\A Zone", "Display", "(GMT+02:00) Beta");
  // B, C and D are skipped: no Display value, an empty one, and one of 110 characters. The
  // expected order puts +02:00 before -01:00, so the sort is not by numeric offset.
  store.CreateKey(key + "\\B Zone");  // no Display value
  store.SetString(key + "\\C Zone", "Display", "");
  store.SetString(key + "\\D Zone", "Display", "(GMT+03:00) " + std::string(99, 'x'));  // too long to list
  store.SetString(key + "\\E Zone", "Display", "(GMT-01:00) Alpha");

  std::vector<std::string> entries;
  ASSERT_EQ(TimeZoneListResult::Ok, ReadTimeZoneList(store, &entries));
  EXPECT_EQ((std::vector<std::string>{"(GMT+02:00) Beta", "(GMT-01:00) Alpha"}), entries);

  // A subkey whose name the 100-byte buffer cannot hold ends the reading; what came before stays.
  store.SetString(key + "\\F " + std::string(120, 'n'), "Display", "(GMT) Gamma");
  store.SetString(key + "\\G Zone", "Display", "(GMT) Delta");
  ASSERT_EQ(TimeZoneListResult::SubkeyUnreadable, ReadTimeZoneList(store, &entries));
  EXPECT_EQ((std::vector<std::string>{"(GMT+02:00) Beta", "(GMT-01:00) Alpha"}), entries);
}

// An existing list blocks seeding, yet seeding still reports success.
TEST_F(TimeZoneListTest, SeedingLeavesAnExistingListAlone) {
  RegistryStore store(path_);
  store.Load();
  store.SetString(std::string(kTimeZonesKey) + "\\Only", "Display", "(GMT) Only");
  ASSERT_TRUE(SeedTimeZones(store));
  std::vector<std::string> entries;
  ReadTimeZoneList(store, &entries);
  EXPECT_EQ(std::vector<std::string>{"(GMT) Only"}, entries);
}

}  // namespace
}  // namespace corvane
