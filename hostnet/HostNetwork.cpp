#include "hostnet/HostNetwork.h"

#include <cstring>
#include <memory>
#include <utility>

#include "hostnet/PrivateNetwork.h"
#include "hostnet/SavedLogOn.h"
#include "session/Connected.h"
#include "session/Session.h"
#include "platform/IniProfile.h"
#include "platform/Prompter.h"
#include "platform/Restarter.h"
#include "res/StringTable.h"

namespace corvane {

namespace {

std::vector<uint8_t> DwordData(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// A remembered address or mask worth writing back: not empty (that would
// wipe the adapter's address) and short enough for the working buffer
// (cutting it would make a different address).
bool IsWritableText(const std::string& text) { return !text.empty() && text.size() <= kMaxAdapterText; }

}  // namespace

std::vector<uint8_t> MultiStringData(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  data.push_back(0);
  return data;
}

HostNetwork::HostNetwork(Session& session, Prompter& prompter, RegistryStore& registry, IniProfile& profile,
                         Restarter& restarter, std::function<void()> runConnectCommand)
    : session_(session),
      prompter_(prompter),
      registry_(registry),
      profile_(profile),
      restarter_(restarter),
      runConnectCommand_(std::move(runConnectCommand)) {}

// ---- Adapter values --------------------------------------------------------

bool HostNetwork::ReadAdapterValue(const std::string& name, uint8_t* buffer, size_t bufferSize, uint32_t* length) {
  if (registry_.CreateKey(kAdapterKey) != RegResult::Success) return false;
  RegType type;
  std::vector<uint8_t> data;
  if (registry_.QueryValue(kAdapterKey, name, &type, &data) != RegResult::Success || data.empty()) return false;
  if (buffer == nullptr || bufferSize == 0) return false;
  if (length) *length = static_cast<uint32_t>(data.size());
  // Room is kept for the NUL after the bytes; the rest of a longer value is
  // left out rather than written past the buffer.
  const size_t copied = data.size() < bufferSize ? data.size() : bufferSize - 1;
  std::memcpy(buffer, data.data(), copied);
  buffer[copied] = 0;
  return true;
}

bool HostNetwork::WriteAdapterValue(const std::string& name, const uint8_t* data, uint32_t length, RegType type) {
  if (registry_.CreateKey(kAdapterKey) != RegResult::Success) return false;
  const std::vector<uint8_t> bytes(data, data + length);
  return registry_.SetValue(kAdapterKey, name, type, bytes) == RegResult::Success;
}

uint32_t HostNetwork::EnableShutdownPrivilege() { return restarter_.EnableShutdownPrivilege(); }

std::string HostNetwork::ReadFirstString(const std::string& name) {
  uint8_t buffer[kAdapterBufferSize] = {};
  uint32_t length = 0;
  if (!ReadAdapterValue(name, buffer, sizeof buffer, &length)) return std::string();
  // The first string must end inside what fitted; one that was cut is
  // refused, as a cut address is another address.
  // ReadAdapterValue always leaves a NUL inside the buffer.
  const void* end = std::memchr(buffer, 0, sizeof buffer);
  const size_t firstLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - buffer);
  if (firstLength > kMaxAdapterText) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer), firstLength);
}

void HostNetwork::RememberAdapterValues() {
  profile_.WriteInt(kSectionTcpIp, kKeySaveOriginal, 1);

  uint8_t buffer[kAdapterBufferSize] = {};
  uint32_t length = 0;
  uint32_t dhcp = 0;
  if (ReadAdapterValue(kAdapterEnableDhcp, buffer, sizeof buffer, &length)) {
    dhcp = static_cast<uint32_t>(buffer[0]) | (static_cast<uint32_t>(buffer[1]) << 8) |
           (static_cast<uint32_t>(buffer[2]) << 16) | (static_cast<uint32_t>(buffer[3]) << 24);
  }
  profile_.WriteInt(kSectionTcpIp, kKeyEnableDhcp, static_cast<int>(dhcp));

  profile_.WriteString(kSectionTcpIp, kKeyIpAddress, ReadFirstString(kAdapterIpAddress));
  profile_.WriteString(kSectionTcpIp, kKeySubnetMask, ReadFirstString(kAdapterSubnetMask));
}

void HostNetwork::WriteMultiString(const std::string& name, const std::string& text) {
  const std::vector<uint8_t> data = MultiStringData(text);
  WriteAdapterValue(name, data.data(), static_cast<uint32_t>(data.size()), RegType::MultiString);
}

// Only what was really remembered goes back. With nothing remembered
// ("SaveOriginal" 0, which only a hand-edited profile gives here) nothing is
// written; a DHCP switch the profile does not hold, an empty address or mask
// (it would leave the adapter without one) and a text too long for the
// working buffer are each left out, and the adapter keeps its current value.
void HostNetwork::WriteBackRemembered() {
  if (profile_.GetInt(kSectionTcpIp, kKeySaveOriginal) == 0) return;
  if (profile_.HasKey(kSectionTcpIp, kKeyEnableDhcp)) {
    const std::vector<uint8_t> dhcp = DwordData(static_cast<uint32_t>(profile_.GetInt(kSectionTcpIp, kKeyEnableDhcp)));
    WriteAdapterValue(kAdapterEnableDhcp, dhcp.data(), static_cast<uint32_t>(dhcp.size()), RegType::Dword);
  }
  const std::string address = profile_.GetString(kSectionTcpIp, kKeyIpAddress);
  if (IsWritableText(address)) WriteMultiString(kAdapterIpAddress, address);
  const std::string mask = profile_.GetString(kSectionTcpIp, kKeySubnetMask);
  if (IsWritableText(mask)) WriteMultiString(kAdapterSubnetMask, mask);
}

// ---- The procedure ---------------------------------------------------------

SwitchOutcome HostNetwork::SwitchHostNetwork(NetworkRequest request) {
  if (request == NetworkRequest::None) return SwitchOutcome::NothingDone;
  if (request == NetworkRequest::SwitchToPrivateNetwork) {
    // The PC is not moved for an address the connect after it would refuse,
    // nor for one that another reader might take for the PC's own. (No
    // address yet is no such risk: the reconnect has nothing to go to.)
    const UnitAddress parsed = ParseUnitAddress(session_.Address());
    if (!session_.Address().empty() && !parsed.ok()) {
      AppMessageBox(prompter_, AddressRefusalText(session_.Address(), parsed.error), kMbIconStop);
      return SwitchOutcome::NothingDone;
    }
    // The unit cannot be reached at the address the PC itself would take.
    if (CollidesWithPrivateAddress(session_.Address())) {
      AppMessageBox(prompter_, CollisionText(), kMbIconWarning);
      return SwitchOutcome::NothingDone;
    }
  }
  if (HostAddresses* live = session_.GetHostAddresses()) return SwitchLive(*live, request);

  // Remembered once; a later switch keeps the first values.
  if (profile_.GetInt(kSectionTcpIp, kKeySaveOriginal) == 0) RememberAdapterValues();

  if (request == NetworkRequest::SwitchToPrivateNetwork) {
    const std::vector<uint8_t> dhcp = DwordData(0);
    WriteAdapterValue(kAdapterEnableDhcp, dhcp.data(), static_cast<uint32_t>(dhcp.size()), RegType::Dword);
    WriteMultiString(kAdapterIpAddress, kPrivateIpAddress);
    WriteMultiString(kAdapterSubnetMask, kPrivateSubnetMask);
    profile_.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1);
  } else {
    WriteBackRemembered();
    profile_.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 0);
  }

  // What the start after the restart needs to connect by itself.
  profile_.WriteInt(kSectionStartup, kKeyReconnect, 1);
  profile_.WriteString(kSectionStartup, kKeyIp, session_.Address());
  profile_.WriteString(kSectionLogOn, kKeyUserName, session_.UserName());
  profile_.WriteString(kSectionLogOn, kKeyPassword, session_.Password());

  // The values are written already: OK is the only way on.
  AppMessageBox(prompter_, LoadStringById(IDS_RECONFIGURE_NETWORK), kMbOk);
  EnableShutdownPrivilege();
  restarter_.ExitWindows(kEwxReboot | kEwxForce, 0);
  return SwitchOutcome::RestartRequested;
}

void HostNetwork::ResumeAfterRestart() {
  if (HostAddresses* live = session_.GetHostAddresses()) ReaddLiveAfterRestart(*live);

  const int privateNetwork = profile_.GetInt(kSectionTcpIp, kKeyPrivateNetwork);
  session_.SetPrivateNetworkActive(privateNetwork != 0);
  profile_.WriteInt(kSectionTcpIp, kKeyRestore, privateNetwork);

  if (profile_.GetInt(kSectionStartup, kKeyReconnect) == 0) {
    ClearSavedLogOn(profile_);  // nothing will read it
    return;
  }
  // Cleared before trying, so a failed attempt is not repeated next start.
  profile_.WriteInt(kSectionStartup, kKeyReconnect, 0);

  session_.SetCredentials(profile_.GetString(kSectionLogOn, kKeyUserName),
                          profile_.GetString(kSectionLogOn, kKeyPassword));
  ClearSavedLogOn(profile_);
  session_.SetAddress(profile_.GetString(kSectionStartup, kKeyIp));

  if (session_.ConnectToUnit()) {
    ShowConnectSucceeded(session_, prompter_);
  } else if (runConnectCommand_) {
    // ConnectToUnit has said why; the user gets the connection dialog.
    runConnectCommand_();
  }
}

void HostNetwork::ExitRestore() {
  // "Restore" alone decides: it says this run began on the private network.
  if (profile_.GetInt(kSectionTcpIp, kKeyRestore) == 0) return;
  if (AppMessageBox(prompter_, LoadStringById(IDS_KEEP_PRIVATE_NETWORK), kMbYesNo | kMbIconQuestion) != kIdNo) return;
  if (HostAddresses* live = session_.GetHostAddresses()) {
    ExitRestoreLive(*live);
    return;
  }

  WriteBackRemembered();
  profile_.WriteInt(kSectionStartup, kKeyReconnect, 0);
  profile_.WriteInt(kSectionTcpIp, kKeySaveOriginal, 0);
  profile_.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 0);
  AppMessageBox(prompter_, LoadStringById(IDS_RESTORE_NETWORK), kMbOk);
  // The adapter takes the values at the next restart, whenever that comes.
  EnableShutdownPrivilege();
}

// ---- The live switch ----------------------------------------------------------

namespace {

// Runs one request to the network service where the Session runs its
// operations (off the window's thread in the program). The result is shared
// with the work, as a worker left behind may still write it.
PrivateNetworkStep RunStep(Session& session, const std::function<PrivateNetworkStep()>& step) {
  auto result = std::make_shared<PrivateNetworkStep>();
  if (!session.Runner().Run([result, step](const CancelToken&) { *result = step(); })) {
    PrivateNetworkStep unknown;
    unknown.message = LoadStringById(IDS_NETWORK_REQUEST_INTERRUPTED);
    return unknown;
  }
  return *result;
}

}  // namespace

SwitchOutcome HostNetwork::SwitchLive(HostAddresses& live, NetworkRequest request) {
  PrivateNetworkStep step;
  if (request == NetworkRequest::SwitchToPrivateNetwork) {
    const std::string device = session_.PrivateNetworkDevice();
    step = RunStep(session_, [&live, device] { return AddPrivateAddress(live, device); });
  } else {
    const PrivateNetworkRecord record = ReadPrivateNetworkRecord(profile_);
    step = RunStep(session_, [&live, record] { return RemovePrivateAddress(live, record); });
  }
  if (!step.ok) {
    // Nothing is written: the profile keeps telling the state the PC is in.
    AppMessageBox(prompter_, step.message, kMbIconStop);
    return SwitchOutcome::NothingDone;
  }
  if (request == NetworkRequest::SwitchToPrivateNetwork) {
    RecordPrivateAddress(profile_, step);
  } else {
    if (profile_.GetInt(kSectionTcpIp, kKeySaveOriginal) == 0) profile_.WriteInt(kSectionTcpIp, kKeySaveOriginal, 1);
    ForgetPrivateAddress(profile_);
  }
  ConnectAfterSwitch();
  return SwitchOutcome::SwitchedLive;
}

void HostNetwork::ReaddLiveAfterRestart(HostAddresses& live) {
  if (profile_.GetInt(kSectionTcpIp, kKeyPrivateNetwork) == 0) return;
  const PrivateNetworkRecord record = ReadPrivateNetworkRecord(profile_);
  if (record.address.empty()) return;
  const PrivateNetworkStep step = RunStep(session_, [&live, record] {
    // A service that does not answer cannot tell whether the address is
    // there: the record stays, and the end of the run tries and says so.
    if (!live.Answers()) {
      PrivateNetworkStep unknown;
      unknown.ok = true;
      return unknown;
    }
    return ReaddPrivateAddress(live, record);
  });
  if (step.ok) return;
  AppMessageBox(prompter_, step.message, kMbIconStop);
  // Nothing of ours is on the device, so nothing is left to undo.
  ForgetPrivateAddress(profile_);
}

void HostNetwork::ConnectAfterSwitch() {
  const int privateNetwork = profile_.GetInt(kSectionTcpIp, kKeyPrivateNetwork);
  session_.SetPrivateNetworkActive(privateNetwork != 0);
  // The end of this run asks about the private network only while it is
  // on; a switch back has already put the PC's own settings back.
  profile_.WriteInt(kSectionTcpIp, kKeyRestore, privateNetwork);
  if (profile_.GetInt(kSectionStartup, kKeyReconnect) != 0) profile_.WriteInt(kSectionStartup, kKeyReconnect, 0);
  if (session_.ConnectToUnit()) {
    ShowConnectSucceeded(session_, prompter_);
  } else if (runConnectCommand_) {
    runConnectCommand_();
  }
}

void HostNetwork::ExitRestoreLive(HostAddresses& live) {
  const PrivateNetworkRecord record = ReadPrivateNetworkRecord(profile_);
  const PrivateNetworkStep step = RunStep(session_, [&live, record] { return RemovePrivateAddress(live, record); });
  if (!step.ok) {
    // The profile stays as it is, so the next run asks again.
    AppMessageBox(prompter_, step.message, kMbIconStop);
    return;
  }
  ForgetPrivateAddress(profile_);
  profile_.WriteInt(kSectionStartup, kKeyReconnect, 0);
  profile_.WriteInt(kSectionTcpIp, kKeySaveOriginal, 0);
  // Told only when something was taken off: an address that a restart of
  // the PC has dropped already leaves nothing to restore.
  if (step.changed) AppMessageBox(prompter_, LoadStringById(IDS_RESTORE_NETWORK), kMbOk);
}

}  // namespace corvane
