#pragma once
// The one connection to a unit: the control channel and the FTP session,
// opened together at log-on and owned here until Disconnect. It also holds
// what the connection dialog shows (address, credentials, private-network
// check) and does that dialog's logic; the Qt dialog only moves values
// between its controls and these members.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/DeviceLink.h"
#include "platform/FtpConnection.h"
#include "platform/OsVersion.h"
#include "platform/Prompter.h"
#include "platform/RegistryStore.h"

namespace corvane {

inline constexpr const char* kAddressHistoryKey = "Software\\Tessaly\\Corvane\\IP";
inline constexpr const char* kPlaceholderUserName = "ajzskgt";
inline constexpr const char* kPlaceholderPassword = "voidpwd";
inline constexpr const char* kDefaultUnitAddress = "192.168.1.2";
inline constexpr size_t kCredentialLimit = 8;  // characters the log-on fields take

// PrivateNetworkRequest answers.
inline constexpr int kSwitchToPrivateNetwork = 100;
inline constexpr int kSwitchBack = 200;

// What the connection dialog's address box shows after its start.
struct AddressBoxContents {
  std::vector<std::string> entries;
  int selected = -1;      // entry selected, or -1 for none
  std::string fieldText;  // text in the edit part
};

class Session {
 public:
  Session(Prompter& prompter, RegistryStore& registry, InternetSession& internet, const OsVersionInfo& osVersion);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- the connection ---
  bool ConnectToUnit();
  bool Disconnect();  // always true
  bool HasFtpConnection() const { return ftp_ != nullptr; }
  bool IsLinkConnected() const { return link_ != nullptr && link_->IsConnected(); }
  DeviceLink* GetDeviceLink() const { return link_.get(); }
  FtpConnection* GetOpenFtpConnection() const { return ftp_.get(); }
  int PrivateNetworkRequest() const;

  // --- the connection dialog's logic ---
  // Dialog start: the two entries of the template, then the address text and
  // the address history. checkBoxEnabled tells whether the private-network
  // box may be used on this system.
  AddressBoxContents StartDialog(bool* checkBoxEnabled);
  // OK, after the dialog moved its controls into the members: true when the
  // dialog closes with OK (a private-network change, or a connection stands).
  bool OnDialogOk();

  // Members other subsystems read and set.
  int m_bPrivateNetworkActive = 0;
  std::string m_strAddress;
  std::string m_strPassword;
  std::string m_strUserName;
  int m_bUsePrivateNetwork = 0;
  uint32_t m_dwServiceType = 0;
  uint16_t m_nPort = 0;
  std::string m_strObject;
  std::string m_strServer;

  Prompter& GetPrompter() const { return prompter_; }
  RegistryStore& GetRegistry() const { return registry_; }
  const OsVersionInfo& GetOsVersion() const { return osVersion_; }

 private:
  Prompter& prompter_;
  RegistryStore& registry_;
  InternetSession& internet_;
  const OsVersionInfo& osVersion_;
  std::unique_ptr<FtpConnection> ftp_;
  std::unique_ptr<DeviceLink> link_;
  bool historyFailureTold_ = false;  // once per run: see RememberAddress
};

}  // namespace corvane
