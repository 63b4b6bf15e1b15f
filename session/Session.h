#pragma once
// The window's one connection to a unit: the log-on the user gave, the
// private-network choice, the connection dialog's logic and the address
// history. The connection itself is a UnitClient; every operation on it
// runs through the session's OperationRunner, so the window's runner keeps
// the window alive while the unit works. Failures are told to the user here,
// in one place, so the same failure reads the same whichever dialog started
// the operation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostAddresses.h"
#include "platform/Prompter.h"
#include "platform/RegistryStore.h"
#include "unit/LogOn.h"
#include "unit/OperationRunner.h"
#include "unit/UnitClient.h"

namespace corvane {

inline constexpr const char* kAddressHistoryKey = "Software\\Tessaly\\Corvane\\IP";
inline constexpr const char* kDefaultUnitAddress = "192.168.1.2";

// What the log-on asks of the host network: onto the unit's private network,
// back to the PC's own values, or neither (PrivateNetworkRequest).
enum class NetworkRequest { None, SwitchToPrivateNetwork, SwitchBack };

// What the connection dialog's address box shows after its start.
struct AddressBoxContents {
  std::vector<std::string> entries;
  int selected = -1;      // entry selected, or -1 for none
  std::string fieldText;  // text in the edit part
};

// The message for a failed connect, or empty when the user needs none (a
// cancel). Shared by every front end, so they say the same.
std::string ConnectFailureText(const ConnectResult& result);
// Why a typed address cannot be used: "Invalid URL" for text that is no
// URL or names another service, otherwise the address message with the text.
std::string AddressRefusalText(const std::string& typed, ConnectError error);
// A failed FTP log-on: what happened and what to try, in plain words, then
// the server's or libcurl's own text, cut to what a message box can show,
// where it says more than the words before it.
std::string FtpLogOnFailureText(FtpFailure failure, const std::string& detail);

class Session {
 public:
  Session(Prompter& prompter, RegistryStore& registry, InternetSession& internet);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- the connection ---
  // Connects with the current log-on (empty credentials become the unit's
  // factory defaults, which the session then keeps) and tells the user why
  // when it fails.
  bool ConnectToUnit();
  bool Disconnect();  // always true
  bool HasFtpConnection() const { return client_.HasFtpConnection(); }
  bool IsLinkConnected() const { return client_.IsLinkConnected(); }
  LinkState GetLinkState() const { return client_.GetLinkState(); }
  // Every operation on the unit goes through its client.
  UnitClient& Client() { return client_; }
  NetworkRequest PrivateNetworkRequest() const;
  // After an operation the user cancelled on a standing link: a cancel
  // keeps the link, but one that hit a request half sent had to close it,
  // and then the user is told so in one sentence.
  void TellIfCancelClosedLink();

  // Where operations run: inline unless the window puts its own runner here.
  OperationRunner& Runner() const { return *runner_; }
  void SetRunner(OperationRunner* runner) { runner_ = runner ? runner : &inlineRunner_; }

  // --- the connection dialog's logic ---
  // Dialog start: the two entries of the template, then the address text and
  // the address history.
  AddressBoxContents StartDialog();
  // OK with what the dialog's fields hold: true when the dialog closes with
  // OK (a private-network change, or a connection stands).
  bool OnDialogOk(const LogOn& entered);

  // --- the log-on and the private-network state ---
  const LogOn& CurrentLogOn() const { return logOn_; }
  void SetLogOn(const LogOn& logOn) { logOn_ = logOn; }
  const std::string& Address() const { return logOn_.address; }
  void SetAddress(const std::string& address) { logOn_.address = address; }
  const std::string& UserName() const { return logOn_.userName; }
  const std::string& Password() const { return logOn_.password; }
  void SetUserName(const std::string& userName) { logOn_.userName = userName; }
  void SetPassword(const std::string& password) { logOn_.password = password; }
  void SetCredentials(const std::string& userName, const std::string& password) {
    logOn_.userName = userName;
    logOn_.password = password;
  }
  bool UsePrivateNetwork() const { return logOn_.usePrivateNetwork; }
  void SetUsePrivateNetwork(bool use) { logOn_.usePrivateNetwork = use; }
  bool PrivateNetworkActive() const { return privateNetworkActive_; }
  void SetPrivateNetworkActive(bool active) { privateNetworkActive_ = active; }
  // What puts the PC on the private network while it runs (NetworkManager
  // in the program); null where nothing can, and then the switch is not
  // offered. The device is the one the user chose, empty for the default.
  HostAddresses* GetHostAddresses() const { return hostAddresses_; }
  void SetHostAddresses(HostAddresses* addresses) { hostAddresses_ = addresses; }
  const std::string& PrivateNetworkDevice() const { return privateNetworkDevice_; }
  void SetPrivateNetworkDevice(const std::string& device) { privateNetworkDevice_ = device; }
  // Whether the connection dialog shows its private-network check: when the
  // network service answers. Asks the service.
  bool PrivateNetworkOffered() const;

  Prompter& GetPrompter() const { return prompter_; }
  RegistryStore& GetRegistry() const { return registry_; }

 private:
  Prompter& prompter_;
  RegistryStore& registry_;
  UnitClient client_;
  InlineRunner inlineRunner_;
  OperationRunner* runner_ = &inlineRunner_;
  LogOn logOn_;
  bool privateNetworkActive_ = false;
  HostAddresses* hostAddresses_ = nullptr;
  std::string privateNetworkDevice_;
  bool historyFailureTold_ = false;  // once per run: see RememberAddress
};

}  // namespace corvane
