#pragma once
// What a settings change sends, decided once for every front end: the
// window's dialog, corvanectl's set and restore, and through them Ansible.
// A request says what the user asked for; the plan says which set requests
// go out, in which order and with which values, given what the unit has now.

#include <optional>
#include <string>
#include <vector>

#include "link/DeviceMessage.h"
#include "platform/DateTime.h"
#include "settings/SettingsPayloads.h"

namespace corvane {

// The unit's settings as they were read.
struct UnitSettings {
  IpSettings addresses;
  SntpSettings sntp;
  int timeZoneIndex = 0;
  std::string clockText;  // month/day/year hour:minute:second of the unit's clock
  DateTimeRecord clock;   // the same reading as the unit sent it (wall time in its time zone)
};

// The settings steps, in the fixed order they are sent.
enum class SettingsStep { Addresses, Credentials, TimeZone, Clock, TimeSync };

// What goes to the unit, step by step; a step that is empty is not sent.
struct SettingsChanges {
  std::optional<IpSettings> addresses;
  struct Credentials {
    std::string userName, password;
  };
  std::optional<Credentials> credentials;
  struct TimeZone {
    int index = 0;
    std::string name;  // the display name of the list entry
  };
  std::optional<TimeZone> timeZone;
  bool setClock = false;  // to the clock's time when the step runs
  struct TimeSync {
    bool enabled = false;
    std::string server;
  };
  std::optional<TimeSync> timeSync;
};

// What the user asked to change; every field left empty keeps the unit's value.
struct SettingsRequest {
  // The four addresses as they are to stand; one given marks them all as sent.
  std::optional<std::string> ipAddress, subnetMask, dns, gateway;
  std::optional<std::string> newUserName, newPassword;
  std::optional<SettingsChanges::TimeZone> timeZone;
  bool setClock = false;
  std::optional<bool> sntpEnabled;
  std::optional<std::string> sntpServer;

  bool ChangesAddresses() const { return ipAddress || subnetMask || dns || gateway; }
  bool ChangesCredentials() const { return newUserName || newPassword; }
};

// The one rule: the changed groups in the fixed order, and the time
// synchronisation request always last, with the unit's own values where the
// user left them alone, because the unit takes it as the end of a change.
// logOnUser/logOnPassword stand in for the half of the credentials the user
// did not change (the unit keeps the two as one record).
SettingsChanges PlanSettings(const SettingsRequest& asked, const UnitSettings& current, const std::string& logOnUser,
                             const std::string& logOnPassword);

// The steps a plan sends, in order.
std::vector<SettingsStep> PlannedSteps(const SettingsChanges& changes);

// The request of one step; now is the clock step's time. False with the
// reason in *refusal when the value cannot be sent faithfully.
bool BuildSettingsRequest(SettingsStep step, const SettingsChanges& changes, const DateTimeRecord& now,
                          DeviceMessage* message, std::string* refusal);

}  // namespace corvane
