#pragma once
// The checks a settings change passes before anything is sent to a unit,
// shared by every front end. They return what is wrong as a value (the
// field and the message); the window shows it in a box, the command line
// prints it. Nothing here shows anything.

#include <optional>
#include <string>

#include "platform/Ipv4Address.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPlan.h"

namespace corvane {

// Which value a refusal is about.
enum class SettingsField { NewUserName, NewPassword, IpAddress, SubnetMask, Dns, Gateway, SntpServer, TimeZone };

struct SettingsRefusal {
  SettingsField field;
  std::string message;  // says what is wrong and, where it helps, what to try
};
using SettingsCheck = std::optional<SettingsRefusal>;  // empty: passes

// The unit's own four addresses. A field that is std::nullopt is not known
// here (the command line before it has read the unit): it is not checked,
// and the rules that need it are left for later. An empty text is an
// address left blank, which passes (and is sent as 0.0.0.0), except for the
// unit's own address. Checked: each text is an address; the mask is ones
// then zeros; the unit's address is one host's (not 0.0.0.0, all ones,
// multicast, nor its subnet's network or broadcast address); a gateway other
// than 0.0.0.0 lies in the unit's subnet.
struct AddressFields {
  std::optional<std::string> ipAddress, subnetMask, dns, gateway;
};
SettingsCheck CheckAddresses(const AddressFields& fields);

// The SNTP server goes to the unit whether SNTP is on or not, so it is
// checked either way; only a blank server with SNTP off passes blank.
SettingsCheck CheckSntpServer(bool enabled, const std::string& server);

// A new user name or password: 1 to 8 characters (what the log-on takes),
// none of them a line break, NUL or another control character (the unit's
// FTP log-on could never take it back, so the unit could no longer be
// logged on to).
SettingsCheck CheckNewCredential(SettingsField field, const std::string& text);
// The same rule for a log-on credential given from outside the window
// (command line, environment, a file): control characters and more than 8
// characters are refused rather than sent or cut. Empty passes (the unit's
// factory log-on).
std::optional<std::string> CheckLogOnCredential(const std::string& what, const std::string& text);

// The settings dialog's checks on OK, in its order, on the members (already
// taken from the controls); the first failure.
SettingsCheck ValidateSettings(const SettingsForm& form);

// Every value of a change that is about to be sent, so no front end can
// send one the checks refuse.
SettingsCheck CheckSettingsChanges(const SettingsChanges& changes);

}  // namespace corvane
