#pragma once
// The IP-address option: read the unit's addresses, SNTP settings, time
// zone and clock, let the user edit them, and send back what changed in a
// fixed order, stopping at the first failure. The unit is reached through
// the session's client, on the session's runner; this class decides what
// to send and tells the user what failed.

#include <functional>
#include <string>
#include <vector>

#include "session/Session.h"
#include "platform/DateTime.h"
#include "platform/Prompter.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPlan.h"
#include "unit/UnitClient.h"

namespace corvane {

// The message of a failed settings step ("Failed to set Corvane IP
// Address", ...), shared by every front end.
const char* SettingsStepFailureText(SettingsStep step);

// After a cancelled apply, the steps the unit had already taken, in one
// sentence; empty when none was.
std::string SettingsSentBeforeCancelText(const std::vector<SettingsStep>& done);

// What the user asked for in the form. The form starts with the unit's
// values, so the SNTP fields always say what is to stand.
SettingsRequest RequestFromForm(const SettingsForm& form);

class SettingsExchange {
 public:
  SettingsExchange(Session& session, Prompter& prompter, const Clock& clock);

  // Shows the filled form modally; true when the user pressed OK.
  using RunDialog = std::function<bool(SettingsForm& form)>;

  void OnIPAddress(const RunDialog& runDialog);

 private:
  void Error(const std::string& text);

  Session& session_;
  Prompter& prompter_;
  const Clock& clock_;
};

}  // namespace corvane
