#include "settings/SettingsExchange.h"

#include "res/StringTable.h"
#include "settings/SettingsPayloads.h"
#include "settings/TimeZoneList.h"

namespace corvane {

SettingsExchange::SettingsExchange(Session& session, Prompter& prompter, const Clock& clock)
    : session_(session), prompter_(prompter), clock_(clock) {}

void SettingsExchange::Error(const std::string& text) { AppMessageBox(prompter_, text, kMbIconStop); }

bool SettingsExchange::Get(DeviceMessage* message, size_t replyBytes) {
  if (link_ != nullptr && link_->Exchange(message, replyBytes)) return true;
  Error(LoadStringById(IDS_COMM_ERROR));
  return false;
}

bool SettingsExchange::SendSet(DeviceMessage* message) { return Get(message, kAckReply); }

void SettingsExchange::OnIPAddress(const RunDialog& runDialog) {
  if (!session_.IsLinkConnected()) {
    Error(LoadStringById(IDS_NOT_CONNECTED));
    return;
  }
  link_ = session_.GetDeviceLink();

  SettingsForm form;
  DeviceMessage ip(kCmdQuery, kSubIpSettings, 0);
  if (!Get(&ip, kIpSettingsReply)) return;
  IpSettings addresses = DecodeIpSettings(ip);
  form.m_strIPAddress = addresses.ipAddress;
  form.m_strSubnetMask = addresses.subnetMask;
  form.m_strDns = addresses.dns;
  form.m_strGateway = addresses.gateway;

  DeviceMessage sntp(kCmdQuery, kSubSntp, 0);
  if (!Get(&sntp, kSntpReply)) return;
  SntpSettings time = DecodeSntpSettings(sntp);
  form.m_bEnableSntp = time.enabled;
  form.m_nSntpStatus = time.status;
  form.m_strSntpServer = time.server;

  DeviceMessage zone(kCmdQuery, kSubTimeZone, 0);
  if (!Get(&zone, kTimeZoneReply)) return;
  form.m_nTimeZone = DecodeTimeZoneIndex(zone);

  DeviceMessage clock(kCmdQuery, kSubClock, 0);
  if (!Get(&clock, kClockReply)) return;
  form.m_strTimeAtConnection = DecodeClockText(clock);

  // The dialog lists the zones from the store; give it the built-in list the first time.
  SeedTimeZones(session_.GetRegistry(), session_.GetOsVersion().dwPlatformId);

  if (!runDialog(form)) return;

  if (form.m_bIPChanged &&
      !SetIPAddresses(form.m_strIPAddress, form.m_strSubnetMask, form.m_strDns, form.m_strGateway)) {
    Error("Failed to set Corvane IP Address");
    return;
  }
  if (form.m_bChangeUserName || form.m_bChangePassword) {
    const std::string& user = form.m_bChangeUserName ? form.m_strNewUserID : session_.m_strUserName;
    const std::string& password = form.m_bChangePassword ? form.m_strNewPassword : session_.m_strPassword;
    if (!SetUserPassword(user, password)) {
      Error("Failed to set Corvane user name and password");
      return;
    }
  }
  if (form.m_bTimeZoneChanged && !SetTimeZone(form.m_nTimeZone, form.m_strTimeZone)) {
    Error("Failed to set time synchronization parameters");
    return;
  }
  if (form.m_bSetPCTime && !SetLocalTime()) {
    Error("Failed to set server local time");
    return;
  }
  if (!SetTimeSync(form.m_bEnableSntp, form.m_strSntpServer)) {
    Error("Failed to set time synchronization parameters");
    return;
  }
}

bool SettingsExchange::SetIPAddresses(const std::string& ipAddress, const std::string& subnetMask,
                                      const std::string& dns, const std::string& gateway) {
  DeviceMessage m = MakeSetIpSettings(ipAddress, subnetMask, dns, gateway);
  return SendSet(&m);
}

bool SettingsExchange::SetUserPassword(const std::string& userName, const std::string& password) {
  DeviceMessage m(kCmdSet, kSubCredentials, 0);
  std::string refusal;
  if (!MakeSetUserPassword(userName, password, &m, &refusal)) {
    Error(refusal);
    return false;
  }
  return SendSet(&m);
}

bool SettingsExchange::SetTimeZone(int index, const std::string& name) {
  DeviceMessage m(kCmdSet, kSubTimeZone, 0);
  std::string refusal;
  if (!MakeSetTimeZone(index, name, &m, &refusal)) {
    Error(refusal);
    return false;
  }
  return SendSet(&m);
}

bool SettingsExchange::SetLocalTime() {
  // The PC's time now, not when the box was ticked.
  DeviceMessage m = MakeSetClock(clock_.GetLocalTime());
  return SendSet(&m);
}

bool SettingsExchange::SetTimeSync(int enabled, const std::string& server) {
  DeviceMessage m = MakeSetTimeSync(enabled, server);
  return SendSet(&m);
}

}  // namespace corvane
