#pragma once
// Moving the PC's network adapter onto the fixed private network with the
// unit, and back, across a restart of the PC. The adapter's TCP/IP values
// live in the machine registry; what the procedure must remember between
// runs lives in the application profile:
//
//   state                         PrivateNetwork SaveOriginal Reconnect  adapter
//   1 never switched                    0             0           0      own values
//   2 switched, restart pending         1             1           1      private
//   3 on the private network            1             1           0      private
//   4 switched back, restart pending    0             1           1      remembered
//   5 switched back                     0             1           0      remembered
//
// The main window calls SwitchHostNetwork from its Connect command,
// ResumeAfterRestart as the last step of its start and ExitRestore whenever
// it ends.
//
// Where the Session holds a HostAddresses (NetworkManager in the program),
// the switch is live instead: the private address is added to or taken off
// a running device, nothing is restarted, and the connect follows at once.
// The registry's adapter values are then not used; the profile keeps the
// same five states, with what is needed to undo the change beside them (see
// hostnet/PrivateNetwork.h). A switch there passes from state 1 or 5 through
// 2 to 3 and from 3 through 4 to 5 within the call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace corvane {

class HostAddresses;
class IniProfile;
class Prompter;
class Restarter;
class Session;
enum class NetworkRequest;  // session/Session.h

inline constexpr const char* kAdapterKey = "SYSTEM\\CurrentControlSet\\Services\\El90x1\\Parameters\\Tcpip";
inline constexpr const char* kAdapterEnableDhcp = "EnableDHCP";
inline constexpr const char* kAdapterIpAddress = "IPAddress";
inline constexpr const char* kAdapterSubnetMask = "SubnetMask";

inline constexpr const char* kPrivateIpAddress = "192.168.1.2";
inline constexpr const char* kPrivateSubnetMask = "255.255.255.0";

// Profile sections and keys.
inline constexpr const char* kSectionTcpIp = "TCP/IP";
inline constexpr const char* kKeySaveOriginal = "SaveOriginal";
inline constexpr const char* kKeyEnableDhcp = "EnableDHCP";
inline constexpr const char* kKeyIpAddress = "IPAddress";
inline constexpr const char* kKeySubnetMask = "SubnetMask";
inline constexpr const char* kKeyPrivateNetwork = "PrivateNetwork";
inline constexpr const char* kKeyRestore = "Restore";
inline constexpr const char* kSectionStartup = "Startup";
inline constexpr const char* kKeyReconnect = "Reconnect";
inline constexpr const char* kKeyIp = "IP";
inline constexpr const char* kSectionLogOn = "LogOn";
inline constexpr const char* kKeyUserName = "UserName";
inline constexpr const char* kKeyPassword = "Password";

// The working buffer an address or mask passes through: the text and the two
// NULs that end a one-entry multi-string.
inline constexpr size_t kAdapterBufferSize = 52;
inline constexpr size_t kMaxAdapterText = kAdapterBufferSize - 2;  // 50 characters

// How SwitchHostNetwork went. SwitchedLive: the switch took effect at once,
// without a restart, and the connect to the unit that a restart would have
// led to has been tried.
enum class SwitchOutcome { RestartRequested, NothingDone, SwitchedLive };

// The bytes of a one-entry multi-string: the text, its NUL and a second NUL.
std::vector<uint8_t> MultiStringData(const std::string& text);

class HostNetwork {
 public:
  // runConnectCommand opens the connection dialog (the main window's Connect
  // command); it is run when the automatic connect after a restart fails.
  HostNetwork(Session& session, Prompter& prompter, RegistryStore& registry, IniProfile& profile, Restarter& restarter,
              std::function<void()> runConnectCommand);
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // request: onto the private network or back to the remembered values.
  // RestartRequested once the restart was asked for; NothingDone for no
  // request or one refused before anything changed.
  SwitchOutcome SwitchHostNetwork(NetworkRequest request);

  // Reads the private-network state into the Session and, after a switch,
  // connects to the unit by itself.
  void ResumeAfterRestart();

  // When this run began on the private network, offers to put the adapter's
  // own values back.
  void ExitRestore();

  // Copies the adapter value into buffer (bufferSize bytes) with a NUL right
  // after the bytes copied; at most bufferSize - 1 bytes are copied, so a
  // longer value is cut, never overrun. *length gets the value's full size.
  // False, with the buffer untouched, when the value is missing or empty.
  bool ReadAdapterValue(const std::string& name, uint8_t* buffer, size_t bufferSize, uint32_t* length);
  bool WriteAdapterValue(const std::string& name, const uint8_t* data, uint32_t length, RegType type);
  uint32_t EnableShutdownPrivilege();

 private:
  // The live switch and restore (see the top of this file).
  SwitchOutcome SwitchLive(HostAddresses& live, NetworkRequest request);
  void ExitRestoreLive(HostAddresses& live);
  // At the start: the live address back on its device when a restart of the
  // PC took it off; when it cannot be, the profile says the PC is off the
  // private network.
  void ReaddLiveAfterRestart(HostAddresses& live);
  // What the start after a restart does, at once: the Session's flag and
  // "Restore" from the profile, then the connect with its messages.
  void ConnectAfterSwitch();
  void RememberAdapterValues();
  // The first string of a multi-string adapter value, or empty when it
  // cannot be read or does not fit the working buffer whole.
  std::string ReadFirstString(const std::string& name);
  // Writes the remembered values back to the adapter, each only when it is
  // there to write (see the .cpp).
  void WriteBackRemembered();
  void WriteMultiString(const std::string& name, const std::string& text);

  Session& session_;
  Prompter& prompter_;
  RegistryStore& registry_;
  IniProfile& profile_;
  Restarter& restarter_;
  std::function<void()> runConnectCommand_;
};

}  // namespace corvane
