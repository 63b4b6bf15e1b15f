#include "res/StringTable.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Values go in once, in their places: a value that holds a marker or a '%'
// (a path, a server's text) comes out as it went in.
TEST(StringTableTest, ValuesGoInOnceWhateverTheyHold) {
  EXPECT_EQ(LoadStringWith(IDS_CONNECT_SUCCEEDED, {"127.0.0.9"}), "Connecting to Corvane at 127.0.0.9 succeeded.");
  EXPECT_EQ(LoadStringWith(IDS_SETTINGS_FILE_DAMAGED, {"/tmp/a%1b%sc%"}),
            "The settings file was damaged. It was kept as /tmp/a%1b%sc% and the defaults are used.");
  EXPECT_EQ(LoadStringWith(IDS_FILE_OF_FILES, {"2", "5", "x %2 %3"}), "File 2 of 5: x %2 %3");
  // A marker without a value stays, so a missing value shows rather than
  // taking the text after it away.
  EXPECT_EQ(LoadStringWith(IDS_FILE_OF_FILES, {"2"}), "File 2 of %2: %3");
  // A printf-style marker is no marker here.
  EXPECT_EQ(LoadStringWith(IDS_FIRMWARE_FILE_MISSING, {"x"}), LoadStringById(IDS_FIRMWARE_FILE_MISSING));
}

TEST(StringTableTest, AnIdTheTableDoesNotHoldGivesNoText) {
  EXPECT_STREQ(LoadStringById(0), "");
  EXPECT_EQ(LoadStringWith(0, {"x"}), "");
}

}  // namespace
}  // namespace corvane
