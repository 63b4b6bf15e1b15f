/*
 * Exercises the log-on flow of Session: StartDialog fills the address box from the registry
 * history or a template, OnDialogOk either asks for a private-network switch or calls
 * ConnectToUnit, and ConnectToUnit checks the URL, fills in placeholder credentials, probes the
 * unit, logs on to FTP and records the address. SessionTest gives each test a fresh config folder
 * through XDG_CONFIG_HOME, a RegistryStore loaded from the hive there, and a Session whose message
 * boxes land in a RecordingPrompter. SessionSimTest adds a simulator process for tests that need a
 * live unit. The tests for an unwritable history run their sessions in a forked child, so a
 * read-only mount stays inside that child.
 */
#include "session/Session.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "link/AddressHistory.h"
#include "platform/UrlParser.h"
#include "res/StringTable.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnitClientTestAccess.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;
using testing::ScopedEnv;
using testing::SimProcess;
using testing::TempDir;
using testing::UniqueLoopbackAddress;

// Converts the table text to std::string, so EXPECT_EQ compares the contents of two strings and
// not two pointers.
std::string Text(unsigned id) { return LoadStringById(id); }

class SessionTest : public ::testing::Test {
 protected:
  // By the time SetUp runs, configHome_ and configHomeVariable_ are already built as members, so
  // XDG_CONFIG_HOME points at the temporary folder before the hive path is taken.
  void SetUp() override {
    InitSockets();
    // The ASSERT ends the test here if the temporary folder could not be made, before any store is
    // built on it.
    ASSERT_TRUE(configHome_.Made());

    registry_ = std::make_unique<RegistryStore>(MachineHivePath());
    registry_->Load();
    // The Session is built last because it is handed the prompter, the store and the internet
    // session, which must already exist.
    session_ = std::make_unique<Session>(prompter_, *registry_, internet_);
  }

  // Destroys in reverse order: the session is released first because it was handed the store.
  void TearDown() override {
    session_.reset();
    registry_.reset();
  }

  std::string HistoryKey(const std::string& name) const { return std::string(kAddressHistoryKey) + "\\" + name; }

  // The state that every failed attempt and every Disconnect must leave behind: no link state, no
  // link and no FTP session.
  void ExpectNotConnected() {
    EXPECT_EQ(session_->GetLinkState(), LinkState::None);
    EXPECT_FALSE(session_->IsLinkConnected());
    EXPECT_FALSE(session_->HasFtpConnection());
  }

  // Exactly one box, with the stop icon and the application caption.
  void ExpectOneErrorBox(const std::string& text) {
    // The ASSERT stops the check before boxes[0] is read when the count is wrong, and it prints
    // the first box that did appear.
    ASSERT_EQ(prompter_.boxes.size(), 1u) << (prompter_.boxes.empty() ? "" : prompter_.boxes[0].text);
    EXPECT_EQ(prompter_.boxes[0].text, text);
    EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbIconStop));
    EXPECT_EQ(prompter_.boxes[0].caption, CaptionKind::Application);
  }

  // Declared before configHomeVariable_ because members are built in declaration order, and the
  // variable takes this folder's path.
  TempDir configHome_{"corvane-session"};
  ScopedEnv configHomeVariable_{"XDG_CONFIG_HOME", configHome_.Path()};
  RecordingPrompter prompter_;
  // Held by unique_ptr so that SetUp can build it after the environment is set and TearDown can
  // choose the order in which things are destroyed.
  std::unique_ptr<RegistryStore> registry_;
  // Also handed to the Sessions that the forked child builds in the unwritable-history test.
  InternetSession internet_;
  std::unique_ptr<Session> session_;
};

// ---------------------------------------------------------------- dialog start

// A failed log-on says what happened and what to try; the server's line or
// libcurl's text follows only where it says more (a refusal the words cannot
// name), cut to what a box can show.
TEST(FtpLogOnFailureTextTest, PlainWordsThenTheServersLineWhereItHelps) {
  // Each case pairs a failure kind and libcurl's or the server's text with the whole message. The
  // 530, 421 and connect and timeout cases are fully named in plain words and drop the detail. An
  // unknown refusal (500) and Other append the detail, and an empty detail falls back to
  // IDS_FTP_EXCEPTION.
  struct Case {
    FtpFailure failure;
    std::string detail;
    std::string expected;
  } cases[] = {
      {FtpFailure::Refused, "530 Login incorrect.",
       "Corvane refused the user name or password. Check them (leave both empty for the factory log-on), then "
       "connect again."},
      {FtpFailure::Refused, "421 Too many users.",
       "Corvane's FTP server is not taking a log-on now. Try again in a moment."},
      {FtpFailure::Refused, "500 What?",
       "Corvane's FTP server refused the log-on.\n\nCorvane's FTP server answered: 500 What?"},
      {FtpFailure::CouldNotConnect, "Failed to connect to 127.0.0.76 port 21 after 0 ms: Couldn't connect to server",
       "Corvane's FTP server could not be reached. Check that nothing between this PC and Corvane blocks FTP "
       "(port 21), then connect again."},
      {FtpFailure::TimedOut, "Timeout was reached",
       "Corvane's FTP server did not answer in time. Wait a moment, then connect again."},
      {FtpFailure::Other, "Something else", "The FTP log-on to Corvane failed.\n\nDetails: Something else"},
      {FtpFailure::Refused, "", Text(IDS_FTP_EXCEPTION)},
  };
  for (const Case& c : cases) {
    // Labels any failure with the detail that produced it.
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(FtpLogOnFailureText(c.failure, c.detail), c.expected);
  }
}

TEST(FtpLogOnFailureTextTest, LongServerTextsAreCutToABoxsWidthAndHeight) {
  std::string many;
  // Fifty continuation lines of the form "550-Line i" end with CRLF and are followed by the final
  // line, so the text is far taller than a box.
  for (int i = 0; i < 50; ++i) many += "550-Line " + std::to_string(i) + "\r\n";
  // One input is a single 3004-character line, which tests width. The other is many lines, which
  // tests height.
  const std::string texts[] = {"550 " + std::string(3000, 'x'), many + "550 Go away."};
  for (const std::string& detail : texts) {
    const std::string text = FtpLogOnFailureText(FtpFailure::Refused, detail);
    // rfind with position 0 tests for a prefix: the plain refusal wording comes first, then the
    // server's reply, still starting with its 550 code.
    EXPECT_EQ(text.rfind("Corvane's FTP server refused the log-on.\n\nCorvane's FTP server answered: 550", 0), 0u)
        << text;
    // CRLF line ends must arrive as bare newlines.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    size_t lines = 0;
    size_t start = 0;
    // Splits on '\n'. Because the test is <= rather than <, a trailing newline still counts one
    // empty last line, so the line limit is checked strictly.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      EXPECT_LE(end - start, 140u);
      ++lines;
      start = end + 1;
    }
    EXPECT_LE(lines, 10u);
  }
  // A line cut for width ends in "...".
  EXPECT_NE(FtpLogOnFailureText(FtpFailure::Refused, texts[0]).find("xxx..."), std::string::npos);
  // Lines dropped for height leave a line that starts with "..." after a newline.
  EXPECT_NE(FtpLogOnFailureText(FtpFailure::Refused, texts[1]).find("\n..."), std::string::npos);
}

// Without a history key, the list is the template address and an empty entry. StartDialog also
// clears the credentials, which is why they are set first.
TEST_F(SessionTest, FirstOpeningWithoutHistoryShowsTheTemplateEntries) {
  session_->SetUserName("someone");
  session_->SetPassword("secret");
  const AddressBoxContents box = session_->StartDialog();
  EXPECT_EQ(box.entries, (std::vector<std::string>{"192.168.1.2", ""}));
  EXPECT_EQ(box.selected, 0);
  EXPECT_EQ(box.fieldText, "192.168.1.2");
  EXPECT_EQ(session_->UserName(), "");
  EXPECT_EQ(session_->Password(), "");
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(SessionTest, LaterOpeningShowsTheAddressUsedLast) {
  struct Case {
    std::string address;
    int selected;
    std::string field;
  } cases[] = {
      {"", 0, "192.168.1.2"},         {"192.168.1.2", 0, "192.168.1.2"},
      {"192.168", 0, "192.168.1.2"},  // the first entry the text begins
      {"127.0.0.9", -1, "127.0.0.9"}, {"192.168.1.20", -1, "192.168.1.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    session_->SetAddress(c.address);
    const AddressBoxContents box = session_->StartDialog();
    EXPECT_EQ(box.entries.size(), 2u);
    EXPECT_EQ(box.selected, c.selected);
    EXPECT_EQ(box.fieldText, c.field);
    EXPECT_EQ(session_->Address(), c.address);
  }
}

// StartDialog resets the check box from the active flag, whatever UsePrivateNetwork held before.
TEST_F(SessionTest, CheckBoxFollowsTheFlag) {
  for (const bool active : {false, true}) {
    session_->SetPrivateNetworkActive(active);
    session_->SetUsePrivateNetwork(!active);
    session_->StartDialog();
    EXPECT_EQ(session_->UsePrivateNetwork(), active) << "active " << active;
  }
}

TEST_F(SessionTest, HistoryReplacesTheListAndSkipsNamesTooLongForTheBuffer) {
  const std::string fits(99, '7');  // 99 characters and the NUL: exactly 100 bytes
  const std::string tooLong(100, '8');
  const std::string veryLong(150, '9');
  // Five history names: two ordinary ones, one of exactly 99 characters and two that are 100
  // characters or longer.
  for (const std::string& name : {std::string("127.0.0.3"), std::string("10.1.1.1"), fits, tooLong, veryLong}) {
    ASSERT_EQ(registry_->CreateKey(HistoryKey(name)), RegResult::Success);
  }
  session_->SetAddress("127.0.0.3");
  const AddressBoxContents box = session_->StartDialog();

  std::vector<std::string> expected;
  // The expected list comes from the store's own enumeration with the same under-100 filter, so
  // the test does not assume any key order.
  for (const std::string& name : registry_->Subkeys(kAddressHistoryKey)) {
    if (name.size() < 100) expected.push_back(name);
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(box.entries, expected);  // in enumeration order
  // With a history present, even a stored address that is in the list is neither selected nor put
  // in the field.
  EXPECT_EQ(box.selected, -1);
  EXPECT_EQ(box.fieldText, "");
}

// The key alone, with no subkeys, suppresses the template; the list stays empty.
TEST_F(SessionTest, HistoryKeyWithoutSubkeysLeavesAnEmptyList) {
  ASSERT_EQ(registry_->CreateKey(kAddressHistoryKey), RegResult::Success);
  const AddressBoxContents box = session_->StartDialog();
  EXPECT_TRUE(box.entries.empty());
  EXPECT_EQ(box.selected, -1);
  EXPECT_EQ(box.fieldText, "");
}

// ---------------------------------------------------------------- private network and OK

TEST_F(SessionTest, PrivateNetworkRequestTable) {
  // check and active are ints, and any nonzero value counts as set. 5/0 asks for the switch, 0/7
  // asks to switch back, and 3/9 asks for nothing. A request comes only when the two differ.
  constexpr auto kOn = NetworkRequest::SwitchToPrivateNetwork, kBack = NetworkRequest::SwitchBack,
                 kNone = NetworkRequest::None;
  struct Case {
    int check, active;
    NetworkRequest result;
  } cases[] = {{1, 0, kOn}, {0, 1, kBack}, {1, 1, kNone}, {0, 0, kNone}, {5, 0, kOn}, {0, 7, kBack}, {3, 9, kNone}};
  for (const Case& c : cases) {
    session_->SetUsePrivateNetwork(c.check);
    session_->SetPrivateNetworkActive(c.active);
    EXPECT_EQ(session_->PrivateNetworkRequest(), c.result) << c.check << "/" << c.active;
  }
}

// When a switch is requested, OnDialogOk returns true, so the dialog closes, and it skips
// ConnectToUnit. The empty user name would otherwise have become the placeholder.
TEST_F(SessionTest, OkWithAPrivateNetworkChangeClosesWithoutConnecting) {
  for (int active : {0, 1}) {
    session_->SetPrivateNetworkActive(active);
    session_->SetUsePrivateNetwork(!active);
    session_->SetAddress("127.0.0.1");
    session_->SetUserName("");
    EXPECT_TRUE(session_->OnDialogOk(session_->CurrentLogOn()));
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(session_->UserName(), "");  // ConnectToUnit never ran
    ExpectNotConnected();
  }
}

// Both flags set means no switch, so OnDialogOk connects. The failure returns false and leaves the
// dialog open with exactly one box.
TEST_F(SessionTest, OkKeepsTheDialogOpenWhenConnectingFails) {
  session_->SetPrivateNetworkActive(1);
  session_->SetUsePrivateNetwork(1);
  session_->SetAddress("no such unit");
  EXPECT_FALSE(session_->OnDialogOk(session_->CurrentLogOn()));
  ExpectOneErrorBox(Text(IDS_INVALID_URL));
}

// The cut to eight characters happens before connecting: "abcdefghij" becomes "abcdefgh". Both
// fields are non-empty, so no placeholders replace them, even though the bad address stops the
// attempt.
TEST_F(SessionTest, OkCutsCredentialsToEightCharacters) {
  session_->SetAddress("not a url");
  session_->SetUserName("abcdefghij");
  session_->SetPassword("123456789");
  EXPECT_FALSE(session_->OnDialogOk(session_->CurrentLogOn()));
  EXPECT_EQ(session_->UserName(), "abcdefgh");
  EXPECT_EQ(session_->Password(), "12345678");
}

// ---------------------------------------------------------------- ConnectToUnit without a unit

TEST_F(SessionTest, TextThatIsNoUrlEvenWithFtpInFront) {
  // No text here makes a valid URL: empty text, free text, a scheme with no host, a port above
  // 65535 and a tab.
  for (const char* address : {"", "not a url", "ftp://", "127.0.0.1:99999", "a\tb"}) {
    SCOPED_TRACE(address);
    // Cleared each round so ExpectOneErrorBox sees only this address's box.
    prompter_.boxes.clear();
    session_->SetAddress(address);
    EXPECT_FALSE(session_->ConnectToUnit());
    ExpectOneErrorBox(Text(IDS_INVALID_URL));
    ExpectNotConnected();
    EXPECT_EQ(prompter_.waitDepth, 0);
  }
}

// If either field is empty, both are replaced by the placeholders. Only a full pair is kept as
// typed.
TEST_F(SessionTest, EmptyCredentialGetsBothPlaceholders) {
  struct Case {
    const char* user;
    const char* password;
    const char* userAfter;
    const char* passwordAfter;
  } cases[] = {
      {"", "secret", "ajzskgt", "voidpwd"},
      {"boss", "", "ajzskgt", "voidpwd"},
      {"", "", "ajzskgt", "voidpwd"},
      {"boss", "secret", "boss", "secret"},
  };
  for (const Case& c : cases) {
    session_->SetAddress("not a url");  // stops right after the replacement
    session_->SetUserName(c.user);
    session_->SetPassword(c.password);
    EXPECT_FALSE(session_->ConnectToUnit());
    EXPECT_EQ(session_->UserName(), c.userAfter);
    EXPECT_EQ(session_->Password(), c.passwordAfter);
  }
}

// Nothing listens on a fresh loopback address, so the TCP step fails. The link is left NotOpened
// rather than None, and no history key is created.
TEST_F(SessionTest, NothingListeningLeavesTheSessionHalfOpen) {
  session_->SetAddress(UniqueLoopbackAddress());
  EXPECT_FALSE(session_->ConnectToUnit());
  ExpectOneErrorBox(Text(IDS_TCP_FAILED));
  EXPECT_EQ(session_->GetLinkState(), LinkState::NotOpened);
  EXPECT_FALSE(session_->IsLinkConnected());
  EXPECT_FALSE(session_->HasFtpConnection());
  EXPECT_FALSE(registry_->KeyExists(kAddressHistoryKey));
  EXPECT_EQ(prompter_.waitDepth, 0);
}

// Disconnect succeeds with nothing open, and again on a second call.
TEST_F(SessionTest, DisconnectWithNothingOpenIsTrue) {
  EXPECT_TRUE(session_->Disconnect());
  EXPECT_TRUE(session_->Disconnect());
  ExpectNotConnected();
}

// ---------------------------------------------------------------- against the unit simulator

class SessionSimTest : public SessionTest {
 protected:
  // Starts a simulator and points the session at it.
  std::unique_ptr<SimProcess> StartUnit(std::vector<std::string> args = {}) {
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
    // Callers repeat the check with ASSERT to stop the test.
    auto sim = std::make_unique<SimProcess>(std::move(args));
    EXPECT_TRUE(sim->Started());
    session_->SetAddress(sim->Address());
    return sim;
  }
};

TEST_F(SessionSimTest, ConnectingOpensBothChannelsAndRemembersTheAddress) {
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  // The empty default credentials become the placeholders, which the default simulator accepts.
  EXPECT_TRUE(session_->OnDialogOk(session_->CurrentLogOn()));
  // The streamed text is built only when the expectation fails, so boxes[0] is read only when a
  // box exists.
  EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text;
  EXPECT_TRUE(session_->IsLinkConnected());
  EXPECT_TRUE(session_->HasFtpConnection());
  // The FTP session went to the server part of the address.
  EXPECT_EQ(UnitClientTestAccess::Ftp(session_->Client())->Server(), sim->Address());
  EXPECT_EQ(session_->UserName(), kPlaceholderUserName);
  EXPECT_EQ(session_->Password(), kPlaceholderPassword);
  EXPECT_EQ(prompter_.waitDepth, 0);

  // The history holds exactly the address that connected.
  EXPECT_EQ(registry_->Subkeys(kAddressHistoryKey), (std::vector<std::string>{sim->Address()}));
  // The history is kept on disk, not only in this store.
  RegistryStore reread(MachineHivePath());
  reread.Load();
  EXPECT_TRUE(reread.KeyExists(HistoryKey(sim->Address())));

  // The probe was the only request.
  const std::vector<std::string> log = sim->ReadLog();
  ASSERT_EQ(log.size(), 1u);
  // The probe is the single request the connection makes. Neither the link setup nor the FTP
  // log-on sends anything else to the simulator.
  EXPECT_EQ(log[0], "14 64");

  // The next opening lists the history only.
  const AddressBoxContents box = session_->StartDialog();
  EXPECT_EQ(box.entries, (std::vector<std::string>{sim->Address()}));
  EXPECT_EQ(box.fieldText, "");
}

TEST_F(SessionSimTest, AnFtpUrlGoesToTheAddressInsideIt) {
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  // Typed as a URL. FTP goes to the host inside it, while the history keeps the text exactly as
  // typed.
  const std::string typed = "ftp://" + sim->Address() + "/";
  session_->SetAddress(typed);
  EXPECT_TRUE(session_->ConnectToUnit());
  EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text;
  EXPECT_TRUE(session_->IsLinkConnected());
  EXPECT_EQ(UnitClientTestAccess::Ftp(session_->Client())->Server(), sim->Address());
  EXPECT_EQ(registry_->Subkeys(kAddressHistoryKey), (std::vector<std::string>{typed}));
}

TEST_F(SessionSimTest, NoOtherSpellingOfAnAddressReachesAUnit) {
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  std::vector<std::string> spellings = test::AliasesOf(sim->Address());
  for (const std::string& alias : test::AliasesOf(sim->Address())) spellings.push_back("ftp://" + alias);
  for (const char* text : test::NotAddresses()) spellings.push_back(text);
  for (const std::string& typed : spellings) {
    SCOPED_TRACE(typed);
    prompter_.boxes.clear();
    session_->SetAddress(typed);
    EXPECT_FALSE(session_->ConnectToUnit());
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    // Text that is no URL keeps its old words; any other names the address.
    const std::string& shown = prompter_.boxes[0].text;
    // Each spelling gets exactly one of two messages: the old invalid-URL text, or the typed text
    // followed by the IPv4 format hint.
    EXPECT_TRUE(shown == Text(IDS_INVALID_URL) ||
                shown == typed + ": Unrecognized IP address format. " + kIpv4FormatHint)
        << shown;
    ExpectNotConnected();
  }
  // Private network on: the PC is not moved for such an address either.
  session_->SetPrivateNetworkActive(0);
  LogOn entered = session_->CurrentLogOn();
  entered.usePrivateNetwork = true;
  entered.address = test::AliasesOf(sim->Address())[0];
  prompter_.boxes.clear();
  EXPECT_FALSE(session_->OnDialogOk(entered));
  EXPECT_EQ(prompter_.boxes.size(), 1u);
  // No spelling, with or without a switch, ever got a request to the simulator.
  EXPECT_TRUE(sim->ReadLog().empty());
}

TEST_F(SessionSimTest, EmptyUserNameLogsOnWithThePlaceholders) {
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  session_->SetUserName("");
  session_->SetPassword("secret");
  EXPECT_TRUE(session_->ConnectToUnit());
  EXPECT_TRUE(prompter_.boxes.empty());
  // The password "secret" is dropped too, because an empty user name replaces both fields.
  EXPECT_EQ(session_->UserName(), "ajzskgt");
  EXPECT_EQ(session_->Password(), "voidpwd");
  EXPECT_TRUE(session_->HasFtpConnection());
}

TEST_F(SessionSimTest, TypedCredentialsAreTheOnesChecked) {
  // This simulator accepts only boss/pw12, so the placeholders no longer log on.
  auto sim = StartUnit({"--user", "boss", "--password", "pw12"});
  ASSERT_TRUE(sim->Started());
  session_->SetUserName("boss");
  session_->SetPassword("pw12");
  EXPECT_TRUE(session_->ConnectToUnit());
  EXPECT_TRUE(prompter_.boxes.empty());

  // Empty fields now give the placeholders, which this unit refuses.
  session_->SetUserName("");
  EXPECT_FALSE(session_->ConnectToUnit());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_NE(prompter_.boxes[0].text, "");
  ExpectNotConnected();
}

TEST_F(SessionSimTest, UnitVersionLimit) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {{"0x0201", true}, {"0x0100", true}, {"0x0202", false}, {"0xFFFF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    prompter_.boxes.clear();
    // A new simulator for each case. The previous one is released when the loop scope ends, after
    // the Disconnect at the end of the round.
    auto sim = StartUnit({"--version", c.version});
    ASSERT_TRUE(sim->Started());
    EXPECT_EQ(session_->ConnectToUnit(), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(prompter_.boxes.empty());
      EXPECT_TRUE(session_->IsLinkConnected());
      EXPECT_TRUE(session_->HasFtpConnection());
    } else {
      ExpectOneErrorBox(Text(IDS_TOOL_TOO_OLD));
      ExpectNotConnected();
      // A refused version records no history for the address.
      EXPECT_FALSE(registry_->KeyExists(HistoryKey(sim->Address())));
    }
    session_->Disconnect();
  }
}

TEST_F(SessionSimTest, RefusedLogOnSaysSoAndClosesTheLink) {
  auto sim = StartUnit({"--refuse-login"});
  ASSERT_TRUE(sim->Started());
  EXPECT_FALSE(session_->OnDialogOk(session_->CurrentLogOn()));
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  const std::string& text = prompter_.boxes[0].text;
  // rfind at 0 checks a prefix, since the rest of the message can carry more text.
  EXPECT_EQ(text.rfind("Corvane refused the user name or password.", 0), 0u) << text;
  EXPECT_EQ(prompter_.boxes[0].flags, static_cast<unsigned>(kMbIconStop));
  ExpectNotConnected();
  // The refused log-on closes the link that was already open and writes no history.
  EXPECT_FALSE(registry_->KeyExists(kAddressHistoryKey));
  EXPECT_EQ(prompter_.waitDepth, 0);
}

TEST_F(SessionSimTest, UnitWithoutFtpServerLeavesNothingOpen) {
  // Port 0 gives the simulator no FTP server, so the FTP step fails after the link has opened, and
  // the link is closed again.
  auto sim = StartUnit({"--ftp-port", "0"});
  ASSERT_TRUE(sim->Started());
  EXPECT_FALSE(session_->ConnectToUnit());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_NE(prompter_.boxes[0].text, "");
  ExpectNotConnected();
}

// Units whose probe reply never comes in time: each costs the probe's 2 s
// limit. The unit was reached, so the message says it did not answer, not
// that no connection opened.
struct SilentProbe {
  const char* name;
  std::vector<std::string> simArgs;
};

// Gives gtest the case name to print in place of the struct's bytes.
void PrintTo(const SilentProbe& p, std::ostream* out) { *out << p.name; }

class SilentProbeTest : public SessionSimTest, public ::testing::WithParamInterface<SilentProbe> {};

TEST_P(SilentProbeTest, SaysTheUnitDidNotAnswerInTime) {
  auto sim = StartUnit(GetParam().simArgs);
  ASSERT_TRUE(sim->Started());
  EXPECT_FALSE(session_->ConnectToUnit());
  ExpectOneErrorBox(Text(IDS_VERSION_REPLY_LATE));
  ExpectNotConnected();
}

// The third argument names each instance after its case. ReplyTooLate delays the reply to the
// request the log shows as "14 64" by 3000 ms, past the probe's 2 s limit.
INSTANTIATE_TEST_SUITE_P(Probe, SilentProbeTest,
                         ::testing::Values(SilentProbe{"NoReply", {"--no-reply"}},
                                           SilentProbe{"ReplyTooLate",
                                                       {"--fault-on", "0x14:0x64", "--reply-delay-ms", "3000"}}),
                         [](const ::testing::TestParamInfo<SilentProbe>& row) { return std::string(row.param.name); });

TEST_F(SessionSimTest, LostLinkKeepsTheFtpConnection) {
  // The simulator closes the link when it sees the request logged as "14 28".
  auto sim = StartUnit({"--close-on", "0x14:0x28"});
  ASSERT_TRUE(sim->Started());
  ASSERT_TRUE(session_->ConnectToUnit());
  // Reading the settings asks for the addresses first.
  EXPECT_EQ(session_->Client().ReadSettings(nullptr).error, OperationError::Exchange);
  // The failed exchange marks the link Closed, while FTP stays up until Disconnect.
  EXPECT_EQ(session_->GetLinkState(), LinkState::Closed);
  EXPECT_FALSE(session_->IsLinkConnected());
  EXPECT_TRUE(session_->HasFtpConnection());
  EXPECT_TRUE(session_->Disconnect());
  ExpectNotConnected();
}

TEST_F(SessionSimTest, EveryAttemptDropsThePreviousConnectionFirst) {
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  ASSERT_TRUE(session_->ConnectToUnit());
  session_->SetAddress("not a url");
  // The earlier connection is dropped before the URL is checked, so the invalid text leaves
  // nothing connected.
  EXPECT_FALSE(session_->ConnectToUnit());
  ExpectOneErrorBox(Text(IDS_INVALID_URL));
  ExpectNotConnected();
}

// ---------------------------------------------------------------- a history that cannot be written

struct Unwritable {
  const char* name;
  const char* reason;  // the failure in the system's words
  bool readOnlyMount;  // else a file stands where the folder should be
};

// Prints the case name in gtest's output.
void PrintTo(const Unwritable& u, std::ostream* out) { *out << u.name; }

class UnwritableHistoryTest : public SessionSimTest, public ::testing::WithParamInterface<Unwritable> {};

// The exit code the child uses to tell the parent that it could not set up the mount.
constexpr int kChildSkipped = 77;

// The connection stands, and the user is told once per run (one Session),
// in the words of the failure, that the address could not be remembered.
TEST_P(UnwritableHistoryTest, IsToldOncePerRunInTheWordsOfTheFailure) {
  const Unwritable& u = GetParam();
  auto sim = StartUnit();
  ASSERT_TRUE(sim->Started());
  const std::string address = sim->Address();
  // In the file case, the hive path lies under a regular file, so creating its folder fails with
  // ENOTDIR.
  std::string hive = MachineHivePath();
  if (!u.readOnlyMount) {
    const std::string blocker = configHome_.File("not-a-folder");
    std::ofstream(blocker) << "a file\n";
    hive = blocker + "/HKEY_LOCAL_MACHINE.reg";
  }
  // In a child: a mount stays in its own namespace, and goes with it.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (u.readOnlyMount) {
      const std::string folder = hive.substr(0, hive.rfind('/'));
      // Each mount step must succeed. The new mount namespace and the recursive private remount of
      // / keep the bind out of the parent's view, and the read-only remount acts on the bound
      // folder only. Without the needed rights, the child exits with the skip code.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        _exit(kChildSkipped);
      }
    }
    const std::string told = std::string("The address could not be remembered: ") + u.reason + ".";
    RegistryStore registry(hive);
    registry.Load();
    // Two runs, each with its own Session on the same store. Three connects per run must give
    // exactly one warning per run, so "once" is counted per Session.
    for (int run = 0; run < 2; ++run) {
      RecordingPrompter prompter;
      Session session(prompter, registry, internet_);
      for (int connect = 0; connect < 3; ++connect) {
        session.SetAddress(address);
        EXPECT_TRUE(session.ConnectToUnit()) << "run " << run << ", connect " << connect;
        EXPECT_TRUE(session.HasFtpConnection());
        session.Disconnect();
      }
      EXPECT_EQ(prompter.Texts(), std::vector<std::string>{told}) << "run " << run;
      if (!prompter.boxes.empty()) {
        EXPECT_EQ(prompter.boxes[0].flags, static_cast<unsigned>(kMbIconWarning));
        EXPECT_EQ(prompter.boxes[0].caption, CaptionKind::Application);
      }
      EXPECT_EQ(prompter.waitDepth, 0);
    }
    // No attempt managed to record the address.
    EXPECT_FALSE(registry.KeyExists(HistoryKey(address)));
    std::fflush(nullptr);
    // _exit leaves without running the parent's exit-time handlers. The exit status carries
    // whether any expectation failed in the child.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  // The skip is reported by the parent, which is the process that gtest follows.
  if (WEXITSTATUS(status) == kChildSkipped) GTEST_SKIP() << "no mount namespace allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableHistoryTest,
                         ::testing::Values(Unwritable{"FileWhereTheFolderShouldBe", "Not a directory", false},
                                           Unwritable{"ReadOnlyFolder", "Read-only file system", true}),
                         [](const ::testing::TestParamInfo<Unwritable>& row) { return std::string(row.param.name); });

// The reason is the system's text for the error number. A 0 gets the same text as EIO.
TEST(AddressHistoryTextTest, ReasonIsTheSystemsText) {
  EXPECT_EQ(AddressNotRememberedText(EROFS), "The address could not be remembered: Read-only file system.");
  EXPECT_EQ(AddressNotRememberedText(ENOSPC), "The address could not be remembered: No space left on device.");
  EXPECT_EQ(AddressNotRememberedText(0), "The address could not be remembered: Input/output error.");
}

}  // namespace
}  // namespace corvane
