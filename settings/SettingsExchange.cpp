/*
 * Reads the unit's settings on the session's runner and fills the dialog's form. After OK it turns
 * the form into SettingsChanges and applies them on the runner. The read and the apply each stop
 * early when the runner reports false, on a cancel, or on a failed exchange; failures reach the
 * user through stop-icon message boxes.
 */
#include "settings/SettingsExchange.h"

#include "res/StringTable.h"
#include "settings/SettingsPayloads.h"
#include "settings/TimeZoneList.h"

namespace corvane {

const char* SettingsStepFailureText(SettingsStep step) {
  switch (step) {
    case SettingsStep::Addresses: return "Failed to set Corvane IP Address";
    case SettingsStep::Credentials: return "Failed to set Corvane user name and password";
    case SettingsStep::TimeZone: return "Failed to set time synchronization parameters";
    case SettingsStep::Clock: return "Failed to set server local time";
    case SettingsStep::TimeSync: return "Failed to set time synchronization parameters";
  }
  return "";
}

// Credentials go as a pair whenever either is changed: the unchanged half is the session's current
// value, so changing only the password resends the current user name.
SettingsChanges ChangesFromForm(const SettingsForm& form, const std::string& currentUser,
                                const std::string& currentPassword) {
  SettingsChanges changes;
  if (form.m_bIPChanged) {
    changes.addresses = IpSettings{form.m_strIPAddress, form.m_strSubnetMask, form.m_strDns, form.m_strGateway};
  }
  if (form.m_bChangeUserName || form.m_bChangePassword) {
    changes.credentials =
        SettingsChanges::Credentials{form.m_bChangeUserName ? form.m_strNewUserID : currentUser,
                                     form.m_bChangePassword ? form.m_strNewPassword : currentPassword};
  }
  if (form.m_bTimeZoneChanged) changes.timeZone = SettingsChanges::TimeZone{form.m_nTimeZone, form.m_strTimeZone};
  changes.setClock = form.m_bSetPCTime != 0;
  // The SNTP settings go every time: the unit takes them as the end of a change.
  changes.timeSync = SettingsChanges::TimeSync{form.m_bEnableSntp != 0, form.m_strSntpServer};
  return changes;
}

SettingsExchange::SettingsExchange(Session& session, Prompter& prompter, const Clock& clock)
    : session_(session), prompter_(prompter), clock_(clock) {}

void SettingsExchange::Error(const std::string& text) { AppMessageBox(prompter_, text, kMbIconStop); }

void SettingsExchange::OnIPAddress(const RunDialog& runDialog) {
  if (!session_.IsLinkConnected()) {
    Error(LoadStringById(IDS_NOT_CONNECTED));
    return;
  }

  ReadSettingsResult read;
  UnitClient& client = session_.Client();
  if (!session_.Runner().Run([&](const CancelToken& cancel) { read = client.ReadSettings(&cancel); })) return;
  // A cancel is recognised from either the read's own error or the runner, and only the
  // closed-link notice follows.
  if (read.error == OperationError::Cancelled || session_.Runner().LastRunCancelled()) {
    session_.TellIfCancelClosedLink();
    return;
  }
  if (!read.ok()) {
    Error(LoadStringById(IDS_COMM_ERROR));
    return;
  }

  SettingsForm form;
  form.m_strIPAddress = read.settings.addresses.ipAddress;
  form.m_strSubnetMask = read.settings.addresses.subnetMask;
  form.m_strDns = read.settings.addresses.dns;
  form.m_strGateway = read.settings.addresses.gateway;
  form.m_bEnableSntp = read.settings.sntp.enabled;
  form.m_nSntpStatus = read.settings.sntp.status;
  form.m_strSntpServer = read.settings.sntp.server;
  form.m_nTimeZone = read.settings.timeZoneIndex;
  form.m_strTimeAtConnection = read.settings.clockText;

  // The dialog lists the zones from the store; give it the built-in list the first time.
  SeedTimeZones(session_.GetRegistry(), session_.GetOsVersion().dwPlatformId);

  // Leaving the dialog without OK ends the option with nothing sent.
  if (!runDialog(form)) return;

  // The form now holds the user's edits; the session's user name and password fill any credential
  // half left unchanged.
  const SettingsChanges changes = ChangesFromForm(form, session_.UserName(), session_.Password());
  ApplySettingsResult applied;
  if (!session_.Runner().Run(
          [&](const CancelToken& cancel) { applied = client.ApplySettings(changes, clock_, &cancel); })) {
    return;
  }
  // After a cancelled apply only the closed-link notice is given, whatever steps the unit had
  // already taken.
  if (applied.error == OperationError::Cancelled) {
    session_.TellIfCancelClosedLink();
    return;
  }
  // An apply that failed without naming a step shows nothing; otherwise the refusal or
  // communication error comes first, then the step's own text.
  if (applied.ok() || !applied.failed) return;
  Error(applied.error == OperationError::Refused ? applied.refusal : std::string(LoadStringById(IDS_COMM_ERROR)));
  Error(SettingsStepFailureText(*applied.failed));
}

}  // namespace corvane
