#pragma once
// Start-up steps that need no window.

#include <string>

namespace corvane {

class Prompter;
class RegistryStore;

// Text of the note shown when the settings file had to be moved aside.
std::string DamagedSettingsText(const std::string& keptAsidePath);

// Before the stores are made: tells the user, in an application box, when
// the config folder is refused (see ConfigFolder). True when a note was shown.
bool ReportRefusedConfigFolder(Prompter& prompter);

// After RegistryStore::Load(): tells the user once, in an application box,
// when a damaged settings file was moved aside. True when a note was shown.
bool ReportDamagedSettings(const RegistryStore& registry, Prompter& prompter);

}  // namespace corvane
