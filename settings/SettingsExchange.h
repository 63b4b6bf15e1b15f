#pragma once
// The IP-address option: read the unit's addresses, SNTP settings, time
// zone and clock, let the user edit them, and send back what changed in a
// fixed order, stopping at the first failure.

#include <functional>
#include <string>

#include "link/DeviceLink.h"
#include "link/Session.h"
#include "platform/DateTime.h"
#include "platform/Prompter.h"
#include "settings/SettingsForm.h"

namespace corvane {

class SettingsExchange {
 public:
  SettingsExchange(Session& session, Prompter& prompter, const Clock& clock);

  // Shows the filled form modally; true when the user pressed OK.
  using RunDialog = std::function<bool(SettingsForm& form)>;

  void OnIPAddress(const RunDialog& runDialog);

  // Each sends one set request through the link in use and needs its one
  // acknowledgement byte. On failure it shows "Error communicating with
  // Corvane..." (or why the value cannot be sent) and returns false.
  bool SetIPAddresses(const std::string& ipAddress, const std::string& subnetMask, const std::string& dns,
                      const std::string& gateway);
  bool SetUserPassword(const std::string& userName, const std::string& password);
  bool SetTimeZone(int index, const std::string& name);
  bool SetLocalTime();
  bool SetTimeSync(int enabled, const std::string& server);

  // The link the last OnIPAddress took from the session.
  DeviceLink* LinkInUse() const { return link_; }
  void SetLinkInUse(DeviceLink* link) { link_ = link; }

 private:
  bool Get(DeviceMessage* message, size_t replyBytes);
  bool SendSet(DeviceMessage* message);
  void Error(const std::string& text);

  Session& session_;
  Prompter& prompter_;
  const Clock& clock_;
  DeviceLink* link_ = nullptr;
};

}  // namespace corvane
