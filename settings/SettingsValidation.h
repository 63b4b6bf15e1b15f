#pragma once
// The checks the settings dialog runs when OK is pressed.

#include <string>
#include <vector>

#include "platform/Prompter.h"
#include "settings/SettingsForm.h"

namespace corvane {

// A URL-syntax check of the text as a server name: empty fails silently; a
// URL or "ftp://" + text that parses passes; anything else shows "Invalid URL".
bool IsValidAddress(const std::string& text, Prompter& prompter);

// Runs the checks in their order on the members (already taken from the
// controls), showing the first failure's message. selectedTimeZone is the
// position of the list's selected entry, or -1. On success the time-zone
// index is updated when the time zone was changed.
bool ValidateSettings(SettingsForm& form, int selectedTimeZone, Prompter& prompter);

}  // namespace corvane
