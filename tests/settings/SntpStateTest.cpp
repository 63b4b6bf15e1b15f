#include "settings/SntpState.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace corvane {
namespace {

// The window's word and the data word come from one table: a disabled
// client reads "Disabled"/"disabled" whatever status the unit still keeps,
// and every window word has its own data word.
TEST(SntpStateTest, TheWindowAndTheDataNameEachStateAlike) {
  struct Case {
    bool enabled;
    bool lastSyncGood;
    const char* window;
    const char* data;
  } cases[] = {
      {false, true, "Disabled", "disabled"},
      {false, false, "Disabled", "disabled"},
      {true, true, "Good", "good"},
      {true, false, "Failed", "failed"},
  };
  for (const Case& c : cases) {
    const SntpState state = SntpStateOf(c.enabled, c.lastSyncGood);
    EXPECT_STREQ(SntpStateWindowText(state), c.window) << c.enabled << " " << c.lastSyncGood;
    EXPECT_STREQ(SntpStateWord(state), c.data) << c.enabled << " " << c.lastSyncGood;
  }
  std::set<std::string> words;
  for (SntpState state : {SntpState::Disabled, SntpState::Good, SntpState::Failed}) {
    std::string lower = SntpStateWindowText(state);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower, SntpStateWord(state));
    words.insert(SntpStateWord(state));
  }
  EXPECT_EQ(words.size(), 3u);
}

}  // namespace
}  // namespace corvane
