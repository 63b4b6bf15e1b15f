#pragma once
// What the settings dialog shows and the user edits: filled from the unit
// before the dialog runs, read back after OK. The Qt dialog binds its
// controls to these members; the logic around them works without a window.

#include <cstdint>
#include <string>

namespace corvane {

struct SettingsForm {
  int32_t m_nSntpStatus = 0;       // last SNTP connection status: 0 failed, otherwise good
  uint8_t m_bIPChanged = 0;        // one of the four address fields was edited
  uint8_t m_bTimeZoneChanged = 0;  // an entry of the time-zone list was chosen
  int32_t m_nTimeZone = 0;         // position in the sorted time-zone list
  std::string m_strIPAddress;
  int m_bChangePassword = 0;
  int m_bChangeUserName = 0;
  std::string m_strConfirmPassword;
  std::string m_strNewPassword;
  std::string m_strNewUserID;
  std::string m_strSubnetMask;
  std::string m_strDns;
  std::string m_strGateway;
  int m_bEnableSntp = 0;
  std::string m_strSntpServer;
  std::string m_strTimeZone;  // display name of the selected time zone
  int m_bSetPCTime = 0;
  std::string m_strTimeAtConnection;
};

// Typing limits of the fields.
inline constexpr int kIpAddressLimit = 15;

}  // namespace corvane
