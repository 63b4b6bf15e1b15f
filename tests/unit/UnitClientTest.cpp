// The operations API against the unit simulator, without a window: each
// operation's success, its failures and its cancel, run through the worker
// runner as the window runs them (so the thread sanitizer sees the threads).

#include "unit/UnitClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "firmware/FirmwareTransfer.h"
#include "unit/Handoff.h"
#include "unit/OperationRunner.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitBegun.h"

namespace corvane {
namespace {

using testing::SimProcess;
using testing::UniqueLoopbackAddress;
using Clock_ = std::chrono::steady_clock;

// Returns one fixed local-time record, so the clock step sends the same value on every run.
class FixedClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override { return {2024, 2, 4, 29, 13, 14, 15, 0}; }
};

// Runs each client operation through runner_ with its cancel token, as the window does. sockets_
// reports every wait on the unit, which lets the cancel tests time their cancels.
class UnitClientTest : public ::testing::Test {
 protected:
  // The lambda writes result by reference, and result is read as soon as Run returns. Run's own
  // return value is checked as a non-fatal expectation.
  ConnectResult Connect(const std::string& address, const std::string& user = "", const std::string& password = "") {
    ConnectResult result;
    EXPECT_TRUE(runner_.Run(
        [&](const CancelToken& cancel) { result = client_.Connect(MakeLogOn(address, user, password), &cancel); }));
    return result;
  }
  // A simulator that fails to start is still returned after a non-fatal failure; callers then fail
  // at Connect.
  std::unique_ptr<SimProcess> StartUnit(std::vector<std::string> args = {}) {
    auto sim = std::make_unique<SimProcess>(std::move(args));
    EXPECT_TRUE(sim->Started());
    return sim;
  }

  InternetSession internet_;
  testing::WaitReportingSockets sockets_;  // tells when an operation waits on the unit
  // Members are built in declaration order, so internet_ and sockets_ exist before client_ takes
  // them.
  UnitClient client_{internet_, sockets_};
  // Declared last, so it is destroyed first, before the client its jobs use.
  WorkerRunner runner_;
};

// All cases run in turn on one client, so each Connect replaces the state the last one left. An
// octal spelling of the unit's own address is refused as an invalid address, while an ftp URL of
// the unit is accepted. An http URL is refused as another service.
TEST_F(UnitClientTest, ConnectOpensBothChannelsOrSaysWhyNot) {
  auto unit = StartUnit();
  auto newer = StartUnit({"--version", "0x0202"});
  auto refusing = StartUnit({"--refuse-login"});
  auto silent = StartUnit({"--no-reply"});
  struct Case {
    const char* name;
    std::string address;
    ConnectError error;
  } cases[] = {
      {"a unit", unit->Address(), ConnectError::None},
      {"no address at all", "", ConnectError::InvalidUrl},
      {"text that is no URL", "no such unit", ConnectError::InvalidUrl},
      {"a host name", "corvane-7", ConnectError::InvalidAddress},
      {"an octal spelling of the unit", test::AliasesOf(unit->Address())[0], ConnectError::InvalidAddress},
      {"a URL of the unit", "ftp://" + unit->Address() + "/", ConnectError::None},
      {"nothing listening", UniqueLoopbackAddress(), ConnectError::LinkFailed},
      {"a newer unit", newer->Address(), ConnectError::NewerUnit},
      {"log-on refused", refusing->Address(), ConnectError::FtpFailed},
      {"no answer to the probe", silent->Address(), ConnectError::ProbeFailed},
      {"another service", "http://" + unit->Address(), ConnectError::NotFtp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectResult result = Connect(c.address);
    EXPECT_EQ(result.error, c.error);
    // A failed connect must leave the client disconnected even right after a case that connected.
    EXPECT_EQ(client_.IsConnected(), c.error == ConnectError::None);
  }
  const ConnectResult newerResult = Connect(newer->Address());
  // The newer unit is refused, yet its version still comes back in the result.
  EXPECT_EQ(newerResult.version, 0x0202);
  const ConnectResult refused = Connect(refusing->Address());
  // The detail starts with the server's three-digit reply code.
  EXPECT_EQ(refused.detail.substr(0, 3), "530");
  EXPECT_EQ(client_.GetLinkState(), LinkState::None);  // everything closed again after the channel opened
}

// The simulator is preset so the read can be checked against known values. The changes are then
// applied in the client's fixed order: addresses, clock, time sync.
TEST_F(UnitClientTest, SettingsAreReadAndChangedInTheirFixedOrder) {
  auto unit = StartUnit({"--set", "ip=10.1.2.3", "--set", "sntp_server=10.9.9.9", "--set", "tz_index=7"});
  ASSERT_TRUE(Connect(unit->Address()).ok());
  // Taken before the read, so the seven entries counted later include the read's requests as well
  // as the apply's.
  const size_t before = unit->ReadLog().size();

  ReadSettingsResult read;
  runner_.Run([&](const CancelToken& cancel) { read = client_.ReadSettings(&cancel); });
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.settings.addresses.ipAddress, "10.1.2.3");
  EXPECT_EQ(read.settings.sntp.server, "10.9.9.9");
  EXPECT_EQ(read.settings.timeZoneIndex, 7);

  SettingsChanges changes;
  changes.timeSync = SettingsChanges::TimeSync{true, "10.0.0.1"};
  changes.setClock = true;
  changes.addresses = IpSettings{"10.4.4.4", "255.255.0.0", "10.4.0.1", "10.4.0.2"};
  FixedClock clock;
  ApplySettingsResult applied;
  runner_.Run([&](const CancelToken& cancel) { applied = client_.ApplySettings(changes, clock, &cancel); });
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.done,
            (std::vector<SettingsStep>{SettingsStep::Addresses, SettingsStep::Clock, SettingsStep::TimeSync}));
  const auto log = unit->ReadLog();
  // Only the last three of the seven entries are checked, and they must appear in exactly this
  // order.
  ASSERT_EQ(log.size(), before + 7);
  EXPECT_EQ(log[before + 4].substr(0, 5), "0a 28");
  EXPECT_EQ(log[before + 5].substr(0, 5), "0a 46");
  EXPECT_EQ(log[before + 6].substr(0, 5), "0a 32");
  // The simulator's stored state shows the new address and time server really took effect.
  const auto state = unit->ReadState();
  EXPECT_EQ(state.at("ip"), "10.4.4.4");
  EXPECT_EQ(state.at("sntp_server"), "10.0.0.1");
}

TEST_F(UnitClientTest, ApplyStopsAtTheFirstFailureAndSaysWhich) {
  // The first step the apply reaches, the credentials, fails at the unit. The apply must stop
  // there, name that step, and report nothing done.
  auto unit = StartUnit({"--fault-on", "0x0a:0x50", "--no-reply"});
  ASSERT_TRUE(Connect(unit->Address()).ok());
  SettingsChanges changes;
  changes.credentials = SettingsChanges::Credentials{"user", "pw"};
  changes.timeZone = SettingsChanges::TimeZone{3, "(GMT-05:00) Eastern Time"};
  changes.timeSync = SettingsChanges::TimeSync{false, "1.2.3.4"};
  FixedClock clock;
  ApplySettingsResult applied;
  runner_.Run([&](const CancelToken& cancel) { applied = client_.ApplySettings(changes, clock, &cancel); });
  EXPECT_EQ(applied.error, OperationError::Exchange);
  ASSERT_TRUE(applied.failed);
  EXPECT_EQ(*applied.failed, SettingsStep::Credentials);
  EXPECT_TRUE(applied.done.empty());
}

// A value that cannot be sent is refused before anything goes out, even
// when it comes after steps that could be sent: no unit is left half changed.
TEST_F(UnitClientTest, ARefusedValueSendsNothingAtAll) {
  // Each case first sets a valid time zone and the clock, then adds one bad value. The check must
  // refuse the bad value before anything is sent, even when it belongs to a step that comes later
  // in the fixed order.
  auto unit = StartUnit();
  ASSERT_TRUE(Connect(unit->Address()).ok());
  const size_t before = unit->ReadLog().size();
  const struct {
    const char* name;
    std::function<void(SettingsChanges&)> edit;
    SettingsStep step;
    const char* says;
  } cases[] = {
      {"user name with a line break",
       [](SettingsChanges& c) {
         c.credentials = SettingsChanges::Credentials{"ab\ncd", "pw"};
       },
       SettingsStep::Credentials, "line break"},
      {"password with a carriage return",
       [](SettingsChanges& c) {
         c.credentials = SettingsChanges::Credentials{"boss", "pw\r"};
       },
       SettingsStep::Credentials, "line break"},
      {"user name longer than the log-on takes",
       [](SettingsChanges& c) {
         // Twenty characters against the eight the log-on takes.
         c.credentials = SettingsChanges::Credentials{std::string(20, 'u'), "pw"};
       },
       SettingsStep::Credentials, "more than 8 characters"},
      {"unit address that is no address",
       [](SettingsChanges& c) {
         c.addresses = IpSettings{"300.1.2.3", "255.0.0.0", "", ""};
       },
       SettingsStep::Addresses, "300.1.2.3: Unrecognized IP address format."},
      {"octal unit address",
       [](SettingsChanges& c) {
         // A leading zero is refused like any other bad spelling, with the same message.
         c.addresses = IpSettings{"127.0.0.010", "255.0.0.0", "", ""};
       },
       SettingsStep::Addresses, "Unrecognized IP address format."},
      {"SNTP server that is a host name",
       [](SettingsChanges& c) {
         c.timeSync = SettingsChanges::TimeSync{false, "ntp.example.org"};
       },
       SettingsStep::TimeSync, "Unrecognized time server IP address format."},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsChanges changes;
    changes.timeZone = SettingsChanges::TimeZone{3, "(GMT-05:00) Eastern Time"};
    changes.setClock = true;
    c.edit(changes);
    ApplySettingsResult applied;
    runner_.Run([&](const CancelToken& cancel) { applied = client_.ApplySettings(changes, clock, &cancel); });
    EXPECT_EQ(applied.error, OperationError::Refused);
    ASSERT_TRUE(applied.failed);
    EXPECT_EQ(*applied.failed, c.step);
    EXPECT_TRUE(applied.done.empty());
    EXPECT_NE(applied.refusal.find(c.says), std::string::npos) << applied.refusal;
  }
  // Compared once, after all cases, so no case sent even one request.
  EXPECT_EQ(unit->ReadLog().size(), before);
}

TEST_F(UnitClientTest, StatusAndResetNeedAConnection) {
  StatusResult status;
  runner_.Run([&](const CancelToken& cancel) { status = client_.QueryStatus(&cancel); });
  EXPECT_EQ(status.error, OperationError::NotConnected);
  // Starts at None, so NotConnected can only come from the call.
  OperationError reset = OperationError::None;
  runner_.Run([&](const CancelToken& cancel) { reset = client_.Reset(&cancel); });
  EXPECT_EQ(reset, OperationError::NotConnected);

  // The description the status returns is the one the simulator was started with.
  auto unit = StartUnit({"--set", "description=Unit seven"});
  ASSERT_TRUE(Connect(unit->Address()).ok());
  runner_.Run([&](const CancelToken& cancel) { status = client_.QueryStatus(&cancel); });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.status.description, "Unit seven");
  runner_.Run([&](const CancelToken& cancel) { reset = client_.Reset(&cancel); });
  EXPECT_EQ(reset, OperationError::None);
  // The simulator counts resets, and after one reset its counter reads "1".
  EXPECT_EQ(unit->ReadState().at("resets"), "1");
}

// Each operation, cancelled while the unit takes its time, ends at once and
// says cancelled.
TEST_F(UnitClientTest, CancelEndsAWaitingOperationAtOnce) {
  // The unit answers the three faulted requests 1900 ms late. Each operation must end well before
  // that, under 1500 ms for the read. Connect is called again before each operation, so each
  // starts connected whatever the last cancel left.
  auto unit = StartUnit(
      {"--fault-on", "0x14:0x28", "--fault-on", "0x14:0x5a", "--fault-on", "0x1e:0x00", "--reply-delay-ms", "1900"});
  ASSERT_TRUE(Connect(unit->Address()).ok());
  // The cancel comes once the operation waits on the unit.
  auto cancelSoon = [&] {
    // The count is read before the operation starts, so the thread waits for that operation's own
    // wait on the unit and not an earlier one.
    const int before = sockets_.begun.Count();
    return std::thread([this, before] {
      EXPECT_TRUE(sockets_.begun.WaitFor(before + 1));
      runner_.CancelCurrent();
    });
  };
  {
    std::thread canceller = cancelSoon();
    const auto start = Clock_::now();
    ReadSettingsResult read;
    runner_.Run([&](const CancelToken& cancel) { read = client_.ReadSettings(&cancel); });
    // Joined before the result is checked, so the cancel has surely been sent.
    canceller.join();
    EXPECT_EQ(read.error, OperationError::Cancelled);
    EXPECT_LT(Clock_::now() - start, std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(Connect(unit->Address()).ok());
  {
    std::thread canceller = cancelSoon();
    StatusResult status;
    runner_.Run([&](const CancelToken& cancel) { status = client_.QueryStatus(&cancel); });
    canceller.join();
    EXPECT_EQ(status.error, OperationError::Cancelled);
  }
  ASSERT_TRUE(Connect(unit->Address()).ok());
  {
    std::thread canceller = cancelSoon();
    OperationError reset = OperationError::None;
    runner_.Run([&](const CancelToken& cancel) { reset = client_.Reset(&cancel); });
    canceller.join();
    EXPECT_EQ(reset, OperationError::Cancelled);
  }
}

TEST_F(UnitClientTest, ConnectToAUnitThatNeverAnswersIsCancelled) {
  // A listener whose accept queue is full drops new connection requests,
  // like an address where the unit is switched off.
  const std::string address = UniqueLoopbackAddress();
  // Builds a full-queue listener by hand, in the same way as FullQueueListener.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(DeviceLink::kControlPort);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The result is ignored; a non-blocking connect need not finish at once.
    connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    fillers.push_back(fd);
  }
  // The cancel comes once the connect waits for an answer.
  const int before = sockets_.begun.Count();
  std::thread canceller([this, before] {
    EXPECT_TRUE(sockets_.begun.WaitFor(before + 1));
    runner_.CancelCurrent();
  });
  const auto start = Clock_::now();
  const ConnectResult result = Connect(address);
  canceller.join();
  // A cancel while the connect itself is waiting must report Cancelled, well inside the 3000 ms
  // bound.
  EXPECT_EQ(result.error, ConnectError::Cancelled);
  EXPECT_LT(Clock_::now() - start, std::chrono::milliseconds(3000));
  for (int fd : fillers) close(fd);
  close(listener);
}

// Upgrade: the window hears of the file and the end; the result says how it went.
class RecordingWindow : public TransferWindow {
 public:
  // Keeps every label, box text and the close, for the tests to compare. MessageBox always answers
  // 1 without showing anything.
  void SetLabel(const std::string& text) override { labels.push_back(text); }
  int MessageBox(const std::string& text, unsigned) override {
    boxes.push_back(text);
    return 1;
  }
  void Close() override { closed = true; }
  std::vector<std::string> labels, boxes;
  bool closed = false;
};

// An eight-byte "kestrel.bin" in folder; its path, or empty when it could not be written.
std::string WriteFirmwareFile(const testing::TempDir& folder) {
  // Returns empty if the folder was not made, the file cannot be opened, or the write or the close
  // fails.
  if (!folder.Made()) return {};
  const std::string file = folder.File("kestrel.bin");
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return {};
  const bool written = fputs("firmware", f) >= 0;
  // fclose runs before written is tested, so the file is closed even when the write failed.
  return fclose(f) == 0 && written ? file : std::string();
}

// An upgrade with an eight-byte "kestrel.bin" on a unit of the test's own.
class UnitClientUpgradeTest : public UnitClientTest {
 protected:
  // Its ASSERTs only leave this helper, so the tests wrap each call in ASSERT_NO_FATAL_FAILURE.
  void Upgrade(std::vector<std::string> unitArgs = {}) {
    unit_ = StartUnit(std::move(unitArgs));
    ASSERT_TRUE(Connect(unit_->Address()).ok());
    const std::string file = WriteFirmwareFile(folder_);
    ASSERT_FALSE(file.empty());
    runner_.Run([&](const CancelToken& cancel) { result_ = client_.Upgrade(file, window_, &cancel); });
  }
  // The file on the unit, or nothing when it holds none.
  std::optional<std::string> Stored() const {
    // Reads the simulator's own storage directory in binary mode, so the stored bytes are compared
    // exactly.
    std::ifstream in(unit_->RootDir() + "/kestrel.bin", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  testing::TempDir folder_{"corvane-upgrade"};
  std::unique_ptr<SimProcess> unit_;
  RecordingWindow window_;
  UpgradeResult result_;
};

// A success shows one label (the file name), no boxes, a closed window and the exact bytes stored
// on the unit.
TEST_F(UnitClientUpgradeTest, UploadsTheFileAndReportsTheOutcome) {
  ASSERT_NO_FATAL_FAILURE(Upgrade());
  EXPECT_TRUE(result_.succeeded);
  EXPECT_FALSE(result_.cancelled);
  EXPECT_EQ(window_.labels, std::vector<std::string>{"kestrel.bin"});
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_TRUE(window_.closed);
  EXPECT_EQ(Stored(), "firmware");
}

TEST_F(UnitClientUpgradeTest, ThatDoesNotFitSendsNothingAndSaysHowMuchIsMissing) {
  // Needs 8 bytes against 5 free, so 8 - 5 = 3 bytes are missing and must be named in the one box;
  // nothing may be stored.
  ASSERT_NO_FATAL_FAILURE(Upgrade({"--set", "free_storage=5"}));
  EXPECT_FALSE(result_.succeeded);
  EXPECT_TRUE(result_.files.empty());
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0],
            "The firmware does not fit on Corvane: it needs 8 bytes, Corvane has 5 bytes free, 3 bytes are missing.");
  EXPECT_TRUE(window_.closed);
  EXPECT_EQ(Stored(), std::nullopt);
}

// Every operation answers "not connected" and "cancelled" alike: without
// the channel it works on it sends nothing and says NotConnected (never an
// exchange failure or a plain failure); with a cancel it says Cancelled.
struct GuardedOperation {
  const char* name;
  // Receives the client, a firmware file path and a token; a null token means no cancel.
  std::function<OperationError(UnitClient&, const std::string& file, const CancelToken*)> run;
};

std::vector<GuardedOperation> EveryOperation() {
  // A static local, so the capture-less lambdas below can still use it.
  static const FixedClock clock;
  return {
      {"ReadSettings", [](UnitClient& c, const std::string&, const CancelToken* t) { return c.ReadSettings(t).error; }},
      {"ApplySettings",
       [](UnitClient& c, const std::string&, const CancelToken* t) {
         SettingsChanges changes;
         changes.setClock = true;
         return c.ApplySettings(changes, clock, t).error;
       }},
      {"QueryStatus", [](UnitClient& c, const std::string&, const CancelToken* t) { return c.QueryStatus(t).error; }},
      {"Upgrade",
       [](UnitClient& c, const std::string& file, const CancelToken* t) {
         // A fresh window for each run, so one run's close can never pass for the next one's.
         RecordingWindow window;
         const UpgradeResult result = c.Upgrade(file, window, t);
         // The window is always told the end, so it never waits for ever.
         EXPECT_TRUE(window.closed);
         return result.error;
       }},
      {"Reset", [](UnitClient& c, const std::string&, const CancelToken* t) { return c.Reset(t); }},
      {"CheckFits", [](UnitClient& c, const std::string&, const CancelToken* t) { return c.CheckFits(8, t).error; }},
      {"CompareFiles",
       [](UnitClient& c, const std::string& file, const CancelToken* t) { return c.CompareFiles(file, t).error; }},
  };
}

// The first loop checks NotConnected, both before any connect and after a connect followed by
// Disconnect; the unit's log must not grow. The second loop passes a token cancelled before the
// call, and no request may reach the unit. Reset and upload counters stay at "0".
TEST_F(UnitClientTest, EveryOperationSaysNotConnectedOrCancelledTheSameWay) {
  testing::TempDir folder("corvane-guard");
  const std::string file = WriteFirmwareFile(folder);
  ASSERT_FALSE(file.empty());
  auto unit = StartUnit();

  for (const GuardedOperation& op : EveryOperation()) {
    SCOPED_TRACE(op.name);
    // Never connected, then connected and dropped again: nothing goes out.
    EXPECT_EQ(op.run(client_, file, nullptr), OperationError::NotConnected);
    ASSERT_TRUE(Connect(unit->Address()).ok());
    client_.Disconnect();
    const size_t before = unit->ReadLog().size();
    EXPECT_EQ(op.run(client_, file, nullptr), OperationError::NotConnected);
    EXPECT_EQ(unit->ReadLog().size(), before);
  }
  // After the last Disconnect the startup time query must fail too.
  EXPECT_FALSE(client_.QueryStartupTime(nullptr));

  for (const GuardedOperation& op : EveryOperation()) {
    SCOPED_TRACE(op.name);
    ASSERT_TRUE(Connect(unit->Address()).ok());
    const size_t before = unit->ReadLog().size();
    CancelToken cancelled;
    cancelled.Cancel();
    EXPECT_EQ(op.run(client_, file, &cancelled), OperationError::Cancelled);
    // Cancelled before it began: no request reached the unit.
    EXPECT_EQ(unit->ReadLog().size(), before);
  }
  EXPECT_EQ(unit->ReadState().at("resets"), "0");
  EXPECT_EQ(unit->ReadState().at("uploads"), "0");
}

// An uploader that stores what it is given but may report another size, and
// can cancel the transfer when a given file is stored.
class FakeUploader : public FirmwareUploader {
 public:
  // Moving into a directory always succeeds.
  bool SetCurrentDirectory(const std::string&) override { return true; }
  // Records each stored name, and fires the cancel once the named file is stored.
  bool PutFile(const std::string&, const std::string& remoteName) override {
    stored.push_back(remoteName);
    if (remoteName == cancelAt && cancel) cancel->Cancel();
    return true;
  }
  std::optional<uint64_t> RemoteSize(const std::string& remoteName) override {
    // Reports 1 byte for the short file; for every other file the size is unknown, and the
    // transfer must still count that file as stored.
    if (remoteName == shortFile) return 1;
    return std::nullopt;  // this server cannot tell
  }
  std::vector<std::string> stored;
  std::string shortFile, cancelAt;
  CancelToken* cancel = nullptr;
};

// Three 7-byte files are written, with a list file naming them in order. The short file fails
// alone while the other two are stored, and the upgrade is still a failure. A cancel after the
// first file stops the transfer with exactly one box and a closed window.
TEST(TransferReportTest, ASizeMismatchFailsTheUpgradeAndACancelStopsWithOneBox) {
  testing::TempDir folder("corvane-package");
  ASSERT_TRUE(folder.Made());
  const std::string dir = folder.Path();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    fputs("content", f);
    fclose(f);
  }
  FILE* list = fopen((dir + "/corvane.cvi").c_str(), "wb");
  fputs("a.bin\nb.bin\nc.bin\n", list);
  fclose(list);

  {
    FakeUploader ftp;
    ftp.shortFile = "b.bin";
    RecordingWindow window;
    // Default options: no cancel token, so every file is tried.
    const TransferReport report = TransferFirmware(ftp, window, dir + "/corvane.cvi", TransferOptions{});
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_TRUE(report.files[0].stored);
    EXPECT_FALSE(report.files[1].stored);
    EXPECT_TRUE(report.files[2].stored);
    EXPECT_EQ(window.boxes, (std::vector<std::string>{
                                "Error copy file " + dir + "/b.bin\nCorvane holds 1 byte of it instead of 7 bytes.",
                                UpgradeFailedText({"b.bin"}, /*oldFilesKept=*/false)}));
    // The rest goes on, but a package with a file missing is no upgrade.
    EXPECT_FALSE(report.succeeded);
    EXPECT_FALSE(report.oldFilesKept);
  }
  {
    CancelToken cancel;
    FakeUploader ftp;
    ftp.cancel = &cancel;
    ftp.cancelAt = "a.bin";
    RecordingWindow window;
    TransferOptions options;
    options.cancel = &cancel;
    const TransferReport report = TransferFirmware(ftp, window, dir + "/corvane.cvi", options);
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.succeeded);
    // The cancel fires while a.bin is stored, so b.bin and c.bin are never sent.
    EXPECT_EQ(ftp.stored, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(window.boxes, std::vector<std::string>{UpgradeCancelledText(/*oldFilesKept=*/false)});
    EXPECT_TRUE(window.closed);
  }
}

// Post and Ask are called from the worker, yet both must run on the thread that called Run, in the
// order issued. Ask hands its value (42) back to the worker, and the runner is idle once Run
// returns.
TEST(WorkerRunnerTest, QuestionsComeBackToTheCallingThreadInOrder) {
  WorkerRunner runner;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> seen;
  int answer = 0;
  EXPECT_TRUE(runner.Run([&](const CancelToken&) {
    runner.Post([&] { seen.push_back(std::this_thread::get_id() == caller ? "post on caller" : "post elsewhere"); });
    answer = runner.Ask([&] {
      seen.push_back(std::this_thread::get_id() == caller ? "ask on caller" : "ask elsewhere");
      return 42;
    });
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"post on caller", "ask on caller"}));
  EXPECT_EQ(answer, 42);
  EXPECT_FALSE(runner.Busy());
}

}  // namespace
}  // namespace corvane
