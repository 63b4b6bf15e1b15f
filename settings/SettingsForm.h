#pragma once
// What the settings dialog shows and the user edits: filled from the unit
// before the dialog runs, read back after OK. The Qt dialog binds its
// controls to these members; the logic around them works without a window.

#include <cstdint>
#include <string>

namespace corvane {

struct SettingsForm {
  bool sntpLastSyncGood = false;  // the unit's last SNTP contact succeeded
  bool ipChanged = false;         // one of the four address fields was edited
  bool timeZoneChanged = false;   // an entry of the time-zone list was chosen
  int32_t timeZoneIndex = 0;      // position in the sorted time-zone list
  std::string ipAddress;
  bool changePassword = false;
  bool changeUserName = false;
  std::string confirmPassword;
  std::string newPassword;
  std::string newUserId;
  std::string subnetMask;
  std::string dns;
  std::string gateway;
  bool sntpEnabled = false;
  std::string sntpServer;
  std::string timeZoneName;  // display name of the selected time zone
  bool setClock = false;     // set the unit's clock to the PC's time
  std::string timeAtConnection;
};

// Typing limits of the fields.
inline constexpr int kIpAddressLimit = 15;

}  // namespace corvane
