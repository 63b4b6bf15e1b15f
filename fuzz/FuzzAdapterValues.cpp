// The network adapter's values in the machine registry are whatever the
// system (or a person with an editor) left there: any type, any length. The
// switch onto the private network remembers them and the switch back must
// put back exactly what was remembered, never a cut or overrun address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzFiles.h"
#include "hostnet/HostNetwork.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/Prompter.h"
#include "platform/Restarter.h"

namespace {

const std::string& Folder() {
  static const std::string folder = corvane::fuzz::MakeFolder("adapter");
  return folder;
}

// Answers every box with its default and shows nothing.
class SilentPrompter : public corvane::Prompter {
 public:
  int MessageBox(const std::string&, unsigned flags, corvane::CaptionKind) override {
    return (flags & corvane::kMbButtonMask) == corvane::kMbYesNo ? corvane::kIdNo : corvane::kIdOk;
  }
  void SetWaitCursor(bool) override {}
};

// Never restarts anything; counts the requests.
class CountingRestarter : public corvane::Restarter {
 public:
  uint32_t EnableShutdownPrivilege() override { return 0; }
  bool ExitWindows(unsigned, uint32_t) override {
    ++restarts;
    return true;
  }
  int restarts = 0;
};

const corvane::RegType kTypes[] = {corvane::RegType::MultiString, corvane::RegType::String, corvane::RegType::Dword};

// What the working buffer makes of a value: its first string when that ends
// inside the 50 characters, else nothing.
std::string FirstString(const std::vector<uint8_t>& value) {
  std::string text;
  for (size_t i = 0; i < value.size() && i < corvane::kAdapterBufferSize - 1 && value[i] != 0; ++i)
    text.push_back(static_cast<char>(value[i]));
  return text.size() > corvane::kMaxAdapterText ? std::string() : text;
}

// The profile keeps one line a value: a text with a control character in
// it is not remembered.
bool Rememberable(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  return !text.empty();
}

std::vector<uint8_t> Adapter(corvane::RegistryStore& registry, const char* name) {
  corvane::RegType type;
  std::vector<uint8_t> data;
  registry.QueryValue(corvane::kAdapterKey, name, &type, &data);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Types of the three values, then where the input is cut into them.
  const uint8_t types = data[0];
  const size_t rest = size - 3;
  const size_t cut1 = data[1] % (rest + 1);
  const size_t cut2 = cut1 + data[2] % (rest - cut1 + 1);
  const uint8_t* body = data + 3;
  const std::vector<uint8_t> dhcp(body, body + cut1);
  const std::vector<uint8_t> address(body + cut1, body + cut2);
  const std::vector<uint8_t> mask(body + cut2, body + rest);

  const std::string hive = Folder() + "/HKEY_LOCAL_MACHINE.reg";
  const std::string ini = Folder() + "/CorvaneTools.ini";
  std::remove(hive.c_str());
  std::remove(ini.c_str());

  corvane::RegistryStore registry(hive);
  registry.Load();
  if (registry.CreateKey(corvane::kAdapterKey) != corvane::RegResult::Success) return 0;
  registry.SetValue(corvane::kAdapterKey, corvane::kAdapterEnableDhcp, kTypes[types % 3], dhcp);
  registry.SetValue(corvane::kAdapterKey, corvane::kAdapterIpAddress, kTypes[types / 3 % 3], address);
  registry.SetValue(corvane::kAdapterKey, corvane::kAdapterSubnetMask, kTypes[types / 9 % 3], mask);
  // What the store keeps is what the adapter holds.
  const std::vector<uint8_t> heldAddress = Adapter(registry, corvane::kAdapterIpAddress);
  const std::vector<uint8_t> heldMask = Adapter(registry, corvane::kAdapterSubnetMask);
  const std::vector<uint8_t> heldDhcp = Adapter(registry, corvane::kAdapterEnableDhcp);

  corvane::IniProfile profile(ini);
  profile.Load();
  SilentPrompter prompter;
  CountingRestarter restarter;
  static corvane::InternetSession internet;
  corvane::Session session(prompter, registry, internet);
  corvane::HostNetwork network(session, prompter, registry, profile, restarter, nullptr);

  if (network.SwitchHostNetwork(corvane::NetworkRequest::SwitchToPrivateNetwork) !=
      corvane::SwitchOutcome::RestartRequested)
    __builtin_trap();
  if (Adapter(registry, corvane::kAdapterIpAddress) != corvane::MultiStringData(corvane::kPrivateIpAddress))
    __builtin_trap();
  if (network.SwitchHostNetwork(corvane::NetworkRequest::SwitchBack) != corvane::SwitchOutcome::RestartRequested ||
      restarter.restarts != 2)
    __builtin_trap();

  // Back: each text that was remembered whole, else the private one stays.
  const std::string firstAddress = FirstString(heldAddress);
  const std::vector<uint8_t> wantAddress = Rememberable(firstAddress)
                                               ? corvane::MultiStringData(firstAddress)
                                               : corvane::MultiStringData(corvane::kPrivateIpAddress);
  if (Adapter(registry, corvane::kAdapterIpAddress) != wantAddress) __builtin_trap();
  const std::string firstMask = FirstString(heldMask);
  const std::vector<uint8_t> wantMask = Rememberable(firstMask) ? corvane::MultiStringData(firstMask)
                                                                : corvane::MultiStringData(corvane::kPrivateSubnetMask);
  if (Adapter(registry, corvane::kAdapterSubnetMask) != wantMask) __builtin_trap();
  // The switch is the first four bytes of what was there, zeros after it.
  std::vector<uint8_t> wantDhcp(4, 0);
  for (size_t i = 0; i < 4 && i < heldDhcp.size(); ++i) wantDhcp[i] = heldDhcp[i];
  if (Adapter(registry, corvane::kAdapterEnableDhcp) != wantDhcp) __builtin_trap();
  return 0;
}
