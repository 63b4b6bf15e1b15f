#pragma once
// The SNTP state in words: one table for every front end, so the settings
// dialog and the command line (and through it scripts and Ansible) never
// name the same unit's state differently.

namespace corvane {

enum class SntpState { Disabled, Good, Failed };

// What the unit's two values come to: a disabled client has no last status
// worth showing, whatever the unit still keeps.
SntpState SntpStateOf(bool enabled, bool lastSyncGood);

// The settings dialog's word for it ("Disabled", "Good", "Failed").
const char* SntpStateWindowText(SntpState state);

// The data word ("disabled", "good", "failed"): lower case, one per window word.
const char* SntpStateWord(SntpState state);

}  // namespace corvane
