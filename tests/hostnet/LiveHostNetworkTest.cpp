// The private network switched live through NetworkManager: the stand-in
// runs on a bus of the test's own (tests/support/NmMock.h), never on the
// machine's system bus. The unit of the automatic connects is the simulator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostnet/HostNetwork.h"
#include "hostnet/PrivateNetwork.h"
#include "session/Connected.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/NetworkManager.h"
#include "platform/Sockets.h"
#include "res/StringTable.h"
#include "tests/support/RecordingRestarter.h"
#include "tests/support/NmMock.h"
#include "tests/support/HostNetworkRig.h"
#include "tests/support/HostNetworkStates.h"
#include "tests/support/HostNetworkTransitions.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::NmMock;
using testing::RecordingPrompter;
using testing::RecordingRestarter;
using testing::SimProcess;
using testing::StateOf;
using Strings = std::vector<std::string>;

// eth0 carries the default route, eth1 is a second wired device, wlan0 is
// not connected.
const char kDevices[] =
    R"({"devices": [{"name": "eth0", "addresses": ["10.1.2.3/16"], "default": true},
                    {"name": "eth1", "addresses": ["172.16.5.9/24", "172.16.6.9/24"], "method": "manual"},
                    {"name": "wlan0", "connected": false}]})";
const char kOwnAddresses[] = "eth0=10.1.2.3/16;eth1=172.16.5.9/24,172.16.6.9/24;wlan0=-";
const char kPrivateOnEth0[] = "eth0=10.1.2.3/16,192.168.1.2/24;eth1=172.16.5.9/24,172.16.6.9/24;wlan0=-";

const std::string kRestoreNote = LoadStringById(IDS_RESTORE_NETWORK);
const std::string kQuestion = LoadStringById(IDS_KEEP_PRIVATE_NETWORK);

class LiveHostNetworkTest : public ::testing::Test, protected testing::HostNetworkRig {
 protected:
  explicit LiveHostNetworkTest(const char* devices = kDevices) : nm_(devices) {}

  void SetUp() override {
    ASSERT_TRUE(nm_.Started()) << "dbus-daemon and python3-dbusmock are needed (scripts/deps.sh)";
    InitSockets();
    char pattern[] = "/tmp/corvane-livenet-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    UseFolder(dir_);
    ownSettings_ = nm_.RunningSettings();
    StartRun();
  }

  void TearDown() override {
    EndRun();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void PrepareSession(Session& session) override { session.SetHostAddresses(&addresses_); }
  void ConnectCommandRan() override { ++connectCommands_; }

  // The profile, and the stand-in's running settings, as earlier runs leave
  // them in each state: on the private network the address is on eth0 and
  // recorded as ours.
  void EnterState(int state, const std::string& unitAddress) {
    ASSERT_TRUE(testing::WriteStateKeys(*profile_, state, unitAddress));
    if (testing::OnPrivateNetworkIn(state)) {
      ASSERT_TRUE(addresses_.AddAddress("eth0", kPrivateIpAddress, kPrivatePrefixLength).changed);
      ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyDevice, "eth0"));
      ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyAddedAddress, PrivateAddressText()));
    }
    StartRun();
  }

  NmMock nm_;
  NetworkManagerAddresses addresses_;
  std::string dir_;
  std::string ownSettings_;  // the stand-in's running settings before the test
  int connectCommands_ = 0;
};

// ---------------------------------------------------------------- the calls NetworkManager gets

TEST_F(LiveHostNetworkTest, OnAndOffReapplyTheAppliedConnectionAndLeaveItExactlyAsBefore) {
  const AddressChange on = addresses_.AddAddress("eth0", kPrivateIpAddress, kPrivatePrefixLength);
  EXPECT_TRUE(on.ok) << on.error;
  EXPECT_TRUE(on.changed);
  EXPECT_EQ(nm_.RunningAddresses(), kPrivateOnEth0);

  // A second add finds it there and changes nothing.
  EXPECT_FALSE(addresses_.AddAddress("eth0", kPrivateIpAddress, kPrivatePrefixLength).changed);

  const AddressChange off = addresses_.RemoveAddress("eth0", kPrivateIpAddress, kPrivatePrefixLength);
  EXPECT_TRUE(off.ok) << off.error;
  EXPECT_TRUE(off.changed);
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);

  // Each change is read, then reapplied with the version id read, both
  // address forms alike; nothing else is asked and no saved profile is touched.
  EXPECT_EQ(nm_.DeviceCalls(), (Strings{"GetAppliedConnection eth0",
                                        "Reapply eth0 version=1 flags=0 addresses=10.1.2.3/16,192.168.1.2/24 "
                                        "legacy=10.1.2.3/16,192.168.1.2/24",
                                        "GetAppliedConnection eth0", "GetAppliedConnection eth0",
                                        "Reapply eth0 version=2 flags=0 addresses=10.1.2.3/16 legacy=10.1.2.3/16"}));
  EXPECT_EQ(nm_.SettingsCalls(), 0);
}

TEST_F(LiveHostNetworkTest, RemovingTakesOffOnlyThatAddress) {
  ASSERT_TRUE(addresses_.AddAddress("eth1", kPrivateIpAddress, kPrivatePrefixLength).ok);
  ASSERT_TRUE(addresses_.RemoveAddress("eth1", kPrivateIpAddress, kPrivatePrefixLength).ok);
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
  // Not there: nothing is reapplied.
  const AddressChange again = addresses_.RemoveAddress("eth1", kPrivateIpAddress, kPrivatePrefixLength);
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(nm_.DeviceCalls().size(), 5u);
}

TEST_F(LiveHostNetworkTest, DevicesAndTheChoiceOfOne) {
  std::string error;
  const std::vector<NetDevice> devices = addresses_.Devices(&error);
  ASSERT_EQ(devices.size(), 3u) << error;
  EXPECT_EQ(devices[0].name, "eth0");
  EXPECT_TRUE(devices[0].defaultRoute);
  EXPECT_TRUE(devices[0].connected);
  EXPECT_FALSE(devices[1].defaultRoute);
  EXPECT_FALSE(devices[2].connected);

  struct Case {
    const char* wanted;
    bool ok;
    const char* device;
  };
  for (const Case& c : {Case{"", true, "eth0"}, Case{"eth1", true, "eth1"}, Case{"eth9", false, ""}}) {
    SCOPED_TRACE(c.wanted);
    std::string device, why;
    EXPECT_EQ(ChoosePrivateNetworkDevice(addresses_, c.wanted, &device, &why), c.ok) << why;
    EXPECT_EQ(device, c.device);
  }

  // A device that runs no connection has nothing to add to: told, nothing changed.
  const PrivateNetworkStep step = AddPrivateAddress(addresses_, "wlan0");
  EXPECT_FALSE(step.ok);
  EXPECT_NE(step.message.find("did not add the address 192.168.1.2/24 to \"wlan0\""), std::string::npos)
      << step.message;
  EXPECT_NE(step.message.find("Device is not activated"), std::string::npos) << step.message;
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
}

TEST_F(LiveHostNetworkTest, PolkitsRefusalIsToldAndChangesNothing) {
  nm_.SetDeny(true);
  session_->SetAddress("127.0.0.1");
  EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::NothingDone);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  const std::string& text = prompter_.boxes[0].text;
  EXPECT_NE(text.find("did not allow this user to change the network settings"), std::string::npos) << text;
  EXPECT_NE(text.find("Not authorized to control networking. (org.freedesktop.NetworkManager.PermissionDenied)"),
            std::string::npos)
      << text;
  EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbIconStop));
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
  EXPECT_EQ(StateOf(*ProfileOnDisk()), 1);
  EXPECT_FALSE(session_->PrivateNetworkActive());
  EXPECT_EQ(session_->GetLinkState(), LinkState::None);  // no connect was tried
  EXPECT_TRUE(restarter_.events.empty());
}

TEST_F(LiveHostNetworkTest, ARefusedRestoreKeepsTheRecordAndClaimsNothing) {
  EnterState(3, "127.0.0.1");
  nm_.SetDeny(true);
  host_->ResumeAfterRestart();
  prompter_.answers = {kIdNo};
  host_->ExitRestore();
  ASSERT_EQ(prompter_.boxes.size(), 2u);
  EXPECT_EQ(prompter_.boxes[0].text, kQuestion);
  EXPECT_NE(prompter_.boxes[1].text.find("Nothing was changed"), std::string::npos) << prompter_.boxes[1].text;
  EXPECT_EQ(nm_.RunningAddresses(), kPrivateOnEth0);
  // The next run asks again and can still undo it.
  auto p = ProfileOnDisk();
  EXPECT_EQ(StateOf(*p), 3);
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeyAddedAddress), "192.168.1.2/24");
}

TEST_F(LiveHostNetworkTest, AUnitAddressThatIsThePrivateAddressIsRefusedBeforeAnything) {
  for (const char* address : {"192.168.1.2", "ftp://192.168.1.2", "ftp://192.168.1.2:21/x"}) {
    SCOPED_TRACE(address);
    prompter_.boxes.clear();
    session_->SetAddress(address);
    EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::NothingDone);
    EXPECT_EQ(prompter_.Texts(), Strings{CollisionText()});
  }
  // Spellings that some reader takes for the private address are no address
  // at all: refused as such, and the PC stays where it is.
  for (const char* address : {"192.168.001.002", "0300.0250.1.2", "3232235778", "ftp://192.168.1.02"}) {
    SCOPED_TRACE(address);
    prompter_.boxes.clear();
    session_->SetAddress(address);
    EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::NothingDone);
    EXPECT_EQ(prompter_.Texts(), Strings{AddressRefusalText(address, ConnectError::InvalidAddress)});
    const PrivateNetworkStep on = PrivateNetworkOn(addresses_, *profile_, "eth0", address);
    EXPECT_FALSE(on.ok);
    EXPECT_NE(on.message.find("Unrecognized IP address format"), std::string::npos) << on.message;
  }
  EXPECT_TRUE(nm_.DeviceCalls().empty());
  EXPECT_FALSE(fs::exists(profilePath_));
}

// What the command line does: the same steps, with the status read back.
TEST_F(LiveHostNetworkTest, OnStatusOffForScripts) {
  PrivateNetworkStep on = PrivateNetworkOn(addresses_, *profile_, "eth1", "127.0.0.1");
  ASSERT_TRUE(on.ok) << on.message;
  PrivateNetworkStatus status = ReadPrivateNetworkStatus(addresses_, *profile_);
  EXPECT_TRUE(status.active);
  EXPECT_EQ(status.record.device, "eth1");
  EXPECT_EQ(status.record.address, "192.168.1.2/24");
  EXPECT_TRUE(status.checked);
  EXPECT_TRUE(status.inPlace);

  // On again: already there, and still ours to take off.
  ASSERT_TRUE(PrivateNetworkOn(addresses_, *profile_, "eth1", "127.0.0.1").ok);
  EXPECT_EQ(ReadPrivateNetworkRecord(*profile_).address, "192.168.1.2/24");

  ASSERT_TRUE(PrivateNetworkOff(addresses_, *profile_).ok);
  status = ReadPrivateNetworkStatus(addresses_, *profile_);
  EXPECT_FALSE(status.active);
  EXPECT_TRUE(status.record.address.empty());
  EXPECT_FALSE(status.inPlace);
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
}

// An address the PC had before is not the tool's: off leaves it.
TEST_F(LiveHostNetworkTest, AnAddressThatWasThereBeforeIsLeftInPlace) {
  ASSERT_TRUE(addresses_.AddAddress("eth0", kPrivateIpAddress, kPrivatePrefixLength).changed);
  const std::string before = nm_.RunningSettings();
  ASSERT_TRUE(PrivateNetworkOn(addresses_, *profile_, "", "127.0.0.1").ok);
  EXPECT_EQ(ReadPrivateNetworkRecord(*profile_).address, "");
  ASSERT_TRUE(PrivateNetworkOff(addresses_, *profile_).ok);
  EXPECT_EQ(nm_.RunningSettings(), before);
}

// A restart took the address off and NetworkManager refuses to put it back:
// the user is told, and the profile says the PC is off the private network,
// so nothing claims a state the PC is not in.
TEST_F(LiveHostNetworkTest, AnAddressARestartTookThatCannotComeBackLeavesThePcOff) {
  EnterState(3, "127.0.0.1");
  nm_.SimulateRestart();
  StartRun();
  nm_.SetDeny(true);
  host_->ResumeAfterRestart();
  ASSERT_EQ(prompter_.Texts().size(), 1u);
  EXPECT_NE(prompter_.Texts()[0].find("NetworkManager"), std::string::npos) << prompter_.Texts()[0];
  EXPECT_EQ(StateOf(*ProfileOnDisk()), 5);
  EXPECT_FALSE(session_->PrivateNetworkActive());
  EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
  // The end of the run has nothing to ask about.
  host_->ExitRestore();
  EXPECT_EQ(prompter_.Texts().size(), 1u);
}

// Names from the service go into the profile and on the screen: one no
// interface could have is left out.
TEST(NetworkManagerDevicesTest, NamesNoInterfaceCouldHaveAreLeftOut) {
  NmMock nm(R"({"devices": [{"name": "eth0\n[TCP/IP]\nPrivateNetwork=1", "default": true},
                            {"name": "sixteen-letters!"}, {"name": "a/b"}, {"name": "enp0s31f6"}]})");
  ASSERT_TRUE(nm.Started());
  NetworkManagerAddresses addresses;
  std::string error;
  const std::vector<NetDevice> devices = addresses.Devices(&error);
  ASSERT_EQ(devices.size(), 1u) << error;
  EXPECT_EQ(devices[0].name, "enp0s31f6");
}

// ---------------------------------------------------------------- the five states

using testing::Step;

struct Transition {
  const char* name;
  int from;
  std::vector<Step> steps;
  int to;
  bool privateAddressOn;  // else the stand-in runs exactly what it ran before
  Strings boxes;          // "CONNECTED" stands for the success note
};

void PrintTo(const Transition& t, std::ostream* os) { *os << t.name; }

const std::vector<Transition>& Transitions() {
  using S = Step;
  static const std::vector<Transition> table = {
      // The switch is live and the connect follows at once: 1/5 -> 2 -> 3.
      {"1_SwitchOn_To3", 1, {S::Start, S::SwitchOn}, 3, true, {"CONNECTED"}},
      {"5_SwitchOn_To3", 5, {S::Start, S::SwitchOn}, 3, true, {"CONNECTED"}},
      {"1_SwitchOnEndYes_To3", 1, {S::Start, S::SwitchOn, S::EndYes}, 3, true, {"CONNECTED", kQuestion}},
      {"1_SwitchOnEndNo_To1", 1, {S::Start, S::SwitchOn, S::EndNo}, 1, false, {"CONNECTED", kQuestion, kRestoreNote}},
      // Profiles left pending by an earlier run still connect by themselves.
      {"2_Start_To3", 2, {S::Start}, 3, true, {"CONNECTED"}},
      {"4_Start_To5", 4, {S::Start}, 5, false, {"CONNECTED"}},
      {"2_StartEndNo_To1", 2, {S::Start, S::EndNo}, 1, false, {"CONNECTED", kQuestion, kRestoreNote}},
      // A run on the private network asks at its end.
      {"3_EndYes_To3", 3, {S::Start, S::EndYes}, 3, true, {kQuestion}},
      {"3_EndNo_To1", 3, {S::Start, S::EndNo}, 1, false, {kQuestion, kRestoreNote}},
      // The switch back is live too: 3 -> 4 -> 5, and nothing is left to ask about.
      {"3_SwitchBack_To5", 3, {S::Start, S::SwitchBack}, 5, false, {"CONNECTED"}},
      {"3_SwitchBackEnd_NoQuestion_To5", 3, {S::Start, S::SwitchBack, S::EndNo}, 5, false, {"CONNECTED"}},
      // The PC restarted meanwhile and the live address went with it: the
      // start puts it back, so the profile's state holds again.
      {"3_PcRestartEndNo_To1", 3, {S::PcRestart, S::Start, S::EndNo}, 1, false, {kQuestion, kRestoreNote}},
      {"2_PcRestartStart_To3", 2, {S::PcRestart, S::Start}, 3, true, {"CONNECTED"}},
      {"3_PcRestartStart_To3", 3, {S::PcRestart, S::Start}, 3, true, {}},
      {"3_PcRestartSwitchBack_To5", 3, {S::PcRestart, S::Start, S::SwitchBack}, 5, false, {"CONNECTED"}},
      // Runs off the private network end without a question.
      {"1_StartEnd_Stays1", 1, {S::Start, S::EndNo}, 1, false, {}},
      {"5_StartEnd_Stays5", 5, {S::Start, S::EndNo}, 5, false, {}},
  };
  return table;
}

using LiveStatesTest = testing::WithOneSimulator<LiveHostNetworkTest, Transition>;

TEST_P(LiveStatesTest, EveryTransition) {
  const Transition& t = GetParam();
  ASSERT_NO_FATAL_FAILURE(RunRow(t.from, t.steps, SwitchOutcome::SwitchedLive, [this](Step step, bool taken) {
    if (step == Step::PcRestart) {
      nm_.SimulateRestart();
      StartRun();
    } else if (step == Step::SwitchOn || step == Step::SwitchBack) {
      EXPECT_TRUE(ConnectionEstablished(*session_));
      EXPECT_EQ(session_->PrivateNetworkActive(), step == Step::SwitchOn);
    }
    EXPECT_EQ(taken, step != Step::PcRestart);
  }));
  ExpectEnd(t.to, t.boxes);
  if (t.privateAddressOn) {
    EXPECT_EQ(nm_.RunningAddresses(), kPrivateOnEth0);
  } else {
    EXPECT_EQ(nm_.RunningSettings(), ownSettings_);
  }
  EXPECT_TRUE(restarter_.events.empty());  // nothing ever restarts
  EXPECT_EQ(connectCommands_, 0);
  EXPECT_EQ(nm_.SettingsCalls(), 0);
  // Off the private network nothing of ours stays recorded.
  if (t.to == 1 || t.to == 5) {
    EXPECT_EQ(ProfileOnDisk()->GetString(kSectionTcpIp, kKeyAddedAddress), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveStatesTest, ::testing::ValuesIn(Transitions()),
                         [](const ::testing::TestParamInfo<Transition>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- without NetworkManager

// A bus where nobody answers for NetworkManager, and no bus at all.
TEST(NoNetworkManagerTest, NothingIsOfferedAndNoMessageClaimsAChange) {
  for (const bool busRuns : {true, false}) {
    SCOPED_TRACE(busRuns ? "bus without NetworkManager" : "no bus");
    NmMock bus("{}", NmMock::Service::Absent);
    ASSERT_TRUE(bus.Started());
    // The stand-in's destructor puts the variable back.
    if (!busRuns) setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane/bus", 1);
    InitSockets();
    char pattern[] = "/tmp/corvane-nonm-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    RecordingPrompter prompter;
    RecordingRestarter restarter(prompter);
    InternetSession internet;
    RegistryStore registry(dir + "/machine.reg");
    IniProfile profile(dir + "/CorvaneTools.ini");
    NetworkManagerAddresses addresses;
    Session session(prompter, registry, internet);
    session.SetHostAddresses(&addresses);
    EXPECT_FALSE(addresses.Answers());
    EXPECT_FALSE(session.PrivateNetworkOffered());

    // A profile that says the address is on: the end asks, fails and says so.
    profile.WriteInt(kSectionTcpIp, kKeySaveOriginal, 1);
    profile.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1);
    profile.WriteString(kSectionTcpIp, kKeyDevice, "eth0");
    profile.WriteString(kSectionTcpIp, kKeyAddedAddress, PrivateAddressText());
    HostNetwork host(session, prompter, registry, profile, restarter, [] {});
    session.SetAddress("127.0.0.1");
    EXPECT_EQ(host.SwitchHostNetwork(NetworkRequest::SwitchBack), SwitchOutcome::NothingDone);
    host.ResumeAfterRestart();
    prompter.answers = {kIdNo};
    host.ExitRestore();

    const Strings texts = prompter.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("Nothing was changed"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], kQuestion);
    EXPECT_NE(texts[2].find("Nothing was changed"), std::string::npos) << texts[2];
    for (const std::string& text : texts) {
      EXPECT_NE(text, kRestoreNote);
      EXPECT_NE(text, LoadStringById(IDS_RECONFIGURE_NETWORK));
    }
    EXPECT_EQ(StateOf(profile), 3);
    EXPECT_TRUE(restarter.events.empty());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

}  // namespace
}  // namespace corvane
