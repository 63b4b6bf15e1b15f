/*
 * Turns the IP-address option into one round trip with the unit. It reads the current settings on
 * the session's runner and copies them into a SettingsForm for the caller's dialog. It then plans
 * the changes from the edited form and applies them on the runner again. RequestFromForm keeps
 * only the groups the form marks as changed, and the texts below name the step that failed or,
 * after a cancel, the steps the unit had already taken.
 */
#include "session/SettingsExchange.h"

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
  // Reached only for a value outside the listed steps, such as an integer cast to SettingsStep.
  return "";
}

namespace {

const char* SettingsStepName(SettingsStep step) {
  switch (step) {
    case SettingsStep::Addresses: return LoadStringById(IDS_STEP_ADDRESSES);
    case SettingsStep::Credentials: return LoadStringById(IDS_STEP_CREDENTIALS);
    case SettingsStep::TimeZone: return LoadStringById(IDS_STEP_TIME_ZONE);
    case SettingsStep::Clock: return LoadStringById(IDS_STEP_CLOCK);
    case SettingsStep::TimeSync: return LoadStringById(IDS_STEP_TIME_SYNC);
  }
  return "";
}

}  // namespace

// Joins the step names in the order given: one gives "A", two give "A and B", three give "A, B,
// and C" (at i = 2 of 3, i + 1 is not below 3 and the size is above 2). The joined names fill the
// one slot of the IDS_SETTINGS_CANCELLED_AFTER string.
std::string SettingsSentBeforeCancelText(const std::vector<SettingsStep>& done) {
  if (done.empty()) return {};
  std::string names;
  for (size_t i = 0; i < done.size(); ++i) {
    // A serial comma: "the user name and password" is one item.
    if (i > 0) names += i + 1 < done.size() ? ", " : done.size() > 2 ? ", and " : " and ";
    names += SettingsStepName(done[i]);
  }
  return LoadStringWith(IDS_SETTINGS_CANCELLED_AFTER, {names});
}

// The addresses are copied as a group of four only when ipChanged is set; the clock flag and both
// SNTP fields are copied on every call.
SettingsRequest RequestFromForm(const SettingsForm& form) {
  SettingsRequest asked;
  if (form.ipChanged) {
    asked.ipAddress = form.ipAddress;
    asked.subnetMask = form.subnetMask;
    asked.dns = form.dns;
    asked.gateway = form.gateway;
  }
  if (form.changeUserName) asked.newUserName = form.newUserId;
  if (form.changePassword) asked.newPassword = form.newPassword;
  if (form.timeZoneChanged) asked.timeZone = SettingsChanges::TimeZone{form.timeZoneIndex, form.timeZoneName};
  asked.setClock = form.setClock;
  asked.sntpEnabled = form.sntpEnabled;
  asked.sntpServer = form.sntpServer;
  return asked;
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
  // When Run itself reports false the method ends with no message; a cancel is recognised either
  // from the read's error or from the runner.
  if (!session_.Runner().Run([&](const CancelToken& cancel) { read = client.ReadSettings(&cancel); })) return;
  if (read.error == OperationError::Cancelled || session_.Runner().LastRunCancelled()) {
    session_.TellIfCancelClosedLink();
    return;
  }
  if (!read.ok()) {
    Error(LoadStringById(IDS_COMM_ERROR));
    return;
  }

  SettingsForm form;
  form.ipAddress = read.settings.addresses.ipAddress;
  form.subnetMask = read.settings.addresses.subnetMask;
  form.dns = read.settings.addresses.dns;
  form.gateway = read.settings.addresses.gateway;
  form.sntpEnabled = read.settings.sntp.enabled;
  form.sntpLastSyncGood = read.settings.sntp.lastSyncGood;
  form.sntpServer = read.settings.sntp.server;
  form.timeZoneIndex = read.settings.timeZoneIndex;
  form.timeAtConnection = read.settings.clockText;

  // The dialog lists the zones from the store; give it the built-in list the first time.
  SeedTimeZones(session_.GetRegistry());

  if (!runDialog(form)) return;

  // PlanSettings gets the request, the values just read and the session's current user name and
  // password.
  const SettingsChanges changes =
      PlanSettings(RequestFromForm(form), read.settings, session_.UserName(), session_.Password());
  ApplySettingsResult applied;
  if (!session_.Runner().Run(
          [&](const CancelToken& cancel) { applied = client.ApplySettings(changes, clock_, &cancel); })) {
    return;
  }
  if (applied.error == OperationError::Cancelled) {
    // Steps the unit took stay taken: the user must know the unit now
    // holds part of the edit.
    const std::string sent = SettingsSentBeforeCancelText(applied.done);
    // With no step taken only the closed-link notice can follow; otherwise one box lists the steps
    // taken and, when the link is gone, adds that on a second line.
    if (sent.empty()) {
      session_.TellIfCancelClosedLink();
    } else {
      AppMessageBox(prompter_,
                    session_.IsLinkConnected() ? sent : sent + "\n" + LoadStringById(IDS_LINK_DROPPED_BY_CANCEL),
                    kMbIconInformation);
    }
    return;
  }
  // A failure that names no failed step shows nothing; otherwise two boxes follow: the unit's
  // refusal or the communication error, then the failed step's text.
  if (applied.ok() || !applied.failed) return;
  Error(applied.error == OperationError::Refused ? applied.refusal : std::string(LoadStringById(IDS_COMM_ERROR)));
  Error(SettingsStepFailureText(*applied.failed));
}

}  // namespace corvane
