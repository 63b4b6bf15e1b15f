#pragma once
// What the settings dialog shows and the user edits: filled from the unit
// before the dialog runs, read back after OK. The Qt dialog binds its
// controls to these members; the logic around them works without a window.

#include <cstdint>
#include <string>

namespace corvane {

struct SettingsForm {
  bool sntpLastSyncGood = false;    // the unit's last SNTP contact succeeded
  bool m_bIPChanged = false;        // one of the four address fields was edited
  bool m_bTimeZoneChanged = false;  // an entry of the time-zone list was chosen
  int32_t m_nTimeZone = 0;          // position in the sorted time-zone list
  std::string m_strIPAddress;
  bool m_bChangePassword = false;
  bool m_bChangeUserName = false;
  std::string m_strConfirmPassword;
  std::string m_strNewPassword;
  std::string m_strNewUserID;
  std::string m_strSubnetMask;
  std::string m_strDns;
  std::string m_strGateway;
  bool m_bEnableSntp = false;
  std::string m_strSntpServer;
  std::string m_strTimeZone;  // display name of the selected time zone
  bool m_bSetPCTime = false;
  std::string m_strTimeAtConnection;
};

// Typing limits of the fields.
inline constexpr int kIpAddressLimit = 15;

}  // namespace corvane
