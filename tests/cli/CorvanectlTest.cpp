// corvanectl run in-process against simulators on loopback: every command's
// success and the reasons a unit fails, wrong command lines, a fleet with a
// unit down, and a snapshot of one unit restored onto another.

#include "cli/Corvanectl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FirmwarePackage.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "hostnet/HostNetwork.h"
#include "hostnet/PrivateNetwork.h"
#include "session/Session.h"
#include "platform/HostResolver.h"
#include "platform/RegistryStore.h"
#include "session/SettingsExchange.h"
#include "settings/TimeZoneList.h"
#include "tests/support/RecordingPrompter.h"
#include "platform/IniProfile.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/NmMock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TableResolver.h"
#include "unit/UnitClient.h"

namespace corvane::cli {
namespace {

using nlohmann::json;
using testing::FirmwareFolder;
using testing::SimProcess;
using testing::UniqueLoopbackAddress;

// A clock that always gives the same local time, so a request carrying "now" sends the same bytes
// on every run. Read in the order year, month, weekday, day, hour, minute, second, milliseconds,
// it is 29 February 2024, 13:14:15, weekday 4, as checked after "--clock now" in
// SetSendsOnlyTheGroupsGivenInTheFixedOrder.
class FixedClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override { return {2024, 2, 4, 29, 13, 14, 15, 0}; }
};

// What one in-process run left behind. status stays -1 unless RunCorvanectl returned. out and err
// are the text written to the two streams.
struct Ran {
  int status = -1;
  std::string out, err;
  // With a null callback and exceptions turned off, nlohmann returns a discarded value for text
  // that is no JSON, instead of throwing. A run that printed no JSON then fails its comparisons
  // rather than aborting the test.
  json Json() const { return json::parse(out, nullptr, false); }
};

// Runs the command line in-process. Every outside dependency of RunCorvanectl (streams,
// environment, terminal, password prompt, clock, the secret hook, host-name lookup) comes from
// fields a test sets before calling Corvanectl.
class CorvanectlTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The folder is a function static, so its path stays
  // valid for the whole process after setenv points XDG_CONFIG_HOME at it; the third argument 1
  // overwrites any value already set.
  static void SetUpTestSuite() {
    // The time-zone list lives in the config folder: a private one.
    static FirmwareFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  }

  // Builds a fresh CliContext for each call and hands RunCorvanectl an argument vector whose first
  // element is the program name, as a real argv would have.
  Ran Corvanectl(std::vector<std::string> args) {
    std::ostringstream out, err;
    CliContext context;
    // When out_ is set, standard output goes there and run.out stays empty. Error text always
    // lands in the string stream.
    context.out = out_ ? out_ : &out;
    context.err = &err;
    // The program sees only env_, never the process environment, so each test decides the whole
    // environment. The returned pointer refers into the map and stays valid while env_ is
    // unchanged.
    context.getEnv = [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    context.inIsTerminal = terminal_;
    // Every prompt text is recorded in prompts_, and typed_ is the answer; an empty optional
    // stands for no password typed. The prompt is only reached when inIsTerminal is true.
    context.askPassword = [this](const std::string& prompt) -> std::optional<std::string> {
      prompts_.push_back(prompt);
      return typed_;
    };
    context.clock = &clock_;
    // Counts how often the program asks for its password to be kept out of core dumps;
    // LogOnComesFromTheEnvironment... checks one call per run that holds a password.
    context.holdingSecret = [this] { ++secretHeld_; };
    context.resolver = &resolver_;
    args.insert(args.begin(), "corvanectl");
    Ran run;
    run.status = RunCorvanectl(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  // `command` on `unit` with JSON output: the unit goes after the command's
  // first word, so {"upgrade", "--check", file} runs upgrade UNIT --check file.
  Ran JsonOnUnit(const std::vector<std::string>& command, const std::string& unit) {
    // at(0) throws on an empty command, so a case without a command word fails loudly instead of
    // reading past the vector.
    std::vector<std::string> args{"--json", command.at(0), unit};
    args.insert(args.end(), command.begin() + 1, command.end());
    return Corvanectl(std::move(args));
  }

  // EXPECT rather than ASSERT: a simulator that failed to start still comes back, and the test
  // goes on to fail at its own checks.
  std::unique_ptr<SimProcess> StartUnit(std::vector<std::string> args = {}) {
    auto sim = std::make_unique<SimProcess>(std::move(args));
    EXPECT_TRUE(sim->Started());
    return sim;
  }

  // Set requests the unit received, as "0a 3c ..." lines.
  static std::vector<std::string> SetRequests(const SimProcess& sim) {
    std::vector<std::string> sets;
    // Lines beginning "0a" are the set requests in the simulator's log. Only the first five
    // characters, the first two bytes as "0a 3c", are kept, so tests compare which requests came
    // and not their contents.
    for (const std::string& line : sim.ReadLog())
      if (line.compare(0, 2, "0a") == 0) sets.push_back(line.substr(0, 5));
    return sets;
  }

  // Writes an executable-shaped file named kExecutableName of the given size, with that name at
  // kExecutableFieldOffset. The default 4096 bytes is the size the "no room" messages quote.
  std::string Executable(const FirmwareFolder& folder, size_t size = 4096) {
    const std::string path = folder.File(kExecutableName);
    testing::WriteBytes(path, testing::MemberBytes(size, kExecutableFieldOffset, kExecutableName));
    return path;
  }
  // An executable of the usual size in a folder of the test's own.
  std::string Firmware() {
    // The folder is made on the first call only, so repeated calls within a test rewrite the same
    // path instead of making new folders.
    if (!firmwareFolder_) firmwareFolder_ = std::make_unique<FirmwareFolder>();
    return Executable(*firmwareFolder_);
  }

  // The complete environment getEnv shows. Tests replace it whole, so one case's variables never
  // carry into the next unless kept on purpose.
  std::map<std::string, std::string> env_;
  // Passed as inIsTerminal; only when true may the program prompt for a password.
  bool terminal_ = false;
  // The answer askPassword gives; left empty, a prompt gets no password.
  std::optional<std::string> typed_;
  std::vector<std::string> prompts_;
  FixedClock clock_;
  int secretHeld_ = 0;               // calls of the hook that keeps a password out of core dumps
  testing::TableResolver resolver_;  // the host names a test knows; no DNS
  std::ostream* out_ = nullptr;      // standard output instead of a string stream
  std::unique_ptr<FirmwareFolder> firmwareFolder_;
};

// A secret's file as the user should keep it: readable by its owner only.
void WriteSecret(const std::string& path, const std::string& text, mode_t mode = 0600) {
  testing::WriteBytes(path, text);
  chmod(path.c_str(), mode);
}

// Every line here must exit with kExitUsage before any network traffic. The simulator runs only so
// that a command reaching it would show in its log and request count at the end.
TEST_F(CorvanectlTest, WrongCommandLinesExitTwoAndTouchNoUnit) {
  FirmwareFolder folder;
  const std::string notFirmware = folder.File("notes.txt");
  testing::WriteBytes(notFirmware, "hello");
  const std::string badSnapshot = folder.File("snap.json");
  // The snapshot names its version but gives sntp.enabled as the string "yes", so restore must
  // refuse the file while reading it, before any unit is touched.
  testing::WriteBytes(badSnapshot, "{\"corvaneSnapshot\": 1, \"sntp\": {\"enabled\": \"yes\"}}");
  const std::string unitList = folder.File("units");
  // The bad entry is on the third line; the comment line counts too, so the message must say
  // "units:3" and not a line number that skips comments.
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
      {{"set", u, "--timezone", "Mars/Olympus_Mons"}, "is no time zone name known here"},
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
      {{"discover", "127.0.0.0/15"}, "too wide"},
      {{"discover", "127.0.0.9-127.0.0.1"}, "the first address comes after the last"},
      {{"discover", "127.0.0.1-127.1.0.1"}, "at most 65536 addresses"},
      {{"discover", "127.0.0.0/16", "127.1.0.0/24"}, "more than 65536 addresses together"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The whole command line goes into the trace, since several cases differ only in their later
    // arguments.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Ran run = Corvanectl(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Two cases give the password "secret" on the command line. Refusing it must not echo it back.
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << "a password is never repeated";
  }
  // No set request and no request at all: the unit was never reached by any of the cases.
  EXPECT_TRUE(SetRequests(*unit).empty());
  EXPECT_EQ(unit->ReadState()["requests"], "0");
}

// Files given on the command line that cannot be read, or are no fit place
// for a password: a usage error that says why, no crash, no unit touched.
TEST_F(CorvanectlTest, FilesThatCannotBeUsedAreUsageErrorsThatSayWhy) {
  FirmwareFolder folder;
  auto unit = StartUnit();
  const std::string u = unit->Address();
  const std::string shared = folder.File("shared-pw"), empty = folder.File("empty-pw"),
                    blankLine = folder.File("blank-pw"), fifo = folder.File("fifo");
  // Mode 0644 lets the group and others read it, which must be refused for a password file even
  // though its contents are fine.
  WriteSecret(shared, "s3cret\n", 0644);
  WriteSecret(empty, "");
  // The password comes from the first line; here that line is empty, so the file holds no password
  // although its second line has text.
  WriteSecret(blankLine, "\ns3cret\n");
  // A named pipe with no writer: the case expects it refused as no regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      // /proc/self/mem is a regular file that fails every read from its start.
      {{"--password-file", "/proc/self/mem", "status", u}, "/proc/self/mem cannot be read: Input/output error"},
      {{"status", "@/proc/self/mem"}, "/proc/self/mem cannot be read: Input/output error"},
      {{"restore", u, "/proc/self/mem"}, "/proc/self/mem cannot be read: Input/output error"},
      {{"status", "@" + fifo}, "is no regular file"},
      {{"--password-file", folder.File("none"), "status", u}, "cannot be read: No such file or directory"},
      {{"--password-file", shared, "status", u}, "can be read by others (mode 0644)"},
      {{"set", u, "--new-user", "field", "--new-password-file", shared}, "can be read by others"},
      {{"--password-file", empty, "status", u}, "holds no password"},
      {{"--password-file", blankLine, "status", u}, "holds no password"},
      {{"set", u, "--new-user", "field", "--new-password-file", empty}, "holds no password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Ran run = Corvanectl(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // The password text in these files must never appear in an error message.
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(unit->ReadState()["requests"], "0");
}

// Numbers are checked as text before they become numbers, and a refused
// one is not echoed at length; dates take exactly their digits.
TEST_F(CorvanectlTest, NumbersAndDatesAreCheckedBeforeAnythingIsDone) {
  auto unit = StartUnit();
  const std::string u = unit->Address();
  // 300 digits, far beyond any integer or double the options could hold. The expected messages
  // quote only the start of it, followed by "...".
  const std::string huge(300, '9');
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--timeout", "1e10", "status", u}, "--timeout '1e10'"},
      {{"--timeout", "nan", "status", u}, "--timeout 'nan'"},
      {{"--timeout", "inf", "status", u}, "--timeout 'inf'"},
      {{"--timeout", "0", "status", u}, "above 0"},
      {{"--timeout", "-1", "status", u}, "--timeout"},
      {{"--timeout", "0x10", "status", u}, "--timeout"},
      {{"--timeout", "1.0001", "status", u}, "three decimals"},
      {{"--timeout", "604801", "status", u}, "a week"},
      {{"--timeout", huge, "status", u}, "--timeout '999999999999999999999999..."},
      {{"-j", huge, "status", u}, "-j, --jobs '999999999999999999999999...'"},
      {{"-j", "1e2", "status", u}, "-j, --jobs '1e2'"},
      {{"-j", "257", "status", u}, "from 1 to 256"},
      {{"set", u, "--clock", "2024-+1-01T00:00:00"}, "give now or YYYY-MM-DDTHH:MM:SS"},
      {{"set", u, "--clock", "2024-01- 1T00:00:00"}, "give now or YYYY-MM-DDTHH:MM:SS"},
      {{"set", u, "--clock", "+024-01-01T00:00:00"}, "give now or YYYY-MM-DDTHH:MM:SS"},
      {{"set", u, "--clock", "2024-01-01T00:00:0x"}, "give now or YYYY-MM-DDTHH:MM:SS"},
      {{"set", u, "--clock", huge}, "'999999999999999999999999...'"},
  };
  for (const Case& c : cases) {
    // Only the first 30 characters of the second argument go into the trace, so the 300-digit
    // cases do not flood it.
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 30) + " " + (c.args.size() > 3 ? c.args[3] : ""));
    const Ran run = Corvanectl(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Each message stays under 200 bytes; echoing the 300-digit value whole would break this.
    EXPECT_LT(run.err.size(), 200u) << run.err;
  }
  EXPECT_EQ(unit->ReadState()["requests"], "0");
  // The bounds themselves are taken.
  EXPECT_EQ(Corvanectl({"--timeout", "604800", "-j", "256", "status", u}).status, kExitOk);
  // A fraction with no more than three decimals is taken; 1.0001 has four and is refused above.
  EXPECT_EQ(Corvanectl({"--timeout", "0.5", "status", u}).status, kExitOk);
  // 2024 is a leap year, so 29 February passes here, while 2023-02-29 is refused as "no such day".
  EXPECT_EQ(Corvanectl({"set", u, "--clock", "2024-02-29T23:59:59"}).status, kExitOk);
}

// A stream that takes nothing, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
 protected:
  // Reports end-of-file for any single character and accepts no bytes in bulk. The ostream then
  // sets badbit, which the program has to notice after writing its results.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Four commands whose results all go to standard output. Each must exit with kExitUnitFailed and
// say that standard output could not be written, although the unit answered.
TEST_F(CorvanectlTest, OutputThatCouldNotBeWrittenIsAFailure) {
  auto unit = StartUnit();
  const std::string u = unit->Address();
  RefusingBuffer refusing;
  std::ostream full(&refusing);
  out_ = &full;
  const std::vector<std::vector<std::string>> commands = {
      {"snapshot", u}, {"settings", u}, {"--json", "status", u}, {"discover", u + "-" + u}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // clear() resets the badbit the previous command left on the stream, so each command starts
    // with a good stream and must detect the failure itself.
    full.clear();
    const Ran run = Corvanectl(command);
    EXPECT_EQ(run.status, kExitUnitFailed);
    EXPECT_NE(run.err.find("corvanectl: standard output could not be written"), std::string::npos) << run.err;
  }
  // Later calls in this test capture standard output in a string stream again.
  out_ = nullptr;

  // The program itself, its standard output on a full device: the reason too.
  FirmwareFolder folder;
  const std::string errPath = folder.File("corvanectl-err");
  // The built program in a child process: its standard output is /dev/full, where every write
  // fails with "No space left on device", and its standard error goes to a file the parent reads.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fullDevice = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Exit code 99 if either file could not be opened, so such a setup failure cannot be mistaken
    // for kExitUnitFailed.
    if (fullDevice < 0 || err < 0) _exit(99);
    // The copies made by dup2 lack O_CLOEXEC and survive execl, while the original descriptors
    // close at the exec.
    dup2(fullDevice, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(CORVANECTL_PATH, "corvanectl", "snapshot", u.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl failed; 98 again differs from every exit code the program uses.
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitUnitFailed);
  // The exact errno text must appear, not just a generic failure.
  const std::string errText = testing::ReadBytes(errPath);
  EXPECT_NE(errText.find("standard output could not be written: No space left on device"), std::string::npos)
      << errText;
}

// The soft core file limit of a running process, from /proc; -1 when it
// cannot be read.
long long CoreLimitOf(pid_t pid) {
  const std::string limits = testing::ReadBytes("/proc/" + std::to_string(pid) + "/limits");
  const size_t at = limits.find("Max core file size");
  if (at == std::string::npos) return -1;
  // The search only covers the soft column, so an unlimited hard limit in the next column is not
  // taken for the soft one.
  const std::string soft = limits.substr(at + 26, 21);
  if (soft.find("unlimited") != std::string::npos) return LLONG_MAX;
  return std::atoll(soft.c_str());
}

// The program itself, waiting for a slow unit: with a password it allows no
// core dump, without one it leaves the limit alone.
TEST_F(CorvanectlTest, WhileAPasswordIsHeldNoCoreDumpIsLeft) {
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  // The child sets a soft limit of 4096; with a hard limit below that, setrlimit would fail and
  // the check would mean nothing.
  if (core.rlim_max != RLIM_INFINITY && core.rlim_max < 4096) GTEST_SKIP() << "core dumps are off here altogether";
  // The unit delays its reply to the request named by --fault-on by 10 s, so the program is still
  // waiting when its limit is read.
  auto unit = StartUnit({"--fault-on", "0x14:0x64", "--reply-delay-ms", "10000"});
  for (const bool withPassword : {false, true}) {
    SCOPED_TRACE(withPassword ? "with a password" : "without");
    // The log size before this pass, so in the second pass only a new probe counts as proof that
    // this child has started.
    const size_t probesBefore = unit->ReadLog().size();
    // The child's environment, made before the fork: CORVANE_PASSWORD or
    // not, and a sanitizer build told to leave core files on.
    std::vector<std::string> environment;
    // These defaults are used when the parent has no such variable. When it has one, the flag is
    // appended to its value.
    std::string asanOptions = "ASAN_OPTIONS=disable_coredump=0";
    std::string tsanOptions = "TSAN_OPTIONS=disable_coredump=0";
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.compare(0, 13, "TSAN_OPTIONS=") == 0) {
        tsanOptions = entry + ":disable_coredump=0";
        continue;
      }
      // The parent's own log-on variables are dropped, so whether a password is present depends
      // only on withPassword.
      if (entry.compare(0, 17, "CORVANE_PASSWORD=") == 0 || entry.compare(0, 13, "CORVANE_USER=") == 0) continue;
      if (entry.compare(0, 13, "ASAN_OPTIONS=") == 0) {
        asanOptions = entry + ":disable_coredump=0";
        continue;
      }
      environment.push_back(entry);
    }
    environment.push_back(asanOptions);
    environment.push_back(tsanOptions);
    if (withPassword) {
      // A whole log-on: a password alone is refused before anything waits.
      environment.push_back("CORVANE_USER=field");
      environment.push_back("CORVANE_PASSWORD=s3cret");
    }
    std::vector<char*> envp;
    // data() on these non-const strings gives the char* execve needs. The vector of strings stays
    // untouched until the child has called execve.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string address = unit->Address();
    char* const argv[] = {const_cast<char*>("corvanectl"), const_cast<char*>("status"),
                          const_cast<char*>(address.c_str()), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The soft limit is raised to 4096 and the hard one left as it was. The run without a
      // password must still show 4096 later, while the run with one must show 0.
      const rlimit allow{4096, core.rlim_max};
      setrlimit(RLIMIT_CORE, &allow);
      // The program's output is thrown away; only its core limit is looked at.
      const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      execve(CORVANECTL_PATH, argv, envp.data());
      _exit(98);
    }
    // Once the program runs (its command line is its own) and has sent the
    // probe the unit holds back, its start is behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    long long limit = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      // Right after fork the child's cmdline is still the test binary's; "status" appears there
      // only after execve. A grown log shows the probe was sent, so the program is past its
      // start-up and holds any password it was given.
      const bool started =
          testing::ReadBytes(cmdline).find("status") != std::string::npos && unit->ReadLog().size() > probesBefore;
      if (!started) {
        std::this_thread::yield();
        continue;
      }
      limit = CoreLimitOf(child);
      break;
    }
    // The child is blocked on the delayed reply; it is killed and reaped so it does not outlive
    // the pass.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(limit, withPassword ? 0 : 4096);
  }
}

// The unit's 32-bit figures: the window shows them signed, as the unit's
// counters always were shown; the command line and its JSON, which hand
// them on as data, carry the unsigned value the unit meant.
TEST_F(CorvanectlTest, StatusFiguresAreSignedInTheWindowAndUnsignedAsData) {
  struct Case {
    uint32_t value;
    std::string window;  // the About box's text
    std::string data;    // corvanectl's, text and JSON
  } cases[] = {
      {0, "0", "0"},
      {0x7FFFFFFF, "2147483647", "2147483647"},
      {0x80000000, "-2147483648", "2147483648"},
      {0xFFFFFFFF, "-1", "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string v = std::to_string(c.value);
    auto unit = StartUnit({"--set", "free_storage=" + v, "--set", "mem_total=" + v, "--set", "mem_heap=" + v, "--set",
                           "unmerged=" + v + " 0 0 0 0 " + v});
    // The window's side: the About box's texts.
    InternetSession internet;
    UnitClient client(internet);
    // An empty user name and password log on to the simulator, which was started without a
    // required user.
    ASSERT_TRUE(client.Connect(MakeLogOn(unit->Address(), "", ""), nullptr).ok());
    const StatusResult status = client.QueryStatus(nullptr);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.status.freeStorage, c.window + " Bytes");
    EXPECT_EQ(status.status.memory, "Total:  " + c.window + " Bytes\nHeap: " + c.window + " Bytes");
    // Only the start of the unmerged-files text is compared: "Elog: " is 6 characters, followed by
    // the value as the window shows it.
    EXPECT_EQ(status.status.unmergedFiles.substr(0, 6 + c.window.size()), "Elog: " + c.window);
    // Next to the window's text, the status also carries the plain unsigned value.
    EXPECT_EQ(status.status.freeStorageBytes, c.value);
    client.Disconnect();
    // The data's side.
    const Ran run = Corvanectl({"--json", "status", unit->Address()});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    const json result = run.Json()[0];
    EXPECT_EQ(result["free_storage_bytes"], c.value);
    // The JSON must hold an unsigned number, not a signed one that happens to compare equal.
    EXPECT_TRUE(result["free_storage_bytes"].is_number_unsigned()) << result.dump();
    EXPECT_EQ(result["memory"], (json{{"total_bytes", c.value}, {"heap_bytes", c.value}}));
    EXPECT_EQ(
        result["unmerged_files"],
        (json{{"elog", c.value}, {"trend", 0}, {"event", 0}, {"waveform", 0}, {"tsevent", 0}, {"alarm", c.value}}));
    const Ran text = Corvanectl({"-o", "tsv", "--fields", "free_storage_bytes", "status", unit->Address()});
    // The tab-separated output: a header line, then the unsigned value alone.
    EXPECT_EQ(text.out, "free_storage_bytes\n" + c.data + "\n");
  }
}

// Every spelling that some reader takes for another address (the unit's own
// address among them, in octal or as one number) is a wrong command line in
// every place that takes an address: nothing reaches the unit.
TEST_F(CorvanectlTest, WhatIsNoAddressIsRefusedEverywhereBeforeAnyUnitIsTouched) {
  auto unit = StartUnit();
  const std::string u = unit->Address();
  FirmwareFolder folder;
  // Every other spelling of the unit's own address, together with texts that are no address at
  // all. Each one takes a turn in every place that accepts an address.
  std::vector<std::string> spellings = test::AliasesOf(u);
  for (const char* text : test::NotAddresses()) spellings.push_back(text);
  for (const std::string& text : spellings) {
    const std::string unitList = folder.File("units");
    // The unit list holds the good address first and the spelling second, so the list is only
    // refused if the second line is read and rejected.
    testing::WriteBytes(unitList, u + "\n" + text + "\n");
    std::vector<std::vector<std::string>> commands = {
        {"set", u, "--ip", text},
        {"set", u, "--mask", text},
        {"set", u, "--dns", text},
        {"set", u, "--gateway", text},
        {"set", u, "--sntp", "off", "--sntp-server", text},
        {"discover", text + "/30"},
        {"discover", text + "-" + u},
    };
    // A host name is a unit (looked up, see UnitsByHostName...), never an
    // address of a setting or a range.
    if (!IsHostName(text)) {
      commands.push_back({"reset", text});
      commands.push_back({"status", u, text});
      // A unit list is read line by line with the blanks around each trimmed.
      if (!text.empty() && text.front() != ' ' && text.back() != ' ') commands.push_back({"reset", "@" + unitList});
    }
    for (const std::vector<std::string>& args : commands) {
      // A blank is a field left empty, which the unit takes as 0.0.0.0.
      if (text.empty() && args[0] == "set" && args[2] != "--ip") continue;
      std::string line;
      for (const std::string& a : args) line += a + " ";
      SCOPED_TRACE(line);
      const Ran run = Corvanectl(args);
      EXPECT_EQ(run.status, kExitUsage) << run.err;
      // Nothing is printed to standard output, not even a partial table.
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  // Neither a request nor a reset reached the unit over all spellings and commands.
  EXPECT_EQ(unit->ReadState()["requests"], "0");
  EXPECT_EQ(unit->ReadState()["resets"], "0");
}

// A unit by host name is looked up for exactly one IPv4 address, and its
// result carries both the name as given and the address used. A name with
// no address or several fails that unit alone; address-shaped text is never
// looked up.
TEST_F(CorvanectlTest, UnitsByHostNameCarryTheNameAndTheAddressUsed) {
  auto a = StartUnit();
  // The --restart-ms option makes the reset at the end finish quickly.
  auto b = StartUnit({"--restart-ms", "300"});
  resolver_.Add("unit-a.test", {a->Address()});
  // unit-b.test resolves to the same address twice, which counts as one address. both.test
  // resolves to two different ones and must fail.
  resolver_.Add("unit-b.test", {b->Address(), b->Address()});
  resolver_.Add("both.test", {a->Address(), b->Address()});
  resolver_.AddFailure("flaky.test", "Temporary failure in name resolution");
  FirmwareFolder folder;
  const std::string list = folder.File("fleet");
  // The list names a unit by host name, followed by a comment, and then an address, so list
  // entries are looked up as well.
  testing::WriteBytes(list, "unit-b.test  # by name\n" + a->Address() + "\n");

  // Results come in the order given, with the list expanded where it stands: unit-a.test,
  // unit-b.test and a's address from the list, then gone.test, both.test and flaky.test, six in
  // all.
  const Ran run = Corvanectl({"--json", "status", "unit-a.test", "@" + list, "gone.test", "both.test", "flaky.test"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  const json results = run.Json();
  const struct {
    std::string unit;
    json address;
    std::string reason;  // empty: it succeeded
  } expected[] = {
      {"unit-a.test", a->Address(), ""},
      {"unit-b.test", b->Address(), ""},
      {a->Address(), a->Address(), ""},
      {"gone.test", nullptr, "unknown-host"},
      {"both.test", nullptr, "several-addresses"},
      {"flaky.test", nullptr, "lookup-failed"},
  };
  ASSERT_EQ(results.size(), std::size(expected)) << run.out;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].unit);
    EXPECT_EQ(results[i]["unit"], expected[i].unit);
    EXPECT_EQ(results[i]["address"], expected[i].address);
    EXPECT_EQ(results[i]["ok"], expected[i].reason.empty()) << results[i];
    if (!expected[i].reason.empty()) {
      EXPECT_EQ(results[i]["reason"], expected[i].reason);
    }
  }
  // Entry 4 is both.test. Its message names both addresses, in the order the resolver returned
  // them.
  EXPECT_NE(results[4]["message"].get<std::string>().find(a->Address() + ", " + b->Address()), std::string::npos)
      << results[4];
  EXPECT_NE(run.err.find("corvanectl: gone.test: The host name gone.test was not found"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Temporary failure in name resolution"), std::string::npos) << run.err;
  // a's address from the list is missing here: address-shaped text is never looked up. The names
  // are sorted, so the check does not depend on the order the lookups ran in.
  std::vector<std::string> asked = resolver_.Asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"both.test", "flaky.test", "gone.test", "unit-a.test", "unit-b.test"}));

  // The table shows the unit as given; the address is a field to ask for.
  const Ran table = Corvanectl({"-o", "tsv", "--fields", "unit,address,result", "status", "unit-a.test"});
  // Only asked for through --fields does the address column appear next to the unit as given.
  EXPECT_EQ(table.out, "unit\taddress\tresult\nunit-a.test\t" + a->Address() + "\tok\n") << table.err;

  // After a reset the unit is awaited at the address it was reset at.
  const Ran reset = Corvanectl({"--json", "reset", "unit-b.test"});
  ASSERT_EQ(reset.status, kExitOk) << reset.err;
  EXPECT_EQ(b->ReadState()["resets"], "1");
  EXPECT_EQ(reset.Json()[0]["address"], b->Address());
  // A reset waits for the unit to come back and records that in "back".
  EXPECT_TRUE(reset.Json()[0].contains("back")) << reset.out;

  const Ran snapshot = Corvanectl({"snapshot", "unit-a.test"});
  ASSERT_EQ(snapshot.status, kExitOk) << snapshot.err;
  // Without --json, the snapshot is still one JSON object on standard output, with the name as
  // given and the address used.
  EXPECT_EQ(snapshot.Json()["unit"], "unit-a.test");
  EXPECT_EQ(snapshot.Json()["address"], a->Address());

  // A lookup that never ends is cut off by the unit's time limit, as a
  // unit that never answers is; the other units are done.
  resolver_.AddHanging("silent.test");
  // The lookup never returns. With a 0.5 s limit it fails with "timeout" and no address, while
  // unit-a.test in the same run still succeeds.
  const Ran slow = Corvanectl({"--json", "--timeout", "0.5", "status", "silent.test", "unit-a.test"});
  EXPECT_EQ(slow.status, kExitUnitFailed);
  ASSERT_EQ(slow.Json().size(), 2u) << slow.out;
  EXPECT_EQ(slow.Json()[0]["reason"], "timeout");
  EXPECT_EQ(slow.Json()[0]["address"], nullptr);
  EXPECT_TRUE(slow.Json()[1]["ok"].get<bool>()) << slow.out;

  // A name that is not found, alone, reaches no unit: the unit fails, as one
  // that does not answer does.
  const std::string aRequests = a->ReadState()["requests"];
  const Ran gone = Corvanectl({"--json", "set", "gone.test", "--sntp", "off"});
  EXPECT_EQ(gone.status, kExitUnitFailed);
  EXPECT_EQ(gone.Json()[0]["reason"], "unknown-host");
  EXPECT_EQ(a->ReadState()["requests"], aRequests);
  EXPECT_TRUE(SetRequests(*a).empty());
}

// What can be told only against the unit's own values is told per unit;
// --check tells it without sending anything.
TEST_F(CorvanectlTest, ValuesAreCheckedAgainstEachUnitAndCheckSendsNothing) {
  auto unit = StartUnit();  // its address in 127.0.0.0/8
  const Ran outside = Corvanectl({"--json", "set", unit->Address(), "--check", "--gateway", "10.0.0.1"});
  EXPECT_EQ(outside.status, kExitUnitFailed);
  EXPECT_EQ(outside.Json()[0]["reason"], "invalid");
  EXPECT_NE(outside.Json()[0]["message"].get<std::string>().find("10.0.0.1: The gateway lies outside Corvane's subnet"),
            std::string::npos)
      << outside.out;
  const Ran fine = Corvanectl({"--json", "set", unit->Address(), "--check", "--gateway", "127.0.0.1"});
  EXPECT_EQ(fine.status, kExitOk) << fine.err;
  EXPECT_TRUE(fine.Json()[0]["checked"].get<bool>());
  // time_zone appears in a check's result only when --timezone was given.
  EXPECT_FALSE(fine.Json()[0].contains("time_zone"));
  // The list entry a time zone resolves to, by index and by part of its name alike.
  const Ran byName = Corvanectl({"--json", "set", unit->Address(), "--check", "--timezone", "Tokyo"});
  ASSERT_EQ(byName.status, kExitOk) << byName.err;
  const json zone = byName.Json()[0]["time_zone"];
  EXPECT_NE(zone["name"].get<std::string>().find("Tokyo"), std::string::npos) << zone;
  // The index the name resolved to, given back as a number, must give the same list entry.
  const Ran byIndex =
      Corvanectl({"--json", "set", unit->Address(), "--check", "--timezone", std::to_string(zone["index"].get<int>())});
  ASSERT_EQ(byIndex.status, kExitOk) << byIndex.err;
  EXPECT_EQ(byIndex.Json()[0]["time_zone"], zone);
  // Without --check the same refused gateway fails just as well, and the later checks show that no
  // set request went out.
  EXPECT_EQ(Corvanectl({"set", unit->Address(), "--gateway", "10.0.0.1"}).status, kExitUnitFailed);
  EXPECT_TRUE(SetRequests(*unit).empty());
  EXPECT_EQ(unit->ReadState()["gateway"], "0.0.0.0");
}

TEST_F(CorvanectlTest, EveryCommandSaysWhyAUnitFailed) {
  // Firmware() writes 4096 bytes, so with free_storage=1000 the "no room" case expects 4,096 bytes
  // needed and 4,096 − 1,000 = 3,096 bytes missing.
  const std::string firmware = Firmware();
  struct Case {
    std::string name;
    std::vector<std::string> command;  // run by JsonOnUnit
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
       "Corvane was reached at this IP address, but it did not answer in time."},
      {"log-on refused",
       {"status"},
       {"--refuse-login"},
       true,
       "ftp-failed: refused",
       "Corvane refused the user name or password."},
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
    // A fresh loopback address where nothing listens. Cases with running false connect to it and
    // are refused.
    std::string address = UniqueLoopbackAddress();
    if (c.running) {
      sim = StartUnit(c.simArgs);
      address = sim->Address();
    }
    const Ran run = JsonOnUnit(c.command, address);
    const json result = run.Json();
    // Exactly one result per run, whether the unit succeeded or failed.
    ASSERT_TRUE(result.is_array() && result.size() == 1) << run.out;
    EXPECT_EQ(result[0]["unit"], address);
    if (c.reason.empty()) {
      EXPECT_EQ(run.status, kExitOk) << run.err;
      EXPECT_TRUE(result[0]["ok"].get<bool>());
      // A success leaves standard error empty.
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(run.status, kExitUnitFailed);
    EXPECT_FALSE(result[0]["ok"].get<bool>());
    EXPECT_EQ(result[0]["reason"], c.reason);
    EXPECT_NE(result[0]["message"].get<std::string>().find(c.said), std::string::npos) << result[0]["message"];
    // Standard error: the window's words and the reason.
    EXPECT_NE(run.err.find(address + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(" + c.reason + ")"), std::string::npos) << run.err;
  }
}

// --check reads the unit but must leave its root folder empty. Combined with --reset it is a usage
// error.
TEST_F(CorvanectlTest, UpgradeCheckUploadsNothing) {
  auto unit = StartUnit();
  const Ran run = Corvanectl({"--json", "upgrade", unit->Address(), Firmware(), "--check"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(run.Json()[0]["checked"].get<bool>());
  EXPECT_TRUE(std::filesystem::is_empty(unit->RootDir()));
  EXPECT_EQ(Corvanectl({"upgrade", unit->Address(), Firmware(), "--check", "--reset"}).status, kExitUsage);
}

TEST_F(CorvanectlTest, OneUnitDownFailsTheFleetAndTheOthersAreDone) {
  auto a = StartUnit();
  auto b = StartUnit();
  auto c = StartUnit();
  const std::string down = UniqueLoopbackAddress();
  FirmwareFolder folder;
  const std::string list = folder.File("fleet");
  // The list holds a comment after the first address and a blank line, both skipped. The down unit
  // sits between two units that answer.
  testing::WriteBytes(list, a->Address() + "  # first\n\n" + down + "\n" + b->Address() + "\n");

  // Two units at a time, the list first and c after it. The unit that is down must not stop the
  // others from being reset.
  const Ran run = Corvanectl({"-j", "2", "reset", "@" + list, c->Address()});
  EXPECT_EQ(run.status, kExitUnitFailed);
  for (auto* sim : {a.get(), b.get(), c.get()}) EXPECT_EQ(sim->ReadState()["resets"], "1");
  EXPECT_NE(run.err.find(down + ": Failed to open a TCP/IP connection"), std::string::npos) << run.err;
  // The table keeps the order the units were given in.
  const size_t first = run.out.find(a->Address()), second = run.out.find(down), third = run.out.find(b->Address()),
               fourth = run.out.find(c->Address());
  // The table keeps the order the units were given in, whatever order the two jobs finished in.
  EXPECT_TRUE(first < second && second < third && third < fourth) << run.out;
  EXPECT_NE(run.out.find("FAILED (link-failed: refused)"), std::string::npos) << run.out;
}

// --dry-run reads the unit and sends no set request; what it prints is
// byte for byte what the real set then sends (the clock given, so the clock
// request's time is the same).
TEST_F(CorvanectlTest, DryRunSendsNothingAndShowsTheRequestsASetSends) {
  auto unit = StartUnit();
  const std::vector<std::string> change = {"--sntp-server", "10.1.2.3", "--clock", "2025-06-07T08:09:10",
                                           "--timezone",    "Tokyo",    "--mask",  "255.255.0.0"};
  std::vector<std::string> args = {"--json", "set", unit->Address(), "--dry-run", "--diff"};
  args.insert(args.end(), change.begin(), change.end());
  const Ran dry = Corvanectl(args);
  ASSERT_EQ(dry.status, kExitOk) << dry.err;
  EXPECT_TRUE(SetRequests(*unit).empty()) << "a dry run sent a set request";
  const json result = dry.Json()[0];
  std::vector<std::string> planned;
  // The bytes of each planned step, kept to compare with the text output and with the real set's
  // log.
  for (const json& step : result["planned"]) planned.push_back(step["bytes"].get<std::string>());
  // Four steps, one per group given, in the fixed order: addresses first and SNTP last.
  ASSERT_EQ(planned.size(), 4u) << result.dump();
  EXPECT_EQ(result["planned"][0]["step"], "addresses");
  EXPECT_EQ(result["planned"][3]["step"], "sntp");
  bool maskShown = false;
  // The mask must appear in the diff with its new value, differing from the unit's current one.
  for (const json& d : result["diff"])
    maskShown |= d["field"] == "addresses.mask" && d["new"] == "255.255.0.0" && d["current"] != d["new"];
  EXPECT_TRUE(maskShown) << result["diff"].dump();

  // People get the same bytes under the table.
  args.erase(args.begin());
  const Ran text = Corvanectl(args);
  ASSERT_EQ(text.status, kExitOk) << text.err;
  for (const std::string& bytes : planned) EXPECT_NE(text.out.find(bytes), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("addresses.mask: "), std::string::npos) << text.out;
  EXPECT_TRUE(SetRequests(*unit).empty());

  std::vector<std::string> real = {"set", unit->Address()};
  real.insert(real.end(), change.begin(), change.end());
  ASSERT_EQ(Corvanectl(real).status, kExitOk);
  std::vector<std::string> sent;
  // Whole log lines this time, not just the first two bytes, so every byte of each request is
  // compared.
  for (const std::string& line : unit->ReadLog())
    if (line.compare(0, 2, "0a") == 0) sent.push_back(line);
  EXPECT_EQ(sent, planned);
}

// The settings as data: the SNTP state in the window's word, lower case
// (a disabled client is "disabled", not "failed"), and the clock as ISO 8601
// with the offset of the unit's zone.
TEST_F(CorvanectlTest, SettingsAreDataInTheWindowsWords) {
  const std::string tokyo = "(GMT+09:00) Osaka, Sapporo, Tokyo";
  // The timezones command's JSON list; an entry's position in it is used as the unit's tz_index
  // below.
  const std::vector<std::string> zones = [this] {
    std::vector<std::string> names;
    for (const json& zone : Corvanectl({"--json", "timezones"}).Json()) names.push_back(zone["name"]);
    return names;
  }();
  const auto at = std::find(zones.begin(), zones.end(), tokyo);
  ASSERT_NE(at, zones.end());
  // The clock fields run year, month, weekday, day, hour, minute, second, so this is 13 December
  // 2026, 13:21:53, and the Tokyo zone gives the +09:00 offset expected below.
  auto unit = StartUnit({"--set", "sntp_enabled=0", "--set", "sntp_status=0", "--set",
                         "tz_index=" + std::to_string(at - zones.begin()), "--set", "clock=2026 12 0 13 13 21 53 0"});
  const Ran run = Corvanectl({"--json", "settings", unit->Address()});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const json result = run.Json()[0];
  EXPECT_EQ(result["sntp"]["last_status"], "disabled");
  EXPECT_EQ(result["sntp"]["enabled"], false);
  EXPECT_EQ(result["time_zone"]["name"], tokyo);
  EXPECT_EQ(result["clock"], "2026-12-13T13:21:53+09:00");
}

// -o tsv and --fields for scripts; a wrong field is a usage error that names the fields.
TEST_F(CorvanectlTest, FieldsChooseTheColumnsOfTableAndTsv) {
  auto a = StartUnit();
  const std::string down = UniqueLoopbackAddress();
  const Ran tsv =
      Corvanectl({"-o", "tsv", "--fields", "unit,result,sntp.enabled,time_zone.index", "settings", a->Address(), down});
  EXPECT_EQ(tsv.status, kExitUnitFailed);
  // The tab-separated output writes the SNTP flag as "no" or "yes" from the unit's state.
  const std::string enabled = a->ReadState()["sntp_enabled"] == "0" ? "no" : "yes";
  // The unit that is down still gets a row: its result, and empty fields for the columns it could
  // not fill.
  EXPECT_EQ(tsv.out, "unit\tresult\tsntp.enabled\ttime_zone.index\n" + a->Address() + "\tok\t" + enabled + "\t" +
                         a->ReadState()["tz_index"] + "\n" + down + "\tFAILED (link-failed: refused)\t\t\n");
  const Ran table = Corvanectl({"--fields", "unit,addresses.ip", "settings", a->Address()});
  // The unit column is two wider than the address. For a 9-character address, "UNIT" is followed
  // by 7 spaces, 11 characters in all.
  EXPECT_EQ(table.out, "UNIT" + std::string(a->Address().size() - 2, ' ') + "ADDRESSES.IP\n" + a->Address() + "  " +
                           a->ReadState()["ip"] + "\n");
  // An unknown field, a field named twice, an empty list and an unknown format: each is a usage
  // error that prints nothing and sends nothing.
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--fields", "unit,nonsense", "status"},
                                                {"--fields", "unit,unit", "status"},
                                                {"--fields", "", "status"},
                                                {"-o", "yaml", "status"}}) {
    std::vector<std::string> args = wrong;
    args.push_back(a->Address());
    const size_t before = a->ReadLog().size();
    const Ran run = Corvanectl(args);
    EXPECT_EQ(run.status, kExitUsage) << wrong[1];
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(a->ReadLog().size(), before) << "a wrong command line touched the unit";
  }
  // The message for an unknown field lists the known ones, free_storage_bytes among them.
  EXPECT_NE(Corvanectl({"--fields", "nonsense", "status", a->Address()}).err.find("free_storage_bytes,"),
            std::string::npos);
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
  // Only the mask was given among the addresses; the address request carries the unit's current IP
  // address, not an empty one.
  EXPECT_EQ(state["ip"], unit->Address()) << "the fields not given keep the unit's values";
  EXPECT_EQ(state["sntp_server"], "10.1.2.3");
  EXPECT_EQ(state["sntp_enabled"], "0");
  EXPECT_NE(state["tz_name"].find("Tokyo"), std::string::npos);
  EXPECT_EQ(state["clock"].substr(0, 14), "2025 6 6 7 8 9");  // year month weekday day hour minute

  // "now" comes from the fixed clock, so the unit's clock becomes 2024, month 2, weekday 4, day
  // 29, 13:14.
  auto second = StartUnit();
  ASSERT_EQ(Corvanectl({"set", second->Address(), "--clock", "now"}).status, kExitOk);
  // The time synchronisation request ends every change, as in the window.
  EXPECT_EQ(SetRequests(*second), (std::vector<std::string>{"0a 46", "0a 32"}));
  EXPECT_EQ(second->ReadState()["clock"].substr(0, 18), "2024 2 4 29 13 14 ");
}

// The same change asked in the window's settings form and with `set` puts
// the same bytes on the wire, whole requests compared.
TEST_F(CorvanectlTest, TheWindowAndSetSendTheSameRequests) {
  // Each unit reports the same addresses, whatever loopback address it listens on.
  const std::vector<std::string> unitState = {
      "--set", "ip=127.0.0.9",   "--set", "sntp_enabled=1", "--set", "sntp_server=127.0.0.123",
      "--set", "mask=255.0.0.0", "--set", "tz_index=7"};
  FirmwareFolder folder;
  const std::string passwordFile = folder.File("new.pw");
  testing::WriteBytes(passwordFile, "n3wpass\n");
  // 0600, as the password file checks require.
  chmod(passwordFile.c_str(), 0600);

  RegistryStore registry(MachineHivePath());
  registry.Load();
  // The window takes its time zones from this store. Its index for Tokyo is the one the form is
  // given below.
  ASSERT_TRUE(SeedTimeZones(registry));
  std::vector<std::string> zones;
  ASSERT_EQ(ReadTimeZoneList(registry, &zones), TimeZoneListResult::Ok);
  const auto tokyo = std::find_if(zones.begin(), zones.end(),
                                  [](const std::string& z) { return z.find("Tokyo") != std::string::npos; });
  ASSERT_NE(tokyo, zones.end());
  const int tokyoIndex = static_cast<int>(tokyo - zones.begin());

  struct Case {
    const char* what;
    std::function<void(SettingsForm&)> edit;  // what the user does in the dialog
    std::vector<std::string> args;            // the same with set
  } cases[] = {
      {"the SNTP server", [](SettingsForm& f) { f.sntpServer = "127.0.0.124"; }, {"--sntp-server", "127.0.0.124"}},
      {"SNTP off", [](SettingsForm& f) { f.sntpEnabled = false; }, {"--sntp", "off"}},
      {"the clock", [](SettingsForm& f) { f.setClock = true; }, {"--clock", "now"}},
      {"the time zone",
       [&](SettingsForm& f) {
         f.timeZoneChanged = true;
         f.timeZoneIndex = tokyoIndex;
         f.timeZoneName = *tokyo;
       },
       {"--timezone", "Tokyo"}},
      {"one address",
       [](SettingsForm& f) {
         f.ipChanged = true;
         f.gateway = "127.0.0.254";
       },
       {"--gateway", "127.0.0.254"}},
      {"the password",
       [](SettingsForm& f) {
         f.changePassword = true;
         // The form needs the confirmation to match the new password.
         f.newPassword = f.confirmPassword = "n3wpass";
       },
       {"--new-password-file", passwordFile}},
      {"everything at once",
       [&](SettingsForm& f) {
         f.ipChanged = true;
         f.dns = "127.0.0.53";
         f.changeUserName = true;
         f.newUserId = "admin";
         f.timeZoneChanged = true;
         f.timeZoneIndex = tokyoIndex;
         f.timeZoneName = *tokyo;
         f.setClock = true;
         f.sntpServer = "127.0.0.7";
       },
       {"--dns", "127.0.0.53", "--new-user", "admin", "--timezone", "Tokyo", "--clock", "now", "--sntp-server",
        "127.0.0.7"}},
  };
  // Sets up sockets for the window's session before the first connection.
  InitSockets();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto viaWindow = StartUnit(unitState);
    {
      testing::RecordingPrompter prompter;
      InternetSession internet;
      Session session(prompter, registry, internet);
      session.SetAddress(viaWindow->Address());
      ASSERT_TRUE(session.ConnectToUnit());
      SettingsExchange exchange(session, prompter, clock_);
      // The callback plays the user: it edits the form as the case says and returns true, as when
      // the dialog is accepted.
      exchange.OnIPAddress([&](SettingsForm& form) {
        c.edit(form);
        return true;
      });
      // No box was shown, so the window's path raised no error.
      EXPECT_TRUE(prompter.boxes.empty());
    }
    auto viaSet = StartUnit(unitState);
    std::vector<std::string> args = {"set", viaSet->Address()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran run = Corvanectl(args);
    ASSERT_EQ(run.status, kExitOk) << run.err;

    auto whole = [](const SimProcess& sim) {
      std::vector<std::string> sets;
      for (const std::string& line : sim.ReadLog())
        if (line.compare(0, 2, "0a") == 0) sets.push_back(line);
      return sets;
    };
    const std::vector<std::string> sent = whole(*viaSet);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().substr(0, 5), "0a 32") << "the time synchronisation request comes last";
    // The whole request lines from both units must match, one by one and in the same order.
    EXPECT_EQ(whole(*viaWindow), sent);
  }
}

TEST_F(CorvanectlTest, TimeZonesByIanaNameSelectTheListEntryOfTheirDisplayName) {
  const Ran listed = Corvanectl({"--json", "timezones"});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;
  std::string berlinName;
  int berlinIndex = -1;
  for (const json& zone : listed.Json()) {
    // Each list entry carries the zone names that select it. Europe/Berlin must lead to the entry
    // whose display name holds "Berlin".
    const auto iana = zone["iana"].get<std::vector<std::string>>();
    if (std::find(iana.begin(), iana.end(), "Europe/Berlin") != iana.end()) {
      berlinName = zone["name"].get<std::string>();
      berlinIndex = zone["index"].get<int>();
    }
  }
  ASSERT_NE(berlinName.find("Berlin"), std::string::npos) << listed.out;

  auto byIana = StartUnit();
  auto byName = StartUnit();
  ASSERT_EQ(Corvanectl({"set", byIana->Address(), "--timezone", "Europe/Berlin"}).status, kExitOk);
  ASSERT_EQ(Corvanectl({"set", byName->Address(), "--timezone", berlinName}).status, kExitOk);
  // The zone name and the entry's display name lead to the same index, and the unit gets the
  // display name.
  EXPECT_EQ(byIana->ReadState()["tz_index"], std::to_string(berlinIndex));
  EXPECT_EQ(byIana->ReadState()["tz_name"], berlinName);
  EXPECT_EQ(byName->ReadState()["tz_index"], std::to_string(berlinIndex));

  const Ran table = Corvanectl({"timezones"});
  EXPECT_EQ(table.status, kExitOk);
  // The plain table starts with its header, and its rows show the zone names too.
  EXPECT_EQ(table.out.rfind("INDEX", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("Europe/Berlin"), std::string::npos);
}

TEST_F(CorvanectlTest, VersionIsPrintedWithoutAUnit) {
  for (const auto& args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
    const Ran run = Corvanectl(args);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out.rfind("corvanectl ", 0), 0u) << run.out;
  }
  const Ran run = Corvanectl({"--json", "version"});
  // With --json the version is a JSON array whose first element has a non-empty version.
  EXPECT_FALSE(run.Json()[0]["version"].get<std::string>().empty());
}

TEST_F(CorvanectlTest, LogOnComesFromTheEnvironmentAFileOrThePromptAndNeverShows) {
  // The simulator accepts only this user name and password.
  auto unit = StartUnit({"--user", "field", "--password", "s3cret"});
  FirmwareFolder folder;
  const std::string file = folder.File("pw");
  // Only the first line is the password; the second must not become part of it.
  WriteSecret(file, "s3cret\nignored\n");

  // A user name without a password is no log-on at all (it is not made the
  // factory log-on behind the user's back), and no prompt comes off a terminal.
  env_ = {{"CORVANE_USER", "field"}};
  const Ran half = Corvanectl({"reset", unit->Address()});
  EXPECT_EQ(half.status, kExitUsage);
  EXPECT_NE(half.err.find("a user name without a password"), std::string::npos) << half.err;
  // No prompt either, since terminal_ is false.
  EXPECT_TRUE(prompts_.empty());
  EXPECT_EQ(secretHeld_, 0) << "no password, nothing to keep out of a core dump";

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
  // Neither refused log-on reached the unit.
  EXPECT_EQ(unit->ReadState()["resets"], "0");
  EXPECT_EQ(unit->ReadState()["requests"], "0");

  // The refused log-ons above held their passwords too, while they were checked.
  secretHeld_ = 0;
  env_["CORVANE_PASSWORD"] = "s3cret";
  EXPECT_EQ(Corvanectl({"reset", unit->Address()}).status, kExitOk);
  EXPECT_EQ(secretHeld_, 1);

  env_.clear();
  // A password file and a user on the command line, traced. The trace shows the log-on with the
  // password masked and the reset request, but never the password.
  const Ran traced = Corvanectl({"--trace", "--user", "field", "--password-file", file, "reset", unit->Address()});
  EXPECT_EQ(traced.status, kExitOk) << traced.err;
  EXPECT_NE(traced.err.find("ftp > PASS ****"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ctl > 1e 00"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ctl < "), std::string::npos) << traced.err;
  EXPECT_EQ(traced.err.find("s3cret"), std::string::npos);
  EXPECT_EQ(secretHeld_, 2);

  terminal_ = true;
  typed_ = "s3cret";
  EXPECT_EQ(Corvanectl({"--user", "field", "reset", unit->Address()}).status, kExitOk);
  // The prompt names the user and is asked exactly once.
  EXPECT_EQ(prompts_, (std::vector<std::string>{"Password for field: "}));
  EXPECT_EQ(secretHeld_, 3);
  // Three resets reached the unit: the environment, the file and the prompt each logged on
  // successfully once.
  EXPECT_EQ(unit->ReadState()["resets"], "3");
}

TEST_F(CorvanectlTest, TheTraceMasksNewCredentialsAsItMasksPass) {
  auto unit = StartUnit();
  FirmwareFolder folder;
  const std::string file = folder.File("new-pw");
  WriteSecret(file, "Zq7xw\n");
  const Ran traced = Corvanectl(
      {"--trace", "set", unit->Address(), "--new-user", "Kq9b", "--new-password-file", file, "--clock", "now"});
  ASSERT_EQ(traced.status, kExitOk) << traced.err;
  // The request carrying the new user and password shows its first bytes, then only asterisks.
  EXPECT_NE(traced.err.find("ctl > 0a 50 28 00 ** ** **"), std::string::npos) << traced.err;
  // Neither text shows, in hex or as letters: "Kq9b" is 4b 71 39 62, "Zq7xw" 5a 71 37 78 77.
  for (const char* secret : {"4b 71 39 62", "5a 71 37 78", "Kq9b", "Zq7xw"})
    EXPECT_EQ(traced.err.find(secret), std::string::npos) << secret;
  // The unit still received the real values; only the trace hides them.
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
  // 300,000 bytes, far more than the default 4096, so the upload takes more than one small write.
  const std::string firmware = Executable(folder, 300000);
  const Ran run = Corvanectl({"--json", "upgrade", a->Address(), b->Address(), firmware, "--reset"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const json result = run.Json();
  for (size_t i = 0; i < 2; ++i) {
    // Each unit reports the file it stored under the executable's name.
    EXPECT_EQ(result[i]["files"], json::parse(R"([{"name": "ostragon.exe", "stored": true}])"));
    EXPECT_TRUE(result[i]["reset"].get<bool>());
  }
  for (auto* sim : {a.get(), b.get()}) {
    // The stored file is byte for byte the one given.
    EXPECT_EQ(testing::ReadBytes(sim->RootDir() + "/ostragon.exe"), testing::ReadBytes(firmware));
    EXPECT_EQ(sim->ReadState()["resets"], "1");
  }
}

// A package of a small file and a large one: a unit that drops uploads
// after 20,000 bytes takes the first whole and cuts the second off.
struct Package {
  std::string list, small, large;
};

// small.bin is 1000 bytes and the kernel 60,000. The list uses CRLF line ends. seed and seed + 1
// give the two files different contents, and each test passes its own seed.
Package WritePackage(const FirmwareFolder& folder, unsigned seed) {
  Package p;
  p.small = folder.File("small.bin");
  p.large = folder.File(kKernelName);
  testing::WriteBytes(p.small, testing::MemberBytes(1000, 0, "", seed));
  testing::WriteBytes(p.large, testing::ValidKernel(60000, seed + 1));
  p.list = folder.File(kPackageListName);
  testing::WriteBytes(p.list, "small.bin\r\nkestrel.bin\r\n");
  return p;
}

TEST_F(CorvanectlTest, AFailedListUpgradeIsAFailureAndResetsNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
    // False in the case where the unit refuses renames, so the upload went straight over the old
    // file.
    bool oldFilesKept;  // the server could rename, so nothing old was touched
  } cases[] = {
      {"connection dropped", {"--drop-upload-after", "20000"}, true},
      {"connection dropped, no renaming", {"--drop-upload-after", "20000", "--refuse-rename"}, false},
      {"connection dropped, no rename over a file", {"--drop-upload-after", "20000", "--no-rename-over"}, true},
      {"uploads refused", {"--refuse-upload"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unit = StartUnit(c.simArgs);
    FirmwareFolder folder;
    const Package package = WritePackage(folder, 3);
    // Old versions of both files sit on the unit before the upgrade.
    testing::WriteBytes(unit->RootDir() + "/small.bin", "old small");
    testing::WriteBytes(unit->RootDir() + "/kestrel.bin", "old kernel");
    const Ran run = Corvanectl({"--json", "upgrade", "--reset", unit->Address(), package.list});
    EXPECT_EQ(run.status, kExitUnitFailed) << run.err;
    const json result = run.Json();
    ASSERT_TRUE(result.is_array() && result.size() == 1) << run.out;
    EXPECT_FALSE(result[0]["ok"].get<bool>());
    EXPECT_EQ(result[0]["reason"], "upgrade-failed");
    // The result says whether the files already on the unit were left as they were.
    EXPECT_EQ(result[0]["old_files_kept"], c.oldFilesKept);
    const std::string message = result[0]["message"];
    EXPECT_NE(message.find("kestrel.bin"), std::string::npos) << message;
    // A list upgrade that failed must not reset the unit, although --reset was given.
    EXPECT_NE(message.find("Corvane was not reset"), std::string::npos) << message;
    EXPECT_EQ(unit->ReadState()["resets"], "0");
    // The cut-off file is never taken for the new one, and nothing temporary stays.
    EXPECT_EQ(testing::ReadBytes(unit->RootDir() + "/kestrel.bin"), "old kernel");
    // Only the two names are on the unit: no temporary upload file was left behind.
    EXPECT_EQ(testing::FilesIn(unit->RootDir()), (std::vector<std::string>{"kestrel.bin", "small.bin"}));
    if (c.oldFilesKept) {
      EXPECT_EQ(testing::ReadBytes(unit->RootDir() + "/small.bin"), "old small");
    }
  }
}

TEST_F(CorvanectlTest, AListUpgradeRenamesIntoPlaceWhereTheServerCanAndUploadsInPlaceWhereNot) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
    // Lines that must appear in the trace, which show the way the files reached their place.
    std::vector<std::string> traced;  // lines the trace holds
  } cases[] = {
      {"renaming", {}, {"ftp > STOR CVUP0000.TMP", "ftp > RNTO small.bin", "ftp > RNTO kestrel.bin"}},
      {"no rename over a file",
       {"--no-rename-over"},
       {"ftp < 553 File exists.", "ftp > DELE kestrel.bin", "ftp > RNTO kestrel.bin"}},
      {"no renaming",
       {"--refuse-rename"},
       {"ftp < ** The unit's FTP server cannot rename files", "ftp > STOR small.bin", "ftp > STOR kestrel.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unit = StartUnit(c.simArgs);
    FirmwareFolder folder;
    const Package package = WritePackage(folder, 5);
    // An older kernel already on the unit, so the rename over an existing file is really tried.
    testing::WriteBytes(unit->RootDir() + "/kestrel.bin", "old kernel");
    const Ran run = Corvanectl({"--trace", "upgrade", unit->Address(), package.list});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    for (const std::string& line : c.traced) EXPECT_NE(run.err.find(line), std::string::npos) << line;
    // Whichever way was taken, only the two files remain, each with the package's bytes.
    EXPECT_EQ(testing::FilesIn(unit->RootDir()), (std::vector<std::string>{"kestrel.bin", "small.bin"}));
    EXPECT_EQ(testing::ReadBytes(unit->RootDir() + "/kestrel.bin"), testing::ReadBytes(package.large));
    EXPECT_EQ(testing::ReadBytes(unit->RootDir() + "/small.bin"), testing::ReadBytes(package.small));
  }
}

// --compare tells each file the unit already has from one it lacks or holds
// differently, uploads nothing, and refuses what an upload would refuse.
TEST_F(CorvanectlTest, UpgradeCompareTellsWhichFilesTheUnitHas) {
  FirmwareFolder folder;
  const Package package = WritePackage(folder, 9);
  auto unit = StartUnit();
  // --compare run with --json. It must succeed whatever it finds, since a difference is its
  // answer, not a failure.
  auto compare = [&]() {
    const Ran run = Corvanectl({"--json", "upgrade", "--compare", unit->Address(), package.list});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    return run.Json()[0];
  };
  json result = compare();
  EXPECT_FALSE(result["same"].get<bool>());
  // On an empty unit the first file has no size there, and is compared as "no-size".
  EXPECT_EQ(result["files"][0]["compared"], "no-size");
  EXPECT_TRUE(std::filesystem::is_empty(unit->RootDir()));

  ASSERT_EQ(Corvanectl({"upgrade", unit->Address(), package.list}).status, kExitOk);
  result = compare();
  EXPECT_TRUE(result["same"].get<bool>()) << result;
  for (const json& file : result["files"]) EXPECT_TRUE(file["same"].get<bool>()) << file;

  // A file of another size on the unit: that file differs, the package with it.
  testing::WriteBytes(unit->RootDir() + "/small.bin", "shorter");
  result = compare();
  EXPECT_FALSE(result["same"].get<bool>());
  EXPECT_EQ(result["files"][0]["name"], "small.bin");
  EXPECT_FALSE(result["files"][0]["same"].get<bool>());
  EXPECT_EQ(result["files"][0]["compared"], "size");
  EXPECT_EQ(result["files"][0]["unit_bytes"], 7);
  EXPECT_TRUE(result["files"][1]["same"].get<bool>());
  EXPECT_EQ(testing::ReadBytes(unit->RootDir() + "/small.bin"), "shorter");

  // --compare uploads nothing, so --reset makes no sense with it and is a usage error.
  EXPECT_EQ(Corvanectl({"upgrade", "--compare", "--reset", unit->Address(), package.list}).status, kExitUsage);
  FirmwareFolder other;
  testing::WriteBytes(other.Path() + "/notes.txt", "not a firmware");
  // A file that is no firmware is refused by --compare as an upload would refuse it.
  EXPECT_EQ(Corvanectl({"upgrade", "--compare", unit->Address(), other.Path() + "/notes.txt"}).status, kExitUsage);
}

TEST_F(CorvanectlTest, UpgradeCheckLooksAtEveryMemberAndNeedsTheFreeStorageAnswer) {
  FirmwareFolder folder;
  const Package package = WritePackage(folder, 7);
  auto unit = StartUnit();
  EXPECT_EQ(Corvanectl({"upgrade", "--check", unit->Address(), package.list}).status, kExitOk);

  struct Case {
    std::string name;
    std::string list;  // the package list's text
    std::string said;
  } cases[] = {
      {"missing member", "small.bin\r\nmissing.bin\r\n",
       "Can not find the specified file:\n " + folder.File("missing.bin")},
      {"member is a folder", "small.bin\r\nsub\r\n", "sub is not a regular file"},
      {"kernel without the name field", "small.bin\r\nkestrel2\\kestrel.bin\r\n", kInvalidKernelText},
  };
  std::filesystem::create_directory(folder.File("sub"));
  std::filesystem::create_directory(folder.File("kestrel2"));
  // The kernel file goes into a subfolder, so its list entry must reach it through that path.
  testing::WriteBytes(folder.File("kestrel2/kestrel.bin"), std::string(4000, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(package.list, c.list);
    // Both the check and a real upgrade with --reset refuse each bad list before sending anything.
    for (const char* mode : {"--check", "--reset"}) {
      const Ran run = Corvanectl({"upgrade", mode, unit->Address(), package.list});
      EXPECT_EQ(run.status, kExitUsage) << mode;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(unit->ReadState()["requests"], "2");  // the probe and the free storage of the first check
  EXPECT_TRUE(std::filesystem::is_empty(unit->RootDir()));

  // A unit that does not say how much room it has does not pass the check.
  testing::WriteBytes(package.list, "small.bin\r\n");
  // The simulator closes the connection on the request named by --close-on, so the free-storage
  // answer never comes.
  auto silent = StartUnit({"--close-on", "0x14:0x82"});
  const Ran run = Corvanectl({"--json", "upgrade", "--check", silent->Address(), package.list});
  EXPECT_EQ(run.status, kExitUnitFailed) << run.out;
  // Without an answer the check cannot say the files fit, so it fails with "no-free-storage".
  EXPECT_EQ(run.Json()[0]["reason"], "no-free-storage");
  EXPECT_NE(run.Json()[0]["message"].get<std::string>().find("did not answer the free-storage query"),
            std::string::npos);
}

TEST_F(CorvanectlTest, ResetWaitsUntilTheUnitIsBackOrSaysItDidNotComeBack) {
  const std::string firmware = Firmware();
  struct Case {
    std::string name;
    std::vector<std::string> command;  // run by JsonOnUnit
    std::string restartMs;
    bool back;
  } cases[] = {
      {"reset, slow restart", {"reset"}, "1500", true},
      {"upgrade --reset, slow restart", {"upgrade", "--reset", firmware}, "1500", true},
      {"reset, never back", {"reset", "--wait-timeout", "2"}, "-1", false},
      {"upgrade --reset, never back", {"upgrade", "--reset", "--wait-timeout", "2", firmware}, "-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The --version option sets the version the simulator gives once it is back, which the results
    // report as "1.05".
    auto unit = StartUnit({"--restart-ms", c.restartMs, "--version", "0x0105"});
    const Ran run = JsonOnUnit(c.command, unit->Address());
    const json result = run.Json();
    ASSERT_TRUE(result.is_array() && result.size() == 1) << run.out;
    EXPECT_EQ(unit->ReadState()["resets"], "1");
    EXPECT_TRUE(result[0]["reset"].get<bool>());
    if (c.back) {
      EXPECT_EQ(run.status, kExitOk) << run.err;
      // The unit refuses every request until its restart is over.
      EXPECT_GE(result[0]["back"]["seconds"].get<double>(), 1.0);
      EXPECT_EQ(result[0]["back"]["version"], "1.05");
    } else {
      EXPECT_EQ(run.status, kExitUnitFailed);
      EXPECT_EQ(result[0]["reason"], "did-not-come-back");
      EXPECT_NE(result[0]["message"].get<std::string>().find("did not come back within 2 s"), std::string::npos);
    }
  }
  // Told not to wait, it does not.
  auto gone = StartUnit({"--restart-ms", "-1"});
  // With a unit that never comes back, --no-wait still succeeds, since it does not wait for the
  // unit.
  EXPECT_EQ(Corvanectl({"reset", "--no-wait", gone->Address()}).status, kExitOk);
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
  // Standard output of snapshot is the file restore reads.
  testing::WriteBytes(file, snapshot.out);

  // The parts that differ between units by nature are removed: the names, the clock, the SNTP
  // status, and the addresses unless asked for.
  auto settingsOf = [&](const std::string& address, bool withAddresses) {
    json s = Corvanectl({"--json", "settings", address}).Json()[0];
    s.erase("unit");
    s.erase("address");
    s.erase("clock");
    if (!withAddresses) s.erase("addresses");
    s["sntp"].erase("last_status");  // the unit's own news, not a setting
    return s;
  };
  auto target = StartUnit();
  // The settings must differ before the restore, or equality afterwards would prove nothing.
  ASSERT_NE(settingsOf(target->Address(), false), settingsOf(source->Address(), false));
  const Ran restored = Corvanectl({"restore", target->Address(), file});
  ASSERT_EQ(restored.status, kExitOk) << restored.err;
  EXPECT_EQ(settingsOf(target->Address(), false), settingsOf(source->Address(), false));
  // Without --with-addresses the target keeps its own IP address and its empty DNS server.
  EXPECT_EQ(target->ReadState()["ip"], target->Address()) << "addresses only when asked";
  EXPECT_EQ(target->ReadState()["dns"], "0.0.0.0");

  ASSERT_EQ(Corvanectl({"restore", target->Address(), file, "--with-addresses"}).status, kExitOk);
  // With --with-addresses the target takes the source's IP address and DNS server as well.
  EXPECT_EQ(target->ReadState()["ip"], source->Address());
  EXPECT_EQ(target->ReadState()["dns"], "10.0.0.53");

  // The snapshot's keys are snake_case; a file kept from an earlier version,
  // with its camel-case keys, restores the same.
  const json taken = json::parse(snapshot.out);
  EXPECT_EQ(taken["corvane_snapshot"], 1);
  ASSERT_TRUE(taken.contains("time_zone")) << snapshot.out;
  // The same snapshot with its two keys in camel case, as an older file would have them.
  json old = taken;
  old.erase("corvane_snapshot");
  old.erase("time_zone");
  old["corvaneSnapshot"] = 1;
  old["timeZone"] = taken["time_zone"];
  const std::string oldFile = folder.File("old-snapshot.json");
  testing::WriteBytes(oldFile, old.dump(2));
  auto third = StartUnit();
  ASSERT_EQ(Corvanectl({"restore", third->Address(), oldFile}).status, kExitOk);
  EXPECT_EQ(settingsOf(third->Address(), false), settingsOf(source->Address(), false));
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
  // One range spans all three simulators. When their addresses lie too far apart for a single
  // range, the test is skipped.
  if (run.status == kExitUsage) GTEST_SKIP() << "the simulators' addresses lie too far apart: " << run.err;
  ASSERT_EQ(run.status, kExitOk) << run.err;
  json expected = json::array();
  for (const std::string& address : addresses) {
    const bool isNewer = address == newer->Address();
    // Every unit in the range answers. Only the one with the higher version is marked newer.
    expected.push_back({{"unit", address}, {"ok", true}, {"version", isNewer ? "3.05" : "2.01"}, {"newer", isNewer}});
  }
  EXPECT_EQ(run.Json(), expected);

  // A list of ranges, one line per unit as it answers: the same units.
  const Ran lines =
      Corvanectl({"discover", "--jsonl", addresses[0] + "/32," + addresses[1] + "/32", addresses[2] + "/32"});
  ASSERT_EQ(lines.status, kExitOk) << lines.err;
  json seen = json::array();
  std::istringstream in(lines.out);
  for (std::string line; std::getline(in, line);) seen.push_back(json::parse(line));
  // Lines come as units answer, so they are sorted by address before comparing.
  std::sort(seen.begin(), seen.end(), [](const json& x, const json& y) {
    return ntohl(inet_addr(x["unit"].get<std::string>().c_str())) <
           ntohl(inet_addr(y["unit"].get<std::string>().c_str()));
  });
  EXPECT_EQ(seen, expected);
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
  EXPECT_EQ(run.Json()[0]["device"], "eth0");
  EXPECT_TRUE(run.Json()[0]["changed"].get<bool>());
  EXPECT_EQ(nm.RunningAddresses(), "eth0=10.1.2.3/16,192.168.1.2/24");

  run = Corvanectl({"private-network", "status"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "on, device eth0, 192.168.1.2/24 in place\n");

  run = Corvanectl({"private-network", "off"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "removed 192.168.1.2/24 (eth0)\n");
  // After off, the device has exactly the addresses it had before.
  EXPECT_EQ(nm.RunningAddresses(), before);
  EXPECT_EQ(Corvanectl({"private-network", "status"}).out, "off\n");
}

// NetworkManager out of reach while the profile says the PC is on the
// private network: the state is unknown, and said to be, not "not in place".
// Looking changes nothing, a damaged profile or time-zone store included.
TEST_F(CorvanectlTest, ALookWithoutNetworkManagerSaysUnknownAndChangesNothing) {
  FirmwareFolder config;
  testing::ScopedEnv home("XDG_CONFIG_HOME", config.Path());
  {
    // The profile claims the private network is on, on eth0 with the private address. It is
    // written inside a block, so the profile object is gone before the program reads the file.
    IniProfile profile(ApplicationProfilePath());
    profile.Load();
    ASSERT_TRUE(profile.WriteString(kSectionTcpIp, kKeyDevice, "eth0"));
    ASSERT_TRUE(profile.WriteString(kSectionTcpIp, kKeyAddedAddress, PrivateAddressText()));
    ASSERT_TRUE(profile.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1));
  }
  // A bus without a NetworkManager service, so any question to it fails.
  testing::NmMock bus("{}", testing::NmMock::Service::Absent);
  ASSERT_TRUE(bus.Started());
  Ran run = Corvanectl({"private-network", "status"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  EXPECT_EQ(run.out, "on, device eth0, 192.168.1.2/24 in place: unknown (NetworkManager could not be asked)\n");
  EXPECT_NE(run.err.find("is unknown: NetworkManager could not be asked."), std::string::npos) << run.err;
  run = Corvanectl({"--json", "private-network", "status"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  // in_place is null, neither true nor false, since nobody could be asked.
  EXPECT_TRUE(run.Json()[0]["in_place"].is_null()) << run.out;
  EXPECT_FALSE(run.Json()[0]["ok"].get<bool>());

  // Damaged files stay as they are, and nothing is added beside them.
  const std::string folder = config.Path() + "/corvanetools";
  // Text that is neither a profile nor a registry export. The same bytes go into both files.
  const std::string damaged = "[TCP/IP\n\xff\xfe not a profile\n";
  testing::WriteBytes(ApplicationProfilePath(), damaged);
  testing::WriteBytes(MachineHivePath(), damaged);
  const std::vector<std::string> before = testing::FilesIn(folder);
  auto unit = StartUnit();
  // With the profile unreadable, the private network reads as off.
  EXPECT_EQ(Corvanectl({"private-network", "status"}).out, "off\n");
  EXPECT_EQ(Corvanectl({"settings", unit->Address()}).status, kExitOk);
  EXPECT_EQ(Corvanectl({"status", unit->Address()}).status, kExitOk);
  EXPECT_EQ(testing::ReadBytes(ApplicationProfilePath()), damaged);
  EXPECT_EQ(testing::ReadBytes(MachineHivePath()), damaged);
  // Reading these damaged files neither rewrites nor renames them, and adds no file beside them.
  EXPECT_EQ(testing::FilesIn(folder), before);
}

TEST_F(CorvanectlTest, PrivateNetworkWithoutNetworkManagerChangesNothing) {
  testing::NmMock bus("{}", testing::NmMock::Service::Absent);
  ASSERT_TRUE(bus.Started());
  const Ran run = Corvanectl({"private-network", "on"});
  EXPECT_EQ(run.status, kExitUnitFailed);
  // Without NetworkManager, on fails and says so, and status still reads off.
  EXPECT_NE(run.err.find("does not answer"), std::string::npos) << run.err;
  EXPECT_EQ(Corvanectl({"private-network", "status"}).out, "off\n");
  // An unknown subcommand of private-network is a usage error.
  EXPECT_EQ(Corvanectl({"private-network", "sideways"}).status, kExitUsage);
}

}  // namespace corvane::cli
