/*
 * Tests HostNetwork on top of HostNetworkRig, which keeps a profile file and a registry file in a
 * temporary folder; StartRun begins a new program run on those same files. Each test puts the
 * files into a state, calls SwitchHostNetwork, ResumeAfterRestart or ExitRestore, then reads both
 * files again from disk and checks the boxes shown and the privilege and restart requests
 * recorded. A parameter table walks the moves between the five profile states. Other tests pin
 * down how adapter values pass through a fixed-size buffer, what a switch remembers and writes
 * back, and how the saved log-on is cleared.
 */
#include "hostnet/HostNetwork.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "session/Connected.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/Sockets.h"
#include "res/StringTable.h"
#include "tests/support/HostNetworkRig.h"
#include "tests/support/HostNetworkStates.h"
#include "tests/support/HostNetworkTransitions.h"
#include "tests/support/SimProcess.h"

#include "tests/support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::SimProcess;
using testing::StateOf;

using Bytes = std::vector<uint8_t>;

// Keeps embedded NULs when the string was built with an explicit length; for example
// std::string("a\0\0", 3) gives three bytes.
Bytes Multi(const std::string& textWithNuls) { return Bytes(textWithNuls.begin(), textWithNuls.end()); }
// Little-endian, as a registry DWORD is stored: Dword(1) is 1,0,0,0 and Dword(258) is 2,1,0,0.
Bytes Dword(uint32_t n) {
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

// Reads the whole file in binary, NULs included; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PC's own adapter values in these tests.
const char kOwnAddress[] = "10.1.2.3";
const char kOwnMask[] = "255.255.0.0";
constexpr uint32_t kOwnDhcp = 1;

// Loaded once, so every expectation compares against the same resource text the code under test
// shows.
const std::string kReconfigure = LoadStringById(IDS_RECONFIGURE_NETWORK);
const std::string kRestoreNote = LoadStringById(IDS_RESTORE_NETWORK);
const std::string kQuestion = LoadStringById(IDS_KEEP_PRIVATE_NETWORK);

// present is true only when the query returned Success; otherwise type and data keep these
// defaults.
struct AdapterValue {
  bool present = false;
  RegType type = RegType::String;
  Bytes data;
};

class HostNetworkTest : public ::testing::Test, protected testing::HostNetworkRig {
 protected:
  void SetUp() override {
    // Sockets are set up before any test starts a simulator and connects to it.
    InitSockets();
    ASSERT_TRUE(temp_.Made());
    // The rig's files live in the temp folder, and StartRun makes the first run on them.
    UseFolder(temp_.Path());
    StartRun();
  }

  void TearDown() override { EndRun(); }

  // Called by the rig when the Connect command runs. It reads Reconnect from disk, so a test can
  // see whether the start cleared it before opening the dialog.
  void ConnectCommandRan() override {
    // What the profile file says at the moment the Connect command runs.
    reconnectWhenConnectCommandRan_.push_back(ProfileOnDisk()->GetInt(kSectionStartup, kKeyReconnect));
  }

  // The adapter value as the registry file holds it.
  AdapterValue Adapter(const std::string& name) const {
    // A second store loaded from the file shows what was written out, not what the rig's own store
    // holds in memory.
    RegistryStore store(registryPath_);
    store.Load();
    AdapterValue v;
    v.present = store.QueryValue(kAdapterKey, name, &v.type, &v.data) == RegResult::Success;
    return v;
  }

  void SetAdapter(const std::string& name, RegType type, const Bytes& data) {
    ASSERT_EQ(registry_->SetValue(kAdapterKey, name, type, data), RegResult::Success);
  }

  void SetAdapterValues(uint32_t dhcp, const std::string& address, const std::string& mask) {
    SetAdapter(kAdapterEnableDhcp, RegType::Dword, Dword(dhcp));
    SetAdapter(kAdapterIpAddress, RegType::MultiString, MultiStringData(address));
    SetAdapter(kAdapterSubnetMask, RegType::MultiString, MultiStringData(mask));
  }

  void ExpectAdapter(uint32_t dhcp, const std::string& address, const std::string& mask) const {
    const AdapterValue d = Adapter(kAdapterEnableDhcp), a = Adapter(kAdapterIpAddress), m = Adapter(kAdapterSubnetMask);
    EXPECT_EQ(d.type, RegType::Dword);
    EXPECT_EQ(d.data, Dword(dhcp));
    EXPECT_EQ(a.type, RegType::MultiString);
    EXPECT_EQ(a.data, MultiStringData(address));
    EXPECT_EQ(m.type, RegType::MultiString);
    EXPECT_EQ(m.data, MultiStringData(mask));
  }

  void ExpectAdapterOwn() const { ExpectAdapter(kOwnDhcp, kOwnAddress, kOwnMask); }
  void ExpectAdapterPrivate() const { ExpectAdapter(0, kPrivateIpAddress, kPrivateSubnetMask); }

  // Puts profile and adapter into one of the five states, as earlier runs
  // would have left them, with the own values remembered from state 2 on.
  void EnterState(int state, const std::string& unitAddress = "127.0.0.1") {
    // State 1 gets no own values, so the remembered address stays empty there.
    ASSERT_TRUE(testing::WriteStateKeys(*profile_, state, unitAddress));
    if (state != 1) {
      ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyEnableDhcp, static_cast<int>(kOwnDhcp)));
      ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyIpAddress, kOwnAddress));
      ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeySubnetMask, kOwnMask));
    }
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyUserName, ""));
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyPassword, ""));
    // The adapter is set to match the state: private values when the state is on the private
    // network, own values otherwise.
    if (testing::OnPrivateNetworkIn(state)) {
      SetAdapterValues(0, kPrivateIpAddress, kPrivateSubnetMask);
    } else {
      SetAdapterValues(kOwnDhcp, kOwnAddress, kOwnMask);
    }
    // A new run so the host starts from these files.
    StartRun();
  }

  testing::TempDir temp_{"corvane-hostnet"};
  // One entry per time the Connect command ran, holding Reconnect as it stood on disk at that
  // moment.
  std::vector<int> reconnectWhenConnectCommandRan_;
};

// ---------------------------------------------------------------- the five states

using testing::Step;

// One run of the program from state from to state to. boxes lists the expected box texts in order;
// privileges and restarts are the expected counts of each recorded request.
struct Transition {
  const char* name;
  int from;
  std::vector<Step> steps;  // one run of the program
  int to;
  bool adapterPrivate;             // else the own values
  std::vector<std::string> boxes;  // "CONNECTED" stands for the success note
  size_t privileges;
  size_t restarts;
};

const std::vector<Transition>& Transitions() {
  using S = Step;
  // Built once. In 3_SwitchBackEndNo_To1, for example, the switch back asks for one privilege and
  // one restart, and the restore at the end asks for a second privilege, which gives 2 and 1.
  static const std::vector<Transition> table = {
      // A switch to the private network, from the start or after a switch back.
      {"1_SwitchOn_To2", 1, {S::Start, S::SwitchOn, S::EndNo}, 2, true, {kReconfigure}, 1, 1},
      {"5_SwitchOn_To2", 5, {S::Start, S::SwitchOn, S::EndNo}, 2, true, {kReconfigure}, 1, 1},
      // The start after the restart connects by itself.
      {"2_Start_To3", 2, {S::Start}, 3, true, {"CONNECTED"}, 0, 0},
      {"4_Start_To5", 4, {S::Start}, 5, false, {"CONNECTED"}, 0, 0},
      {"4_StartAndEnd_NoQuestion_To5", 4, {S::Start, S::EndNo}, 5, false, {"CONNECTED"}, 0, 0},
      // The end of a run that began on the private network asks.
      {"2_StartAndEndYes_To3", 2, {S::Start, S::EndYes}, 3, true, {"CONNECTED", kQuestion}, 0, 0},
      {"2_StartAndEndNo_To1", 2, {S::Start, S::EndNo}, 1, false, {"CONNECTED", kQuestion, kRestoreNote}, 1, 0},
      {"3_EndYes_To3", 3, {S::Start, S::EndYes}, 3, true, {kQuestion}, 0, 0},
      {"3_EndNo_To1", 3, {S::Start, S::EndNo}, 1, false, {kQuestion, kRestoreNote}, 1, 0},
      // A switch back, and the end of the run in which it happened.
      {"3_SwitchBack_To4", 3, {S::Start, S::SwitchBack}, 4, false, {kReconfigure}, 1, 1},
      {"3_SwitchBackEndYes_To4", 3, {S::Start, S::SwitchBack, S::EndYes}, 4, false, {kReconfigure, kQuestion}, 1, 1},
      {"3_SwitchBackEndNo_To1",
       3,
       {S::Start, S::SwitchBack, S::EndNo},
       1,
       false,
       {kReconfigure, kQuestion, kRestoreNote},
       2,
       1},
      // Runs off the private network end without a question.
      {"1_StartAndEnd_Stays1", 1, {S::Start, S::EndNo}, 1, false, {}, 0, 0},
      {"5_StartAndEnd_Stays5", 5, {S::Start, S::EndNo}, 5, false, {}, 0, 0},
  };
  return table;
}

using HostNetworkStatesTest = testing::WithOneSimulator<HostNetworkTest, Transition>;

TEST_P(HostNetworkStatesTest, EveryTransition) {
  const Transition& t = GetParam();
  // RestartRequested is what each switch step is expected to return. The callback fails the row
  // when RunRow reports a step as not taken.
  ASSERT_NO_FATAL_FAILURE(RunRow(t.from, t.steps, SwitchOutcome::RestartRequested,
                                 [](Step, bool taken) { EXPECT_TRUE(taken) << "a step this table does not take"; }));
  ExpectEnd(t.to, t.boxes);
  if (t.adapterPrivate) {
    ExpectAdapterPrivate();
  } else {
    ExpectAdapterOwn();
  }
  EXPECT_EQ(restarter_.Count("privilege"), t.privileges);
  EXPECT_EQ(restarter_.Count("restart"), t.restarts);
  // No row opens the Connect command, not even those whose start connects by itself.
  EXPECT_TRUE(reconnectWhenConnectCommandRan_.empty());
  // The remembered values survive every transition but the restore.
  EXPECT_EQ(ProfileOnDisk()->GetString(kSectionTcpIp, kKeyIpAddress), t.to == 1 && t.from == 1 ? "" : kOwnAddress);
}

// Each instance is named after its row, so a failure names the transition.
INSTANTIATE_TEST_SUITE_P(Table, HostNetworkStatesTest, ::testing::ValuesIn(Transitions()),
                         [](const ::testing::TestParamInfo<Transition>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- the switch

TEST_F(HostNetworkTest, SwitchWritesTheTableValuesAndRemembersOnlyTheFirstAddress) {
  SetAdapter(kAdapterEnableDhcp, RegType::Dword, Dword(1));
  // The adapter holds two addresses and two masks, 19 and 22 bytes with their NULs. The switch
  // must remember only the first of each.
  SetAdapter(kAdapterIpAddress, RegType::MultiString,
             Multi(std::string("10.1.2.3\0"
                               "10.1.2.4\0\0",
                               19)));
  SetAdapter(kAdapterSubnetMask, RegType::MultiString,
             Multi(std::string("255.255.0.0\0"
                               "255.0.0.0\0\0",
                               22)));
  StartRun();
  session_->SetAddress("127.0.0.9");
  session_->SetUserName("bob");
  // A password with a space, quotes and an equals sign checks that it comes back from the profile
  // unchanged.
  session_->SetPassword("p w=\"x\"");

  EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::RestartRequested);

  const AdapterValue dhcp = Adapter(kAdapterEnableDhcp), ip = Adapter(kAdapterIpAddress),
                     mask = Adapter(kAdapterSubnetMask);
  EXPECT_EQ(dhcp.type, RegType::Dword);
  // The private values go in as DHCP off, four zero bytes, plus one address and one mask, each
  // ending in two NULs.
  EXPECT_EQ(dhcp.data, Bytes(4, 0));
  EXPECT_EQ(ip.type, RegType::MultiString);
  EXPECT_EQ(ip.data, Multi(std::string("192.168.1.2\0\0", 13)));
  EXPECT_EQ(mask.type, RegType::MultiString);
  EXPECT_EQ(mask.data, Multi(std::string("255.255.255.0\0\0", 15)));

  auto p = ProfileOnDisk();
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeySaveOriginal), 1);
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeyEnableDhcp), 1);
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeyIpAddress), "10.1.2.3");
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeySubnetMask), "255.255.0.0");
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeyPrivateNetwork), 1);
  EXPECT_EQ(p->GetInt(kSectionStartup, kKeyReconnect), 1);
  EXPECT_EQ(p->GetString(kSectionStartup, kKeyIp), "127.0.0.9");
  EXPECT_EQ(p->GetString(kSectionLogOn, kKeyUserName), "bob");
  EXPECT_EQ(p->GetString(kSectionLogOn, kKeyPassword), "p w=\"x\"");

  // The note (an application box with no icon asked for), then the
  // privilege, then the forced reboot.
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text,
            "CorvaneTool will now re-configure the network settings. After system reboot, start Corvane to continue.");
  EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbOk));
  EXPECT_EQ(prompter_.boxes[0].caption, CaptionKind::Application);
  ASSERT_EQ(restarter_.events.size(), 2u);
  EXPECT_EQ(restarter_.events[0].what, "privilege");
  // boxesShown 1 means the note had already been shown when the privilege was asked for.
  EXPECT_EQ(restarter_.events[0].boxesShown, 1u);
  EXPECT_EQ(restarter_.events[1].what, "restart");
  EXPECT_EQ(restarter_.events[1].flags, 6u);
  EXPECT_EQ(restarter_.events[1].reserved, 0u);

  // Put back at the end: the adapter keeps only the first address and mask.
  StartRun();
  // ExitRestore acts on Restore. This run skipped ResumeAfterRestart, so the key is written by
  // hand.
  ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyRestore, 1));  // as the start on the private network leaves it
  prompter_.boxes.clear();
  prompter_.answers = {kIdNo};
  host_->ExitRestore();
  ExpectAdapter(1, "10.1.2.3", "255.255.0.0");
  // Writing back gives a one-entry multi-string; the second address is gone.
  EXPECT_EQ(Adapter(kAdapterIpAddress).data, Multi(std::string("10.1.2.3\0\0", 10)));
}

TEST_F(HostNetworkTest, ASwitchBackKeepsSaveOriginalAndALaterSwitchKeepsTheFirstValues) {
  SetAdapterValues(kOwnDhcp, kOwnAddress, kOwnMask);
  ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::RestartRequested);
  StartRun();
  ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchBack), SwitchOutcome::RestartRequested);
  // The switch back leaves SaveOriginal at 1, which is what makes the next switch leave the
  // remembered values alone.
  EXPECT_EQ(ProfileOnDisk()->GetInt(kSectionTcpIp, kKeySaveOriginal), 1);
  ExpectAdapterOwn();

  // Someone changes the adapter in between; the next switch does not look.
  SetAdapterValues(0, "172.16.0.9", "255.240.0.0");
  StartRun();
  ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::RestartRequested);
  ExpectAdapterPrivate();
  auto p = ProfileOnDisk();
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeyEnableDhcp), static_cast<int>(kOwnDhcp));
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeyIpAddress), kOwnAddress);
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeySubnetMask), kOwnMask);

  StartRun();
  ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchBack), SwitchOutcome::RestartRequested);
  ExpectAdapterOwn();
}

TEST_F(HostNetworkTest, ASwitchBackWithNothingRememberedWritesTheCurrentValuesBackUnchanged) {
  // Hand-edited: on the private network, but nothing remembered.
  SetAdapterValues(kOwnDhcp, kOwnAddress, kOwnMask);
  ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1));
  StartRun();
  ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchBack), SwitchOutcome::RestartRequested);
  ExpectAdapterOwn();
  auto p = ProfileOnDisk();
  // With nothing remembered, the switch back reads the current values, remembers them and writes
  // the same values back, which ends in state 4.
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeySaveOriginal), 1);
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeyIpAddress), kOwnAddress);
  EXPECT_EQ(StateOf(*p), 4);
}

TEST_F(HostNetworkTest, TheExitRestoreActsOnRestoreAloneAndRestartsNothing) {
  EnterState(3);
  // Restore alone triggers the question; this run never called ResumeAfterRestart.
  ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyRestore, 1));  // left by an earlier run
  prompter_.answers = {kIdNo};
  host_->ExitRestore();
  EXPECT_EQ(prompter_.Texts(), (std::vector<std::string>{kQuestion, kRestoreNote}));
  ExpectAdapterOwn();
  // The privilege is made ready for the restart that will take the values;
  // the restart itself is the user's to choose.
  ASSERT_EQ(restarter_.events.size(), 1u);
  EXPECT_EQ(restarter_.events[0].what, "privilege");
}

TEST_F(HostNetworkTest, NoRequestChangesNothing) {
  SetAdapterValues(kOwnDhcp, kOwnAddress, kOwnMask);
  // NothingDone comes with no profile file created, no adapter change and no box or request.
  EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::None), SwitchOutcome::NothingDone);
  EXPECT_FALSE(fs::exists(profilePath_));
  ExpectAdapterOwn();
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_TRUE(restarter_.events.empty());
}

TEST_F(HostNetworkTest, RegistryFailuresDoNotStopTheSwitch) {
  // The folder does not exist, so reading and writing the registry fail. The switch still shows
  // its note, requests the restart and reaches state 2.
  registryPath_ = temp_.Path() + "/no-such-folder/machine.reg";
  StartRun();
  EXPECT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::RestartRequested);
  EXPECT_EQ(prompter_.Texts(), std::vector<std::string>{kReconfigure});
  EXPECT_EQ(restarter_.Count("restart"), 1u);
  auto p = ProfileOnDisk();
  EXPECT_EQ(StateOf(*p), 2);
  // Nothing could be read, so the remembered address is empty and DHCP is 0.
  EXPECT_EQ(p->GetString(kSectionTcpIp, kKeyIpAddress), "");  // nothing could be read
  EXPECT_EQ(p->GetInt(kSectionTcpIp, kKeyEnableDhcp), 0);
}

// ---------------------------------------------------------------- the start after a restart

TEST_F(HostNetworkTest, AStartOnThePrivateNetworkWithoutReconnectOnlyAsksAtTheEnd) {
  EnterState(3);
  host_->ResumeAfterRestart();
  // State 3 is on the private network with Reconnect 0, so the start sets the session's flag and
  // Restore but dials nothing.
  EXPECT_EQ(session_->PrivateNetworkActive(), 1);
  EXPECT_EQ(session_->GetLinkState(), LinkState::None);  // no attempt
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_TRUE(reconnectWhenConnectCommandRan_.empty());
  EXPECT_EQ(ProfileOnDisk()->GetInt(kSectionTcpIp, kKeyRestore), 1);

  prompter_.answers = {kIdYes};
  host_->ExitRestore();
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "Do you want to keep this private network settings ?");
  EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbYesNo | kMbIconQuestion));
}

TEST_F(HostNetworkTest, RestoreIsACopyOfPrivateNetworkTakenAtEachStart) {
  EnterState(3);
  host_->ResumeAfterRestart();
  EXPECT_EQ(ProfileOnDisk()->GetInt(kSectionTcpIp, kKeyRestore), 1);
  // Clearing PrivateNetwork by hand before the next run: Restore follows it to 0 at that start,
  // and the end then asks nothing.
  ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 0));
  StartRun();
  host_->ResumeAfterRestart();
  EXPECT_EQ(session_->PrivateNetworkActive(), 0);
  EXPECT_EQ(ProfileOnDisk()->GetInt(kSectionTcpIp, kKeyRestore), 0);
  host_->ExitRestore();
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(HostNetworkTest, TheAutomaticConnectUsesTheSavedCredentials) {
  struct Case {
    const char* user;
    const char* password;
    std::vector<std::string> simArgs;
    // An empty password turns even a given user name into the placeholder. For {"bob", ""} the
    // session ends with kPlaceholderUserName, and the simulator, started without credentials,
    // accepts it.
    const char* userAfter;  // empty credentials give way to the placeholders
  };
  const Case cases[] = {
      {"", "", {}, kPlaceholderUserName},
      {"bob", "", {}, kPlaceholderUserName},
      {"bob", "secret", {"--user", "bob", "--password", "secret"}, "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "' password '" + c.password + "'");
    SimProcess sim(c.simArgs);
    ASSERT_TRUE(sim.Started());
    // Each case starts its own simulator and state 2 toward its address; StartRun makes the start
    // read the log-on just written.
    EnterState(2, sim.Address());
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyUserName, c.user));
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyPassword, c.password));
    StartRun();
    prompter_.boxes.clear();

    host_->ResumeAfterRestart();
    EXPECT_TRUE(ConnectionEstablished(*session_));
    EXPECT_EQ(session_->Address(), sim.Address());
    EXPECT_EQ(session_->UserName(), c.userAfter);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Connecting to Corvane at " + sim.Address() + " succeeded.");
    EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbIconInformation));
    EXPECT_TRUE(reconnectWhenConnectCommandRan_.empty());
    // The successful automatic connect moves the profile from state 2 to 3.
    EXPECT_EQ(StateOf(*ProfileOnDisk()), 3);
    StartRun();  // lets go of the connection before this unit stops
  }
}

TEST_F(HostNetworkTest, AFailedAutomaticConnectOpensTheConnectCommandOnceReconnectIsCleared) {
  SimProcess sim({"--version", "0x0202"});  // a unit newer than the tool: refused
  ASSERT_TRUE(sim.Started());
  EnterState(2, sim.Address());

  host_->ResumeAfterRestart();
  // The refused connect shows the too-old message and then opens the Connect command once, with
  // Reconnect already 0 on disk.
  EXPECT_EQ(prompter_.Texts(), std::vector<std::string>{LoadStringById(IDS_TOOL_TOO_OLD)});
  EXPECT_EQ(reconnectWhenConnectCommandRan_, std::vector<int>{0});
  EXPECT_FALSE(ConnectionEstablished(*session_));
  EXPECT_EQ(StateOf(*ProfileOnDisk()), 3);

  // The next start does not try again.
  StartRun();
  prompter_.boxes.clear();
  // Reconnect is 0 now, so this start shows nothing and does not open the Connect command again.
  host_->ResumeAfterRestart();
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_EQ(reconnectWhenConnectCommandRan_.size(), 1u);
}

// The password saved for the automatic connect is read once and then gone
// from the profile, whether the connect works or not; a start that will not
// read it (left by an earlier run) clears it too.
TEST_F(HostNetworkTest, TheSavedLogOnIsClearedOnceTheStartHasReadIt) {
  struct Case {
    const char* name;
    int state;  // 2: the start after a switch reconnects
    std::vector<std::string> simArgs;
    bool connects;
  };
  // The third case never reads the log-on because nothing is pending, yet it must still be
  // cleared.
  const Case cases[] = {
      {"connect works", 2, {"--user", "bob", "--password", "s3cr3t"}, true},
      {"connect refused", 2, {"--version", "0x0202"}, false},
      {"no reconnect pending", 3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.simArgs);
    ASSERT_TRUE(sim.Started());
    EnterState(c.state, sim.Address());
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyUserName, "bob"));
    ASSERT_TRUE(profile_->WriteString(kSectionLogOn, kKeyPassword, "s3cr3t"));
    StartRun();
    prompter_.boxes.clear();

    host_->ResumeAfterRestart();
    EXPECT_EQ(ConnectionEstablished(*session_), c.connects);
    if (c.state == 2) {
      // What the connect used was read before the profile was cleared.
      EXPECT_EQ(session_->UserName(), "bob");
      EXPECT_EQ(session_->Password(), "s3cr3t");
    }
    auto onDisk = ProfileOnDisk();
    EXPECT_EQ(onDisk->GetString(kSectionLogOn, kKeyPassword), "");
    EXPECT_EQ(onDisk->GetString(kSectionLogOn, kKeyUserName), "");
    // Checks the raw file text, not only the key, so the password must not be left anywhere in the
    // file.
    EXPECT_EQ(ReadFile(profilePath_).find("s3cr3t"), std::string::npos);
    EXPECT_EQ(StateOf(*onDisk), 3);
    StartRun();  // lets go of the connection before this unit stops
  }
}

TEST_F(HostNetworkTest, AStartWithoutASavedLogOnAddsNone) {
  EnterState(3);
  ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyIpAddress, kOwnAddress));
  // A profile from before any switch saved a log-on: no "LogOn" section.
  std::string text = ReadFile(profilePath_);
  const size_t logOn = text.find("[LogOn]");
  ASSERT_NE(logOn, std::string::npos);
  // Cuts from "[LogOn]" up to the next section header, or to the end of the text when it is the
  // last section.
  text.erase(logOn,
             text.find('[', logOn + 1) == std::string::npos ? std::string::npos : text.find('[', logOn + 1) - logOn);
  {
    std::ofstream out(profilePath_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  StartRun();
  host_->ResumeAfterRestart();
  // A start that finds no saved log-on must not write an empty LogOn section back.
  EXPECT_EQ(ReadFile(profilePath_).find("LogOn"), std::string::npos);
}

// ---------------------------------------------------------------- the working buffer

TEST_F(HostNetworkTest, ReadAdapterValueNeverWritesPastTheBuffer) {
  // Sizes from 1 to 4096 bytes straddle kAdapterBufferSize, which the fifty-character test below
  // pins at 52 bytes.
  const size_t sizes[] = {1, 4, 50, 51, 52, 53, 200, 4096};
  for (size_t size : sizes) {
    SCOPED_TRACE("value of " + std::to_string(size) + " bytes");
    Bytes value(size);
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>('0' + i % 10);
    SetAdapter(kAdapterIpAddress, RegType::MultiString, value);

    uint8_t area[kAdapterBufferSize + 32];
    // The 0xAB fill past the buffer shows any byte written beyond it.
    std::memset(area, 0xAB, sizeof area);
    uint32_t length = 0;
    ASSERT_TRUE(host_->ReadAdapterValue(kAdapterIpAddress, area, kAdapterBufferSize, &length));
    EXPECT_EQ(length, size);
    // A value that fits is copied whole and followed by a 0. A longer one is cut to one byte less
    // than the buffer so the 0 still fits: at 52 bytes, 51 are copied and area[51] is 0. length
    // reports the full size either way.
    const size_t copied = size < kAdapterBufferSize ? size : kAdapterBufferSize - 1;
    EXPECT_EQ(0, std::memcmp(area, value.data(), copied));
    EXPECT_EQ(area[copied], 0);
    for (size_t i = kAdapterBufferSize; i < sizeof area; ++i) ASSERT_EQ(area[i], 0xAB) << "byte " << i;
  }
}

TEST_F(HostNetworkTest, ReadAdapterValueLeavesTheBufferAloneWhenThereIsNothingToRead) {
  auto readNothing = [this](const char* name) {
    uint8_t buffer[kAdapterBufferSize];
    std::memset(buffer, 0xCD, sizeof buffer);
    // Neither the length nor the buffer may change when the read returns false.
    uint32_t length = 77;
    EXPECT_FALSE(host_->ReadAdapterValue(name, buffer, sizeof buffer, &length)) << name;
    EXPECT_EQ(length, 77u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xCD);
  };
  ASSERT_FALSE(registry_->KeyExists(kAdapterKey));
  readNothing(kAdapterIpAddress);
  // Reading opens the key, creating it, as writing does.
  EXPECT_TRUE(registry_->KeyExists(kAdapterKey));
  // The value exists but is empty, which reads as nothing, just as a missing value does.
  SetAdapter(kAdapterSubnetMask, RegType::MultiString, Bytes{});
  readNothing(kAdapterSubnetMask);
}

// What a switch remembers of an address value that does not fit: the first
// address when it ends inside the buffer; never a cut address.
TEST_F(HostNetworkTest, RemembersTheFirstAddressOnlyWhenItFitsWhole) {
  const std::string fifty(50, '1');
  const std::string fiftyOne(51, '2');
  struct Case {
    const char* name;
    bool present;
    Bytes value;
    std::string remembered;
  };
  const std::vector<Case> cases = {
      {"one address", true, MultiStringData("10.1.2.3"), "10.1.2.3"},
      {"fifty characters (52 bytes)", true, MultiStringData(fifty), fifty},
      {"fifty characters, one NUL (51 bytes)", true, Multi(fifty + std::string(1, '\0')), fifty},
      {"fifty-one characters", true, MultiStringData(fiftyOne), ""},
      {"a long text without NUL", true, Bytes(300, 'x'), ""},
      {"three addresses past the buffer", true,
       Multi(std::string("192.168.100.101\0"
                         "192.168.100.102\0"
                         "192.168.100.103\0"
                         "192.168.100.104\0\0",
                         65)),
       "192.168.100.101"},
      {"a short text without NUL", true, Bytes{'1', '.', '2', '.', '3', '.', '4'}, "1.2.3.4"},
      {"an empty value", true, Bytes{}, ""},
      {"no value", false, Bytes{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(profilePath_);
    fs::remove(registryPath_);
    StartRun();
    if (c.present) SetAdapter(kAdapterIpAddress, RegType::MultiString, c.value);
    ASSERT_EQ(host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork), SwitchOutcome::RestartRequested);
    EXPECT_EQ(ProfileOnDisk()->GetString(kSectionTcpIp, kKeyIpAddress), c.remembered);
  }
}

// Writing back only what was really remembered: the adapter keeps a value
// rather than get an empty, cut or never-remembered one.
TEST_F(HostNetworkTest, WritingBackSkipsWhatWasNeverRemembered) {
  const std::string fifty = "1" + std::string(49, '0');
  struct Case {
    const char* name;
    bool saveOriginal;
    bool dhcpKey;
    std::string address;
    std::string mask;
    uint32_t dhcpAfter;
    std::string addressAfter;
    std::string maskAfter;
  };
  const std::vector<Case> cases = {
      {"all remembered", true, true, kOwnAddress, kOwnMask, kOwnDhcp, kOwnAddress, kOwnMask},
      {"nothing remembered", false, true, kOwnAddress, kOwnMask, 0, kPrivateIpAddress, kPrivateSubnetMask},
      {"no DHCP key", true, false, kOwnAddress, kOwnMask, 0, kOwnAddress, kOwnMask},
      {"empty address", true, true, "", kOwnMask, kOwnDhcp, kPrivateIpAddress, kOwnMask},
      {"empty mask", true, true, kOwnAddress, "", kOwnDhcp, kOwnAddress, kPrivateSubnetMask},
      {"fifty characters", true, true, fifty, kOwnMask, kOwnDhcp, fifty, kOwnMask},
      {"fifty-one characters", true, true, kOwnAddress, std::string(51, '9'), kOwnDhcp, kOwnAddress,
       kPrivateSubnetMask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(profilePath_);
    fs::remove(registryPath_);
    StartRun();
    SetAdapterValues(0, kPrivateIpAddress, kPrivateSubnetMask);
    ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyRestore, 1));
    ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1));
    ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeySaveOriginal, c.saveOriginal ? 1 : 0));
    if (c.dhcpKey) {
      ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyEnableDhcp, static_cast<int>(kOwnDhcp)));
    }
    ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyIpAddress, c.address));
    ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeySubnetMask, c.mask));
    StartRun();
    prompter_.boxes.clear();
    prompter_.answers = {kIdNo};
    host_->ExitRestore();
    ExpectAdapter(c.dhcpAfter, c.addressAfter, c.maskAfter);
    EXPECT_EQ(StateOf(*ProfileOnDisk()), 1);
    EXPECT_EQ(prompter_.Texts(), (std::vector<std::string>{kQuestion, kRestoreNote}));
  }
}

TEST_F(HostNetworkTest, AFiftyCharacterAddressGoesBackAsFiftyTwoBytes) {
  const std::string fifty = "1" + std::string(49, '0');
  EnterState(3);
  ASSERT_TRUE(profile_->WriteString(kSectionTcpIp, kKeyIpAddress, fifty));
  ASSERT_TRUE(profile_->WriteInt(kSectionTcpIp, kKeyRestore, 1));
  StartRun();
  prompter_.answers = {kIdNo};
  host_->ExitRestore();
  const AdapterValue ip = Adapter(kAdapterIpAddress);
  // A fifty-character address written back as a multi-string takes exactly the buffer size, two
  // NULs included.
  EXPECT_EQ(ip.data.size(), kAdapterBufferSize);
  EXPECT_EQ(ip.data, MultiStringData(fifty));
}

// ---------------------------------------------------------------- the profile file

TEST_F(HostNetworkTest, ADamagedProfileGivesAQuietRunAndIsKeptAside) {
  EnterState(3);
  // The length is given explicitly so the NUL bytes and the text after them reach the file.
  const std::string damaged = std::string("[TCP/IP]\nPrivateNetwork=1\nRestore=1\n\0\0\0garbage", 46);
  {
    std::ofstream out(profilePath_, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  StartRun();
  // The load sets the damaged file aside byte for byte.
  ASSERT_FALSE(profile_->KeptAsidePath().empty());
  EXPECT_EQ(ReadFile(profile_->KeptAsidePath()), damaged);

  host_->ResumeAfterRestart();
  // The run then behaves as state 1: not on the private network, no question, no request, and the
  // adapter keeps the private values.
  EXPECT_EQ(session_->PrivateNetworkActive(), 0);
  host_->ExitRestore();
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_TRUE(restarter_.events.empty());
  EXPECT_EQ(StateOf(*ProfileOnDisk()), 1);
  ExpectAdapterPrivate();  // nothing written without a remembered value
}

TEST_F(HostNetworkTest, KeepingThePrivateNetworkWritesNothing) {
  EnterState(3);
  host_->ResumeAfterRestart();
  const std::string profileBefore = ReadFile(profilePath_);
  const std::string registryBefore = ReadFile(registryPath_);
  prompter_.answers = {kIdYes};
  host_->ExitRestore();
  // Yes writes neither file; both are compared byte for byte with their contents before the end.
  EXPECT_EQ(ReadFile(profilePath_), profileBefore);
  EXPECT_EQ(ReadFile(registryPath_), registryBefore);
  EXPECT_TRUE(restarter_.events.empty());
}

TEST_F(HostNetworkTest, ThePasswordIsOnlyReadableByItsOwner) {
  session_->SetPassword("secret");
  host_->SwitchHostNetwork(NetworkRequest::SwitchToPrivateNetwork);
  // Once a switch has saved the password, the profile file is readable and writable only by its
  // owner.
  EXPECT_EQ(fs::status(profilePath_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace corvane
