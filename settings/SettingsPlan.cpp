/*
 * Turns what the user asked for and the unit's settings as read into a plan of set requests, then
 * builds each request in turn. PlanSettings fills every value, PlannedSteps lists the filled steps
 * in the enum's order, and a caller passes each of those steps, with the same plan, to
 * BuildSettingsRequest.
 */
#include "settings/SettingsPlan.h"

namespace corvane {

SettingsChanges PlanSettings(const SettingsRequest& asked, const UnitSettings& current, const std::string& logOnUser,
                             const std::string& logOnPassword) {
  SettingsChanges changes;
  if (asked.ChangesAddresses()) {
    changes.addresses = IpSettings{
        asked.ipAddress.value_or(current.addresses.ipAddress), asked.subnetMask.value_or(current.addresses.subnetMask),
        asked.dns.value_or(current.addresses.dns), asked.gateway.value_or(current.addresses.gateway)};
  }
  if (asked.ChangesCredentials()) {
    changes.credentials =
        SettingsChanges::Credentials{asked.newUserName.value_or(logOnUser), asked.newPassword.value_or(logOnPassword)};
  }
  changes.timeZone = asked.timeZone;
  changes.setClock = asked.setClock;
  // Filled on every plan, with the unit's values where none were asked, so PlannedSteps always
  // ends with TimeSync, even when nothing else changed.
  changes.timeSync = SettingsChanges::TimeSync{asked.sntpEnabled.value_or(current.sntp.enabled),
                                               asked.sntpServer.value_or(current.sntp.server)};
  return changes;
}

std::vector<SettingsStep> PlannedSteps(const SettingsChanges& changes) {
  std::vector<SettingsStep> steps;
  if (changes.addresses) steps.push_back(SettingsStep::Addresses);
  if (changes.credentials) steps.push_back(SettingsStep::Credentials);
  if (changes.timeZone) steps.push_back(SettingsStep::TimeZone);
  if (changes.setClock) steps.push_back(SettingsStep::Clock);
  if (changes.timeSync) steps.push_back(SettingsStep::TimeSync);
  return steps;
}

// The step must be one that PlannedSteps gave for these changes, because each case reads its part
// of the plan without checking it; the Credentials and TimeZone cases fill *refusal through their
// Make call.
bool BuildSettingsRequest(SettingsStep step, const SettingsChanges& changes, const DateTimeRecord& now,
                          DeviceMessage* message, std::string* refusal) {
  switch (step) {
    case SettingsStep::Addresses: {
      const IpSettings& a = *changes.addresses;
      if (MakeSetIpSettings(a.ipAddress, a.subnetMask, a.dns, a.gateway, message)) return true;
      *refusal = "An address of the settings is no IPv4 address.";
      return false;
    }
    case SettingsStep::Credentials:
      return MakeSetUserPassword(changes.credentials->userName, changes.credentials->password, message, refusal);
    case SettingsStep::TimeZone:
      return MakeSetTimeZone(changes.timeZone->index, changes.timeZone->name, message, refusal);
    case SettingsStep::Clock: *message = MakeSetClock(now); return true;
    case SettingsStep::TimeSync:
      if (MakeSetTimeSync(changes.timeSync->enabled, changes.timeSync->server, message)) return true;
      *refusal = "The time server's address is no IPv4 address.";
      return false;
  }
  *refusal = "Unknown settings step.";
  return false;
}

}  // namespace corvane
