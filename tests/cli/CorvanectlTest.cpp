// corvanectl run in-process against simulators on loopback: every command's
// success and the reasons a unit fails, wrong command lines, a fleet with a
// unit down, and a snapshot of one unit restored onto another.

#include "cli/Corvanectl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/FirmwarePackage.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "hostnet/PrivateNetwork.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/NmMock.h"
#include "tests/support/SimProcess.h"

namespace corvane::cli {
namespace {

using nlohmann::json;
using testing::FirmwareFolder;
using testing::SimProcess;
using testing::UniqueLoopbackAddress;

class FixedClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override { return {2024, 2, 4, 29, 13, 14, 15, 0}; }
};

struct Ran {
  int status = -1;
  std::string out, err;
  json Json() const { return json::parse(out, nullptr, false); }
};

class CorvanectlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The time-zone list lives in the config folder: a private one.
    static FirmwareFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  }

  Ran Corvanectl(std::vector<std::string> args) {
    std::ostringstream out, err;
    CliContext context;
    context.out = &out;
    context.err = &err;
    context.getEnv = [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    context.inIsTerminal = terminal_;
    context.askPassword = [this](const std::string& prompt) -> std::optional<std::string> {
      prompts_.push_back(prompt);
      return typed_;
    };
    context.clock = &clock_;
    args.insert(args.begin(), "corvanectl");
    Ran run;
    run.status = RunCorvanectl(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  std::unique_ptr<SimProcess> StartUnit(std::vector<std::string> args = {}) {
    auto sim = std::make_unique<SimProcess>(std::move(args));
    EXPECT_TRUE(sim->Started());
    return sim;
  }

  // Set requests the unit received, as "0a 3c ..." lines.
  static std::vector<std::string> SetRequests(const SimProcess& sim) {
    std::vector<std::string> sets;
    for (const std::string& line : sim.ReadLog())
      if (line.compare(0, 2, "0a") == 0) sets.push_back(line.substr(0, 5));
    return sets;
  }

  std::string Executable(const FirmwareFolder& folder, size_t size = 4096) {
    const std::string path = folder.File(kExecutableName);
    testing::WriteBytes(path, testing::MemberBytes(size, kExecutableFieldOffset, kExecutableName));
    return path;
  }

  std::map<std::string, std::string> env_;
  bool terminal_ = false;
  std::optional<std::string> typed_;
  std::vector<std::string> prompts_;
  FixedClock clock_;
};

TEST_F(CorvanectlTest, WrongCommandLinesExitTwoAndTouchNoUnit) {
  FirmwareFolder folder;
  const std::string notFirmware = folder.File("notes.txt");
  testing::WriteBytes(notFirmware, "hello");
  const std::string badSnapshot = folder.File("snap.json");
  testing::WriteBytes(badSnapshot, "{\"corvaneSnapshot\": 1, \"sntp\": {\"enabled\": \"yes\"}}");
  const std::string unitList = folder.File("units");
  testing::WriteBytes(unitList, "127.0.0.2\n# a comment\n127.0.0.300\n");
  auto unit = StartUnit();
  const std::string u = unit->Address();

  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"status"}, "UNIT is required"},
      {{"status", "1.2.3"}, "'1.2.3' is no dotted IPv4 address"},
      {{"status", "@" + unitList}, "units:3: '127.0.0.300' is no dotted IPv4 address"},
      {{"status", "@" + folder.File("none")}, "cannot be read"},
      {{"--password", "secret", "status", u},
       "there is no --password option: a password on the command line is visible"},
      {{"status", u, "--password=secret"}, "there is no --password option"},
      {{"-j", "0", "status", u}, "-j"},
      {{"frobnicate", u}, "unknown command 'frobnicate'"},
      {{"set", u}, "nothing to set"},
      {{"set", u, "--sntp", "maybe"}, "--sntp"},
      {{"set", u, "--clock", "2023-02-29T10:00:00"}, "no such day"},
      {{"set", u, "--clock", "yesterday"}, "give now or YYYY-MM-DDTHH:MM:SS"},
      {{"set", u, "--timezone", "GMT"}, "matches"},
      {{"set", u, "--timezone", "999"}, "the list has"},
      {{"set", u, "--new-user", ""}, "Invalid user name..."},
      {{"set", u, "--new-user", "ninechars"}, "--new-user: The new user name has more than 8 characters"},
      {{"set", u, "--new-user", "ab\ncd"}, "--new-user: The new user name holds a line break"},
      {{"set", u, "--ip", ""}, "--ip: : Unrecognized IP address format."},
      {{"set", u, "--mask", "255.0.255.0"}, "--mask: 255.0.255.0: Not a subnet mask"},
      {{"set", u, "--ip", "10.0.0.0", "--mask", "255.255.255.0"}, "--ip: 10.0.0.0: Is the network address"},
      {{"set", u, "--ip", "10.0.0.5", "--mask", "255.255.255.0", "--gateway", "10.0.1.1"},
       "--gateway: 10.0.1.1: The gateway lies outside Corvane's subnet 10.0.0.0/24"},
      {{"set", u, "--sntp", "on", "--sntp-server", ""}, "--sntp-server: : Unrecognized time server IP address format."},
      {{"--user", "field", "status", u}, "a user name without a password"},
      {{"--user", "abcdefgh-WRONG", "status", u}, "The user name has more than 8 characters"},
      {{"private-network", "on", "--unit", "192.168.001.002"}, "--unit '192.168.001.002' is no dotted IPv4 address"},
      {{"set", u, "--sntp-server", "time\xe4\xb8\xad.example"},
       "--sntp-server holds characters that cannot be sent to Corvane"},
      {{"upgrade", u, notFirmware}, kInvalidFirmwareText},
      {{"restore", u, badSnapshot}, "lacks sntp.enabled"},
      {{"restore", u, u, badSnapshot, "--with-addresses"}, "--with-addresses takes one unit"},
      {{"snapshot", u, u}, "At Most 1"},
      {{"discover", "127.0.0.0/21"}, "too wide"},
      {{"discover", "127.0.0.9-127.0.0.1"}, "the first address comes after the last"},
      {{"discover", "127.0.0.1-127.0.4.1"}, "at most 1024 addresses"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Ran run = Corvanectl(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << "a password is never repeated";
  }
  EXPECT_TRUE(SetRequests(*unit).empty());
  EXPECT_EQ(unit->ReadState()["requests"], "0");
}

// Every spelling that some reader takes for another address (the unit's own
// address among them, in octal or as one number) is a wrong command line in
// every place that takes an address: nothing reaches the unit.
TEST_F(CorvanectlTest, WhatIsNoAddressIsRefusedEverywhereBeforeAnyUnitIsTouched) {
  auto unit = StartUnit();
  const std::string u = unit->Address();
  FirmwareFolder folder;
  std::vector<std::string> spellings = test::AliasesOf(u);
  for (const char* text : test::NotAddresses()) spellings.push_back(text);
  for (const std::string& text : spellings) {
    const std::string unitList = folder.File("units");
    testing::WriteBytes(unitList, u + "\n" + text + "\n");
    std::vector<std::vector<std::string>> commands = {
        {"reset", text},
        {"status", u, text},
        {"set", u, "--ip", text},
        {"set", u, "--mask", text},
        {"set", u, "--dns", text},
        {"set", u, "--gateway", text},
        {"set", u, "--sntp", "off", "--sntp-server", text},
        {"discover", text + "/30"},
        {"discover", text + "-" + u},
    };
    // A unit list is read line by line with the blanks around each trimmed.
    if (!text.empty() && text.front() != ' ' && text.back() != ' ') commands.push_back({"reset", "@" + unitList});
    for (const std::vector<std::string>& args : commands) {
      // A blank is a field left empty, which the unit takes as 0.0.0.0.
      if (text.empty() && args[0] == "set" && args[2] != "--ip") continue;
      std::string line;
      for (const std::string& a : args) line += a + " ";
      SCOPED_TRACE(line);
      const Ran run = Corvanectl(args);
      EXPECT_EQ(run.status, kExitUsage) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  EXPECT_EQ(unit->ReadState()["requests"], "0");
  EXPECT_EQ(unit->ReadState()["resets"], "0");
}

// What can be told only against the unit's own values is told per unit;
// --check tells it without sending anything.
TEST_F(CorvanectlTest, ValuesAreCheckedAgainstEachUnitAndCheckSendsNothing) {
  auto unit = StartUnit();  // its address in 127.0.0.0/8
  const Ran outside = Corvanectl({"--json", "set", unit->Address(), "--check", "--gateway", "10.0.0.1"});
  EXPECT_EQ(outside.status, kExitUnitFailed);
  EXPECT_EQ(outside.Json()[0]["error"], "invalid");
  EXPECT_NE(outside.Json()[0]["message"].get<std::string>().find("10.0.0.1: The gateway lies outside Corvane's subnet"),
            std::string::npos)
      << outside.out;
  const Ran fine = Corvanectl({"--json", "set", unit->Address(), "--check", "--gateway", "127.0.0.1"});
  EXPECT_EQ(fine.status, kExitOk) << fine.err;
  EXPECT_TRUE(fine.Json()[0]["checked"].get<bool>());
  EXPECT_EQ(Corvanectl({"set", unit->Address(), "--gateway", "10.0.0.1"}).status, kExitUnitFailed);
  EXPECT_TRUE(SetRequests(*unit).empty());
  EXPECT_EQ(unit->ReadState()["gateway"], "0.0.0.0");
}

TEST_F(CorvanectlTest, EveryCommandSaysWhyAUnitFailed) {
  FirmwareFolder folder;
  const std::string firmware = Executable(folder);
  struct Case {
    std::string name;
    std::vector<std::string> command;  // the unit goes after the first word
    std::vector<std::string> simArgs;  // empty name: no simulator at all
    bool running;
    std::string reason;  // empty: success
    std::string said;    // the window's words
  } cases[] = {
      {"status ok", {"status"}, {}, true, "", ""},
      {"settings ok", {"settings"}, {}, true, "", ""},
      {"set ok", {"set", "--timezone", "Tokyo"}, {}, true, "", ""},
      {"reset ok", {"reset"}, {}, true, "", ""},
      {"upgrade ok", {"upgrade", firmware}, {}, true, "", ""},
      {"nothing listens",
       {"status"},
       {},
       false,
       "link-failed: refused",
       "Failed to open a TCP/IP connection to the Corvane at this IP address."},
      {"newer unit",
       {"settings"},
       {"--version", "0x0202"},
       true,
       "newer-unit: version 2.02",
       "This Corvane Tool is older than the Corvane unit"},
      {"probe unanswered",
       {"reset"},
       {"--fault-on", "0x14:0x64", "--no-reply"},
       true,
       "probe-failed",
       "Failed to open a TCP/IP connection"},
      {"log-on refused", {"status"}, {"--refuse-login"}, true, "ftp-failed: refused", "530"},
      {"status unanswered",
       {"status"},
       {"--fault-on", "0x14:0x5A", "--no-reply"},
       true,
       "exchange",
       "Error communicating with Corvane. Reconnect and try again."},
      {"settings unanswered",
       {"settings"},
       {"--fault-on", "0x14:0x46", "--no-reply"},
       true,
       "exchange",
       "Error communicating with Corvane."},
      {"set step fails",
       {"set", "--timezone", "Tokyo", "--sntp", "on"},
       {"--fault-on", "0x0A:0x3C", "--no-reply"},
       true,
       "exchange: timezone",
       "Error communicating with Corvane. Reconnect and try again.\nFailed to set time synchronization parameters"},
      {"reset unanswered",
       {"reset"},
       {"--fault-on", "0x1E:0x00", "--no-reply"},
       true,
       "exchange",
       "Error communicating with Corvane."},
      {"upload refused",
       {"upgrade", firmware},
       {"--refuse-upload"},
       true,
       "upgrade-failed",
       "Failed to upgrade latest Corvane firmware."},
      {"time limit",
       {"upgrade", "--timeout", "1", firmware},
       {"--ftp-rate", "1000"},
       true,
       "timeout",
       "Stopped: the unit did not finish within the time limit of 1 s."},
      {"no room",
       {"upgrade", firmware},
       {"--set", "free_storage=1000"},
       true,
       "upgrade-failed",
       "The firmware does not fit on Corvane: it needs 4,096 bytes, Corvane has 1,000 bytes free, 3,096 bytes are "
       "missing."},
      {"check ok", {"upgrade", "--check", firmware}, {}, true, "", ""},
      {"check, no room",
       {"upgrade", "--check", firmware},
       {"--set", "free_storage=1000"},
       true,
       "does-not-fit",
       "The firmware does not fit on Corvane: it needs 4,096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SimProcess> sim;
    std::string address = UniqueLoopbackAddress();
    if (c.running) {
      sim = StartUnit(c.simArgs);
      address = sim->Address();
    }
    std::vector<std::string> args{"--json", c.command[0], address};
    args.insert(args.end(), c.command.begin() + 1, c.command.end());
    const Ran run = Corvanectl(args);
    const json result = run.Json();
    ASSERT_TRUE(result.is_array() && result.size() == 1) << run.out;
    EXPECT_EQ(result[0]["unit"], address);
    if (c.reason.empty()) {
      EXPECT_EQ(run.status, kExitOk) << run.err;
      EXPECT_TRUE(result[0]["ok"].get<bool>());
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(run.status, kExitUnitFailed);
    EXPECT_FALSE(result[0]["ok"].get<bool>());
    EXPECT_EQ(result[0]["error"], c.reason);
    EXPECT_NE(result[0]["message"].get<std::string>().find(c.said), std::string::npos) << result[0]["message"];
    // Standard error: the window's words and the reason.
    EXPECT_NE(run.err.find(address + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(" + c.reason + ")"), std::string::npos) << run.err;
  }
}

TEST_F(CorvanectlTest, UpgradeCheckUploadsNothing) {
  auto unit = StartUnit();
  FirmwareFolder folder;
  const Ran run = Corvanectl({"--json", "upgrade", unit->Address(), Executable(folder), "--check"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(run.Json()[0]["checked"].get<bool>());
  EXPECT_TRUE(std::filesystem::is_empty(unit->RootDir()));
  EXPECT_EQ(Corvanectl({"upgrade", unit->Address(), Executable(folder), "--check", "--reset"}).status, kExitUsage);
}

TEST_F(CorvanectlTest, OneUnitDownFailsTheFleetAndTheOthersAreDone) {
  auto a = StartUnit();
  auto b = StartUnit();
  auto c = StartUnit();
  const std::string down = UniqueLoopbackAddress();
  FirmwareFolder folder;
  const std::string list = folder.File("fleet");
  testing::WriteBytes(list, a->Address() + "  # first\n\n" + down + "\n" + b->Address() + "\n");

  const Ran run = Corvanectl({"-j", "2", "reset", "@" + list, c->Address()});
  EXPECT_EQ(run.status, kExitUnitFailed);
  for (auto* sim : {a.get(), b.get(), c.get()}) EXPECT_EQ(sim->ReadState()["resets"], "1");
  EXPECT_NE(run.err.find(down + ": Failed to open a TCP/IP connection"), std::string::npos) << run.err;
  // The table keeps the order the units were given in.
  const size_t first = run.out.find(a->Address()), second = run.out.find(down), third = run.out.find(b->Address()),
               fourth = run.out.find(c->Address());
  EXPECT_TRUE(first < second && second < third && third < fourth) << run.out;
  EXPECT_NE(run.out.find("FAILED (link-failed: refused)"), std::string::npos) << run.out;
}

TEST_F(CorvanectlTest, SetSendsOnlyTheGroupsGivenInTheFixedOrder) {
  auto unit = StartUnit();
  const Ran run = Corvanectl({"set", unit->Address(), "--sntp-server", "10.1.2.3", "--clock", "2025-06-07T08:09:10",
                              "--timezone", "Tokyo", "--mask", "255.255.0.0"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Addresses, time zone, clock, SNTP: the window's order, not the arguments'.
  EXPECT_EQ(SetRequests(*unit), (std::vector<std::string>{"0a 28", "0a 3c", "0a 46", "0a 32"}));
  auto state = unit->ReadState();
  EXPECT_EQ(state["mask"], "255.255.0.0");
  EXPECT_EQ(state["ip"], unit->Address()) << "the fields not given keep the unit's values";
  EXPECT_EQ(state["sntp_server"], "10.1.2.3");
  EXPECT_EQ(state["sntp_enabled"], "0");
  EXPECT_NE(state["tz_name"].find("Tokyo"), std::string::npos);
  EXPECT_EQ(state["clock"].substr(0, 14), "2025 6 6 7 8 9");  // year month weekday day hour minute

  auto second = StartUnit();
  ASSERT_EQ(Corvanectl({"set", second->Address(), "--clock", "now"}).status, kExitOk);
  EXPECT_EQ(SetRequests(*second), (std::vector<std::string>{"0a 46"}));
  EXPECT_EQ(second->ReadState()["clock"].substr(0, 18), "2024 2 4 29 13 14 ");
}

TEST_F(CorvanectlTest, LogOnComesFromTheEnvironmentAFileOrThePromptAndNeverShows) {
  auto unit = StartUnit({"--user", "field", "--password", "s3cret"});
  FirmwareFolder folder;
  const std::string file = folder.File("pw");
  testing::WriteBytes(file, "s3cret\nignored\n");

  // A user name without a password is no log-on at all (it is not made the
  // factory log-on behind the user's back), and no prompt comes off a terminal.
  env_ = {{"CORVANE_USER", "field"}};
  const Ran half = Corvanectl({"reset", unit->Address()});
  EXPECT_EQ(half.status, kExitUsage);
  EXPECT_NE(half.err.find("a user name without a password"), std::string::npos) << half.err;
  EXPECT_TRUE(prompts_.empty());
  env_ = {{"CORVANE_PASSWORD", "s3cret"}};
  EXPECT_EQ(Corvanectl({"reset", unit->Address()}).status, kExitUsage);

  // Too long for the log-on, or with a line break: refused, never cut or sent.
  env_ = {{"CORVANE_USER", "field"}, {"CORVANE_PASSWORD", "s3cret-WRONG"}};
  const Ran tooLong = Corvanectl({"reset", unit->Address()});
  EXPECT_EQ(tooLong.status, kExitUsage);
  EXPECT_NE(tooLong.err.find("The password has more than 8 characters"), std::string::npos) << tooLong.err;
  EXPECT_EQ(tooLong.err.find("s3cret"), std::string::npos);
  env_ = {{"CORVANE_USER", "field"}, {"CORVANE_PASSWORD", "s3\ncret"}};
  EXPECT_EQ(Corvanectl({"reset", unit->Address()}).status, kExitUsage);
  EXPECT_EQ(unit->ReadState()["resets"], "0");
  EXPECT_EQ(unit->ReadState()["requests"], "0");

  env_["CORVANE_PASSWORD"] = "s3cret";
  EXPECT_EQ(Corvanectl({"reset", unit->Address()}).status, kExitOk);

  env_.clear();
  const Ran traced = Corvanectl({"--trace", "--user", "field", "--password-file", file, "reset", unit->Address()});
  EXPECT_EQ(traced.status, kExitOk) << traced.err;
  EXPECT_NE(traced.err.find("ftp > PASS ****"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ctl > 1e 00"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ctl < "), std::string::npos) << traced.err;
  EXPECT_EQ(traced.err.find("s3cret"), std::string::npos);

  terminal_ = true;
  typed_ = "s3cret";
  EXPECT_EQ(Corvanectl({"--user", "field", "reset", unit->Address()}).status, kExitOk);
  EXPECT_EQ(prompts_, (std::vector<std::string>{"Password for field: "}));
  EXPECT_EQ(unit->ReadState()["resets"], "3");
}

TEST_F(CorvanectlTest, TheTraceMasksNewCredentialsAsItMasksPass) {
  auto unit = StartUnit();
  FirmwareFolder folder;
  const std::string file = folder.File("new-pw");
  testing::WriteBytes(file, "Zq7xw\n");
  const Ran traced = Corvanectl(
      {"--trace", "set", unit->Address(), "--new-user", "Kq9b", "--new-password-file", file, "--clock", "now"});
  ASSERT_EQ(traced.status, kExitOk) << traced.err;
  EXPECT_NE(traced.err.find("ctl > 0a 50 28 00 ** ** **"), std::string::npos) << traced.err;
  // Neither text shows, in hex or as letters: "Kq9b" is 4b 71 39 62, "Zq7xw" 5a 71 37 78 77.
  for (const char* secret : {"4b 71 39 62", "5a 71 37 78", "Kq9b", "Zq7xw"})
    EXPECT_EQ(traced.err.find(secret), std::string::npos) << secret;
  EXPECT_EQ(unit->ReadState()["user"], "Kq9b");
  EXPECT_EQ(unit->ReadState()["password"], "Zq7xw");
  // The request after it is shown whole again.
  EXPECT_NE(traced.err.find("ctl > 0a 46 10 00 "), std::string::npos) << traced.err;
  EXPECT_EQ(traced.err.find("ctl > 0a 46 10 00 **"), std::string::npos) << traced.err;
}

TEST_F(CorvanectlTest, UpgradeStoresTheFileOnEveryUnitAndResetsWhenAsked) {
  auto a = StartUnit();
  auto b = StartUnit();
  FirmwareFolder folder;
  const std::string firmware = Executable(folder, 300000);
  const Ran run = Corvanectl({"--json", "upgrade", a->Address(), b->Address(), firmware, "--reset"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const json result = run.Json();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result[i]["files"], json::parse(R"([{"name": "ostragon.exe", "stored": true}])"));
    EXPECT_TRUE(result[i]["reset"].get<bool>());
  }
  for (auto* sim : {a.get(), b.get()}) {
    EXPECT_EQ(testing::ReadBytes(sim->RootDir() + "/ostragon.exe"), testing::ReadBytes(firmware));
    EXPECT_EQ(sim->ReadState()["resets"], "1");
  }
}

TEST_F(CorvanectlTest, ASnapshotRestoredOnAnotherUnitGivesTheSameSettings) {
  auto source = StartUnit();
  ASSERT_EQ(Corvanectl({"set", source->Address(), "--sntp", "on", "--sntp-server", "10.9.8.7", "--timezone", "Tokyo",
                        "--dns", "10.0.0.53", "--gateway", "127.0.0.1"})
                .status,
            kExitOk);
  const Ran snapshot = Corvanectl({"snapshot", source->Address()});
  ASSERT_EQ(snapshot.status, kExitOk) << snapshot.err;
  FirmwareFolder folder;
  const std::string file = folder.File("snapshot.json");
  testing::WriteBytes(file, snapshot.out);

  auto settingsOf = [&](const std::string& address, bool withAddresses) {
    json s = Corvanectl({"--json", "settings", address}).Json()[0];
    s.erase("unit");
    s.erase("clock");
    if (!withAddresses) s.erase("addresses");
    s["sntp"].erase("lastStatus");  // the unit's own news, not a setting
    return s;
  };
  auto target = StartUnit();
  ASSERT_NE(settingsOf(target->Address(), false), settingsOf(source->Address(), false));
  const Ran restored = Corvanectl({"restore", target->Address(), file});
  ASSERT_EQ(restored.status, kExitOk) << restored.err;
  EXPECT_EQ(settingsOf(target->Address(), false), settingsOf(source->Address(), false));
  EXPECT_EQ(target->ReadState()["ip"], target->Address()) << "addresses only when asked";
  EXPECT_EQ(target->ReadState()["dns"], "0.0.0.0");

  ASSERT_EQ(Corvanectl({"restore", target->Address(), file, "--with-addresses"}).status, kExitOk);
  EXPECT_EQ(target->ReadState()["ip"], source->Address());
  EXPECT_EQ(target->ReadState()["dns"], "10.0.0.53");
}

TEST_F(CorvanectlTest, DiscoverListsTheUnitsThatAnswerAndMarksNewerOnes) {
  auto a = StartUnit();
  auto newer = StartUnit({"--version", "0x0305"});
  auto b = StartUnit();
  std::vector<std::string> addresses{a->Address(), newer->Address(), b->Address()};
  std::sort(addresses.begin(), addresses.end(), [](const std::string& x, const std::string& y) {
    return ntohl(inet_addr(x.c_str())) < ntohl(inet_addr(y.c_str()));
  });
  const Ran run = Corvanectl({"--json", "discover", addresses.front() + "-" + addresses.back()});
  if (run.status == kExitUsage) GTEST_SKIP() << "the simulators' addresses lie too far apart: " << run.err;
  ASSERT_EQ(run.status, kExitOk) << run.err;
  json expected = json::array();
  for (const std::string& address : addresses) {
    const bool isNewer = address == newer->Address();
    expected.push_back({{"unit", address}, {"ok", true}, {"version", isNewer ? "3.05" : "2.01"}, {"newer", isNewer}});
  }
  EXPECT_EQ(run.Json(), expected);
}

}  // namespace

// The live private network from a script: on, status, off with a stand-in
// NetworkManager on a bus of the test's own; the PC's own addresses come
// back exactly.
TEST_F(CorvanectlTest, PrivateNetworkOnStatusOff) {
  testing::NmMock nm(R"({"devices": [{"name": "eth0", "addresses": ["10.1.2.3/16"], "default": true}]})");
  ASSERT_TRUE(nm.Started()) << "dbus-daemon and python3-dbusmock are needed (scripts/deps.sh)";
  const std::string before = nm.RunningAddresses();

  Ran run = Corvanectl({"private-network", "on", "--unit", "192.168.1.2"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  EXPECT_NE(run.err.find(CollisionText()), std::string::npos) << run.err;
  EXPECT_EQ(nm.RunningAddresses(), before);

  run = Corvanectl({"--json", "private-network", "on", "--unit", "192.168.1.1"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.Json()["device"], "eth0");
  EXPECT_TRUE(run.Json()["changed"].get<bool>());
  EXPECT_EQ(nm.RunningAddresses(), "eth0=10.1.2.3/16,192.168.1.2/24");

  run = Corvanectl({"private-network", "status"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "on, device eth0, 192.168.1.2/24 in place\n");

  run = Corvanectl({"private-network", "off"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "removed 192.168.1.2/24 (eth0)\n");
  EXPECT_EQ(nm.RunningAddresses(), before);
  EXPECT_EQ(Corvanectl({"private-network", "status"}).out, "off\n");
}

TEST_F(CorvanectlTest, PrivateNetworkWithoutNetworkManagerChangesNothing) {
  testing::NmMock bus("{}", testing::NmMock::Service::Absent);
  ASSERT_TRUE(bus.Started());
  const Ran run = Corvanectl({"private-network", "on"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  EXPECT_NE(run.err.find("does not answer"), std::string::npos) << run.err;
  EXPECT_EQ(Corvanectl({"private-network", "status"}).out, "off\n");
  EXPECT_EQ(Corvanectl({"private-network", "sideways"}).status, kExitUsage);
}

}  // namespace corvane::cli
