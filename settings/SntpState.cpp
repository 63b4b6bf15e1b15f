/*
 * Maps the unit's two SNTP values to one state, and maps each state to its dialog word and its
 * data word, both read from one table so the two sets of words stay paired.
 */
#include "settings/SntpState.h"

namespace corvane {

namespace {

struct Words {
  SntpState state;
  const char* window;
  const char* data;
};

constexpr Words kWords[] = {
    {SntpState::Disabled, "Disabled", "disabled"},
    {SntpState::Good, "Good", "good"},
    {SntpState::Failed, "Failed", "failed"},
};

const Words& WordsOf(SntpState state) {
  for (const Words& words : kWords)
    if (words.state == state) return words;
  // A value outside the table gets the Failed words.
  return kWords[2];
}

}  // namespace

SntpState SntpStateOf(bool enabled, bool lastSyncGood) {
  if (!enabled) return SntpState::Disabled;
  return lastSyncGood ? SntpState::Good : SntpState::Failed;
}

const char* SntpStateWindowText(SntpState state) { return WordsOf(state).window; }

const char* SntpStateWord(SntpState state) { return WordsOf(state).data; }

}  // namespace corvane
