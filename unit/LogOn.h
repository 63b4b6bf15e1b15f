#pragma once
// What one log-on to a unit needs: its address as typed, the FTP
// credentials and whether the PC should move onto the unit's private
// network first.

#include <cstddef>
#include <string>

#include "link/DeviceMessage.h"  // kCredentialLimit

namespace corvane {

inline constexpr const char* kPlaceholderUserName = "ajzskgt";
inline constexpr const char* kPlaceholderPassword = "voidpwd";

struct LogOn {
  std::string address;
  std::string userName;
  std::string password;
  bool usePrivateNetwork = false;
};

// The one place a log-on is cut to what the fields take: text that reached
// the fields past their limit is not what the user could have seen.
LogOn MakeLogOn(std::string address, std::string userName, std::string password, bool usePrivateNetwork = false);

// The unit's FTP server needs some log-on: an empty user name or password
// means its factory defaults, both of them.
LogOn WithPlaceholders(LogOn logOn);

}  // namespace corvane
