// The transfer of a firmware package member without a window: what is
// uploaded in which order, what the user is shown, the report, the
// hand-over of the worker's calls to the UI thread, and real uploads to the
// unit simulator and to an FTP server we did not write.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "unit/TransferHandoff.h"
#include "unit/OperationRunner.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/FifoGuard.h"
#include "tests/support/PyFtpd.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using testing::FilesIn;
using testing::FirmwareFolder;
using testing::HavePyFtpd;
using testing::MemberBytes;
using testing::PyFtpd;
using testing::ReadBytes;
using testing::SimProcess;
using testing::ValidExecutable;
using testing::ValidKernel;
using testing::WriteBytes;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// The generic failure text, which opens the two stop boxes of a failed single upload.
const std::string kFailedText = LoadStringById(IDS_UPGRADE_FAILED);

// The closing stop box of a failed upgrade on a server that cannot rename
// (the fakes here cannot).
std::string FailedBox(const Strings& names) { return "box 16 " + UpgradeFailedText(names, /*oldFilesKept=*/false); }

// One log for the uploader and the window, so their order shows.
struct EventLog {
  // events and times run in parallel: times[i] is when events[i] was added.
  Strings events;
  std::vector<Clock::time_point> times;
  void Add(const std::string& event) {
    events.push_back(event);
    times.push_back(Clock::now());
  }
  // The report's verdict, on the close that must have ended the transfer:
  // "close: succeeded" or "close: failed".
  void NoteOutcome(const TransferReport& report) {
    if (events.empty() || events.back() != "close") {
      events.push_back("no close at the end");
      return;
    }
    events.back() += report.succeeded ? ": succeeded" : ": failed";
  }
};

// Uploads "succeed" for readable regular files under a non-empty name, like
// the real connection, unless the remote name is listed to fail.
class FakeUploader : public FirmwareUploader {
 public:
  // Holds the log by reference, so the log must outlive the uploader.
  explicit FakeUploader(EventLog& log) : log_(log) {}
  bool SetCurrentDirectory(const std::string& directory) override {
    log_.Add("cd " + directory);
    return cdResult;
  }
  // The put is logged before it is judged, so failed uploads still show in the order.
  bool PutFile(const std::string& localPath, const std::string& remoteName) override {
    log_.Add("put " + localPath + " as " + remoteName);
    struct stat st {};
    return !remoteName.empty() && stat(localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           failing.count(remoteName) == 0;
  }
  // What every change of directory reports; set to false to test that a failed change does not
  // stop the upload.
  bool cdResult = true;
  // Remote names whose upload is made to fail even when the local file is fine.
  std::set<std::string> failing;

 private:
  EventLog& log_;
};

class RecordingWindow : public TransferWindow {
 public:
  explicit RecordingWindow(EventLog& log) : log_(log) {}
  void SetLabel(const std::string& text) override { log_.Add("label " + text); }
  // The flags are written as a number, so the expected strings read "box 16 ...". Every box is
  // answered kIdOk.
  int MessageBox(const std::string& text, unsigned flags) override {
    log_.Add("box " + std::to_string(flags) + " " + text);
    return kIdOk;
  }
  void Close() override { log_.Add("close"); }

 private:
  EventLog& log_;
};

// log_ is declared before ftp_ and window_, which take it by reference, so it is constructed
// first.
class TransferTest : public ::testing::Test {
 protected:
  // Runs the transfer as the main window would after the dialog's OK.
  void Run(const std::string& path) {
    // The options are left at their defaults in every test here.
    report_ = TransferFirmware(ftp_, window_, path, TransferOptions{});
    log_.NoteOutcome(report_);
  }
  std::string Put(const std::string& name, const std::string& remote) const {
    return "put " + folder_.File(name) + " as " + remote;
  }
  // The box for a list entry whose file is not in the package folder.
  std::string CopyError(const std::string& localPath) const {
    // The text shown when a list entry has no file in the package folder.
    return "box 16 Error copy file " + localPath + "\nThe file is missing from the package folder.";
  }

  FirmwareFolder folder_;
  EventLog log_;
  TransferReport report_;
  FakeUploader ftp_{log_};
  RecordingWindow window_{log_};
};

// The remote name keeps the local file's case.
TEST_F(TransferTest, SingleFileKeepsItsNameAndWaitsBeforeTheUpload) {
  WriteBytes(folder_.File("KESTREL.bin"), ValidKernel());
  Run(folder_.File("KESTREL.bin"));
  EXPECT_EQ(log_.events,
            Strings({"cd C:\\", "label KESTREL.bin", Put("KESTREL.bin", "KESTREL.bin"), "close: succeeded"}));
  EXPECT_TRUE(report_.succeeded);
  // The name shows a moment before the upload starts.
  EXPECT_GE(log_.times[2] - log_.times[1], std::chrono::milliseconds(90));
}

// A failed single upload shows the generic text, then a summary naming the file, and is reported
// as failed.
TEST_F(TransferTest, FailedSingleUploadShowsTheFailureAndNoSuccess) {
  WriteBytes(folder_.File("ostragon.exe"), ValidExecutable());
  ftp_.failing.insert("ostragon.exe");
  Run(folder_.File("ostragon.exe"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\", "label ostragon.exe", Put("ostragon.exe", "ostragon.exe"),
                                  "box 16 " + kFailedText, FailedBox({"ostragon.exe"}), "close: failed"}));
  EXPECT_FALSE(report_.succeeded);
}

TEST_F(TransferTest, FailedChangeOfDirectoryIsNotTested) {
  ftp_.cdResult = false;
  WriteBytes(folder_.File("kestrel.bin"), ValidKernel());
  Run(folder_.File("kestrel.bin"));
  EXPECT_EQ(log_.events,
            Strings({"cd C:\\", "label kestrel.bin", Put("kestrel.bin", "kestrel.bin"), "close: succeeded"}));
}

// The list itself is never uploaded; report_.files holds one entry per uploaded name, in list
// order.
TEST_F(TransferTest, ListUploadsWhatItNamesInOrderButNotItself) {
  WriteBytes(folder_.File("ostragon.exe"), ValidExecutable());
  WriteBytes(folder_.File("kestrel.bin"), ValidKernel());
  WriteBytes(folder_.File("corvane.cvi"), "ostragon.exe\r\nkestrel.bin\r\n");
  Run(folder_.File("corvane.cvi"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\", "label ostragon.exe", Put("ostragon.exe", "ostragon.exe"),
                                  "label kestrel.bin", Put("kestrel.bin", "kestrel.bin"), "close: succeeded"}));
  ASSERT_EQ(report_.files.size(), 2u);
  EXPECT_EQ(report_.files.back().remoteName, "kestrel.bin");
}

// Whether the last line ends in nothing, LF or CRLF, b.bin is uploaded exactly once. log_ is reset
// on each pass so each ending is compared alone.
TEST_F(TransferTest, LastLineUploadsOnceWithOrWithoutLineFeed) {
  for (const char* ending : {"", "\n", "\r\n"}) {
    log_ = EventLog();
    WriteBytes(folder_.File("a.bin"), "a");
    WriteBytes(folder_.File("b.bin"), "b");
    WriteBytes(folder_.File("corvane.cvi"), std::string("a.bin\nb.bin") + ending);
    Run(folder_.File("corvane.cvi"));
    EXPECT_EQ(log_.events, Strings({"cd C:\\", "label a.bin", Put("a.bin", "a.bin"), "label b.bin",
                                    Put("b.bin", "b.bin"), "close: succeeded"}))
        << "ending '" << ending << "'";
  }
}

// A backslash in an entry separates folders like '/', and the remote name is only the part after
// the last separator.
TEST_F(TransferTest, EntriesInSubfoldersUploadUnderTheirOwnName) {
  ASSERT_EQ(mkdir(folder_.File("sub").c_str(), 0755), 0);
  WriteBytes(folder_.File("sub/a.bin"), "a");
  WriteBytes(folder_.File("sub/b.bin"), "b");
  WriteBytes(folder_.File("corvane.cvi"), "sub\\a.bin\r\nsub/b.bin\r\n");
  Run(folder_.File("corvane.cvi"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\", "label a.bin", Put("sub/a.bin", "a.bin"), "label b.bin",
                                  Put("sub/b.bin", "b.bin"), "close: succeeded"}));
}

// Each failure is shown and the list goes on, but a package with a file
// missing is no success: one stop box names what failed.
TEST_F(TransferTest, FailedEntryIsReportedTheListGoesOnAndTheUpgradeFails) {
  // two.bin is never written, so its put fails.
  WriteBytes(folder_.File("one.bin"), "1");
  WriteBytes(folder_.File("three.bin"), "3");
  WriteBytes(folder_.File("corvane.cvi"), "one.bin\ntwo.bin\nthree.bin\n");
  Run(folder_.File("corvane.cvi"));
  // The copy error comes right after the failed put, the list goes on to three.bin, and only the
  // closing summary names two.bin.
  EXPECT_EQ(log_.events, Strings({"cd C:\\", "label one.bin", Put("one.bin", "one.bin"), "label two.bin",
                                  Put("two.bin", "two.bin"), CopyError(folder_.File("two.bin")), "label three.bin",
                                  Put("three.bin", "three.bin"), FailedBox({"two.bin"}), "close: failed"}));
  EXPECT_FALSE(report_.succeeded);
}

// A long entry is cut into pieces of at most 31 characters.
TEST_F(TransferTest, LongEntryIsCutIntoEntriesWithoutOverrun) {
  const std::string name = std::string(36, 'x') + ".bin";  // 40 characters
  WriteBytes(folder_.File("corvane.cvi"), name + "\n");
  Run(folder_.File("corvane.cvi"));
  // The first piece is 31 x's. The rest is the remaining 5 x's plus ".bin", 9 characters. Neither
  // file exists, so both pieces fail.
  const std::string first = name.substr(0, 31), rest = name.substr(31);
  EXPECT_EQ(log_.events,
            Strings({"cd C:\\", "label " + first, Put(first, first), CopyError(folder_.File(first)), "label " + rest,
                     Put(rest, rest), CopyError(folder_.File(rest)), FailedBox({first, rest}), "close: failed"}));
}

// A missing list and a directory with the list's name both end with "Error reading files" before
// any upload.
TEST_F(TransferTest, UnreadableListShowsErrorReadingFiles) {
  ASSERT_EQ(mkdir(folder_.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder_.File("dir/corvane.cvi").c_str(), 0755), 0);
  for (const std::string& path : {folder_.File("corvane.cvi"), folder_.File("dir/corvane.cvi")}) {
    log_ = EventLog();
    Run(path);
    EXPECT_EQ(log_.events, Strings({"cd C:\\", "box 16 Error reading files", "close: failed"})) << path;
    EXPECT_FALSE(report_.succeeded);
  }
}

// ---------------------------------------------------------------------------
// Hostile packages. The package folder is "cd" inside the test's folder; the
// test's folder itself stands for the rest of the disk, with a secret in it.

// Passes calls on to the recording window, but throws once there are far
// more than any list could make: a list that never ends stops the test.
class BoundedWindow : public TransferWindow {
 public:
  // Counts label and box calls; Close is passed on uncounted, so the closing call still reaches
  // the log.
  explicit BoundedWindow(TransferWindow& inner) : inner_(inner) {}
  void SetLabel(const std::string& text) override {
    Count();
    inner_.SetLabel(text);
  }
  int MessageBox(const std::string& text, unsigned flags) override {
    Count();
    return inner_.MessageBox(text, flags);
  }
  void Close() override { inner_.Close(); }

 private:
  void Count() {
    // The exception unwinds out of TransferFirmware, and RunBounded turns it into a false result.
    if (++calls_ > 1000) throw std::runtime_error("the transfer does not end");
  }
  TransferWindow& inner_;
  int calls_ = 0;
};

class HostilePackageTest : public TransferTest {
 protected:
  // cd/ is the package folder, secret.txt sits just outside it, and a.bin is a good entry inside.
  void SetUp() override {
    ASSERT_EQ(mkdir(Cd("").c_str(), 0755), 0);
    WriteBytes(folder_.File("secret.txt"), "secret");
    WriteBytes(Cd("a.bin"), "a");
  }
  // Cd("") is the package folder itself, with a trailing '/', which the case lambdas append names
  // to.
  std::string Cd(const std::string& name) const { return folder_.File("cd/" + name); }

  // Runs the transfer of cd/corvane.cvi; false when it hung on a FIFO or
  // did not end.
  bool RunBounded() {
    bool ended = true;
    // The time guard is given the list's and the pipe's paths, the two FIFOs a case may create.
    const bool onItsOwn = testing::FinishesOnItsOwn(
        [&] {
          try {
            // A fresh counter for each run.
            BoundedWindow bounded(window_);
            report_ = TransferFirmware(ftp_, bounded, Cd(kPackageListName), TransferOptions{});
            log_.NoteOutcome(report_);
          } catch (const std::runtime_error&) {
            ended = false;
          }
        },
        {Cd(kPackageListName), Cd("pipe.bin")});
    return onItsOwn && ended;
  }
};

// One refused package: how its list is built and the one stop box expected.
struct HostileCase {
  const char* label;
  std::string list;     // corvane.cvi's bytes; not written when `make` makes the list
  // The "<list>" placeholder is replaced in the test body.
  std::string message;  // "<list>" stands for the list's path
  std::function<void(const std::string& cd, const std::string& outside)> make;
};

// Builds count entries, f0.bin to f{count-1}.bin, each ending in CRLF.
std::string Entries(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += "f" + std::to_string(i) + ".bin\r\n";
  return list;
}

// The entry before the bad one is always a.bin, so a check that ran entry by entry would upload it
// first. Any ".." component is refused, even one that stays inside the folder. Links that resolve
// outside are refused before their target's type is looked at, so a link to /dev/zero reads as
// outside. A dangling link reads as not a regular file.
TEST_F(HostilePackageTest, RefusedWholeBeforeTheFirstUpload) {
  const HostileCase cases[] = {
      {"absolute", "a.bin\r\n/etc/passwd\r\n", "/etc/passwd is outside the package folder", {}},
      {"absolute with backslash", "a.bin\r\n\\etc\\passwd\r\n", "\\etc\\passwd is outside the package folder", {}},
      {"drive letter", "a.bin\r\nC:\\secret.txt\r\n", "C:\\secret.txt is outside the package folder", {}},
      {"parent with slash", "a.bin\r\n../secret.txt\r\n", "../secret.txt is outside the package folder", {}},
      {"parent with backslash", "a.bin\r\n..\\secret.txt\r\n", "..\\secret.txt is outside the package folder", {}},
      {"parent deeper in", "a.bin\r\nsub/../../secret.txt\r\n", "sub/../../secret.txt is outside the package folder",
       [](const std::string& cd, const std::string&) { mkdir((cd + "sub").c_str(), 0755); }},
      {"parent even when it stays inside", "a.bin\r\nsub\\..\\a.bin\r\n",
       "sub\\..\\a.bin is outside the package folder",
       [](const std::string& cd, const std::string&) { mkdir((cd + "sub").c_str(), 0755); }},
      {"link to a file outside", "a.bin\r\nnotes.txt\r\n", "notes.txt is outside the package folder",
       [](const std::string& cd, const std::string& outside) {
         // A name inside the package that leads to the secret outside it.
         symlink((outside + "secret.txt").c_str(), (cd + "notes.txt").c_str());
       }},
      {"link to a folder outside", "a.bin\r\ndocs/secret.txt\r\n", "docs/secret.txt is outside the package folder",
       [](const std::string& cd, const std::string& outside) { symlink(outside.c_str(), (cd + "docs").c_str()); }},
      {"missing file behind a link outside", "a.bin\r\ndocs\\none.bin\r\n",
       "docs\\none.bin is outside the package folder",
       [](const std::string& cd, const std::string& outside) { symlink(outside.c_str(), (cd + "docs").c_str()); }},
      {"link that leads nowhere", "a.bin\r\ngone.bin\r\n", "gone.bin is not a regular file",
       [](const std::string& cd, const std::string& outside) {
         // A dangling link: its target does not exist.
         symlink((outside + "none").c_str(), (cd + "gone.bin").c_str());
       }},
      {"FIFO as an entry", "a.bin\r\npipe.bin\r\n", "pipe.bin is not a regular file",
       [](const std::string& cd, const std::string&) { mkfifo((cd + "pipe.bin").c_str(), 0644); }},
      {"link to a device", "a.bin\r\nzero.bin\r\n", "zero.bin is outside the package folder",
       [](const std::string& cd, const std::string&) { symlink("/dev/zero", (cd + "zero.bin").c_str()); }},
      {"folder as an entry", "a.bin\r\nsub\r\n", "sub is not a regular file",
       [](const std::string& cd, const std::string&) { mkdir((cd + "sub").c_str(), 0755); }},
      {"entry ending in a separator", "a.bin\r\nsub\\\r\n", "sub\\ is not a regular file", {}},
      {"FIFO as the list", "", "<list> is not a regular file",
       [](const std::string& cd, const std::string&) { mkfifo((cd + "corvane.cvi").c_str(), 0644); }},
      {"/dev/zero as the list", "", "<list> is not a regular file",
       [](const std::string& cd, const std::string&) { symlink("/dev/zero", (cd + "corvane.cvi").c_str()); }},
      {"list of zero bytes", std::string(4096, '\0'), "Entry 1 of the package list is empty.", {}},
      {"empty list", "", "The package list names no file.",
       [](const std::string& cd, const std::string&) { WriteBytes(cd + "corvane.cvi", ""); }},
      {"blank entry", "a.bin\r\n\r\na.bin\r\n", "Entry 2 of the package list is empty.", {}},
      {"65 entries", Entries(65), "The package list names more than 64 files.",
       [](const std::string& cd, const std::string&) {
         // All 65 files exist, so the refusal can only be about the count.
         for (int i = 0; i < 65; ++i) WriteBytes(cd + "f" + std::to_string(i) + ".bin", "f");
       }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh package folder for each case.
    std::error_code removed;
    // The error_code form reports a failed removal through the ASSERT instead of throwing.
    std::filesystem::remove_all(Cd(""), removed);
    ASSERT_FALSE(removed) << removed.message();
    SetUp();
    log_ = EventLog();
    // Only non-empty lists are written here; the empty-list and FIFO cases make the list
    // themselves.
    if (!c.list.empty()) WriteBytes(Cd(kPackageListName), c.list);
    // The lambdas get the package folder and the test folder, which stands for everything outside.
    if (c.make) c.make(Cd(""), folder_.Path() + "/");
    EXPECT_TRUE(RunBounded()) << "hung on a FIFO or did not end";
    std::string message = c.message;
    // Expands "<list>" to the list's full path.
    if (message.compare(0, 6, "<list>") == 0) message.replace(0, 6, Cd(kPackageListName));
    // Nothing is uploaded, not even the good entry before the bad one, and
    // there is no success.
    EXPECT_EQ(log_.events, Strings({"cd C:\\", "box 16 " + message, "close: failed"}));
    EXPECT_FALSE(report_.succeeded);
  }
}

// "./" is allowed where ".." is not. Links whose targets stay inside are followed, a backslash
// after a link still separates, and 3 + 61 = 64 entries is the limit.
TEST_F(HostilePackageTest, WhatStaysInsideIsUploaded) {
  ASSERT_EQ(mkdir(Cd("sub").c_str(), 0755), 0);
  WriteBytes(Cd("sub/b.bin"), "b");
  ASSERT_EQ(symlink("a.bin", Cd("alias.bin").c_str()), 0);
  ASSERT_EQ(symlink(Cd("sub").c_str(), Cd("link").c_str()), 0);
  WriteBytes(Cd(kPackageListName), "./a.bin\r\nalias.bin\r\nlink\\b.bin\r\n" + Entries(61));
  for (int i = 0; i < 61; ++i) WriteBytes(Cd("f" + std::to_string(i) + ".bin"), "f");
  ASSERT_TRUE(RunBounded());
  // 64 entries, the most a list may have; links that stay inside are fine.
  ASSERT_EQ(log_.events.size(), 2u + 64 * 2);
  // The local path keeps the entry's "./", and the remote name drops it.
  EXPECT_EQ(log_.events[2], "put " + Cd("./a.bin") + " as a.bin");
  EXPECT_EQ(log_.events[4], "put " + Cd("alias.bin") + " as alias.bin");
  // The backslash in "link\\b.bin" becomes '/' in the local path.
  EXPECT_EQ(log_.events[6], "put " + Cd("link/b.bin") + " as b.bin");
  EXPECT_EQ(log_.events.back(), "close: succeeded");
}

// Four failures in a row end the upgrade; any success in between starts the count again.
TEST_F(HostilePackageTest, FourFailedFilesInARowEndTheUpgrade) {
  struct Case {
    const char* label;
    std::string list;
    Strings events;
  };
  // The two events of an upload attempt.
  const auto put = [&](const std::string& name) {
    return Strings({"label " + name, "put " + Cd(name) + " as " + name});
  };
  // An attempt whose file is missing from the package folder, with its copy-error box.
  const auto failed = [&](const std::string& name) {
    Strings e = put(name);
    e.push_back("box 16 Error copy file " + Cd(name) + "\nThe file is missing from the package folder.");
    return e;
  };
  const auto join = [](std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // In the first case the fourth failure's box also carries the stop line, and m5 and the last
  // a.bin are never tried. In the second, a.bin succeeds after three failures, so all eight
  // entries run even though six fail.
  const Case cases[] = {
      {"the fourth in a row stops", "a.bin\nm1\nm2\nm3\nm4\nm5\na.bin\n",
       join({{"cd C:\\"},
             put("a.bin"),
             failed("m1"),
             failed("m2"),
             failed("m3"),
             put("m4"),
             {"box 16 Error copy file " + Cd("m4") + "\nThe file is missing from the package folder." +
                  "\nFour files in a row could not be copied: the upgrade stops here.",
              FailedBox({"m1", "m2", "m3", "m4"}), "close: failed"}})},
      {"one that goes starts the count again", "m1\nm2\nm3\na.bin\nm4\nm5\nm6\na.bin\n",
       join({{"cd C:\\"},
             failed("m1"),
             failed("m2"),
             failed("m3"),
             put("a.bin"),
             failed("m4"),
             failed("m5"),
             failed("m6"),
             put("a.bin"),
             {FailedBox({"m1", "m2", "m3", "m4", "m5", "m6"}), "close: failed"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = EventLog();
    WriteBytes(Cd(kPackageListName), c.list);
    ASSERT_TRUE(RunBounded());
    EXPECT_EQ(log_.events, c.events);
  }
}

// Unlike list entries, a single file is not held to any folder: a link to ../elsewhere passes. A
// FIFO, a link to a device and a directory are refused. The three names differ only in case and
// coexist on a case-sensitive file system.
TEST_F(TransferTest, SingleFileMayLieAnywhereButMustBeARegularFile) {
  ASSERT_EQ(mkdir(folder_.File("elsewhere").c_str(), 0755), 0);
  WriteBytes(folder_.File("elsewhere/kestrel.bin"), ValidKernel());
  ASSERT_EQ(mkdir(folder_.File("cd").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../elsewhere/kestrel.bin", folder_.File("cd/kestrel.bin").c_str()), 0);
  ASSERT_EQ(mkfifo(folder_.File("ostragon.exe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", folder_.File("KESTREL.BIN").c_str()), 0);
  ASSERT_EQ(mkdir(folder_.File("Kestrel.bin").c_str(), 0755), 0);
  struct Case {
    std::string path;
    Strings events;
  } cases[] = {
      {folder_.File("cd/kestrel.bin"),
       {"cd C:\\", "label kestrel.bin", "put " + folder_.File("cd/kestrel.bin") + " as kestrel.bin",
        "close: succeeded"}},
      {folder_.File("ostragon.exe"),
       {"cd C:\\", "box 16 " + folder_.File("ostragon.exe") + " is not a regular file", "close: failed"}},
      {folder_.File("KESTREL.BIN"),
       {"cd C:\\", "box 16 " + folder_.File("KESTREL.BIN") + " is not a regular file", "close: failed"}},
      {folder_.File("Kestrel.bin"),
       {"cd C:\\", "box 16 " + folder_.File("Kestrel.bin") + " is not a regular file", "close: failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log_ = EventLog();
    // The guard is given the FIFO's path so a blocked open cannot hang the test.
    EXPECT_TRUE(testing::FinishesOnItsOwn([&] { Run(c.path); }, {folder_.File("ostragon.exe")}));
    EXPECT_EQ(log_.events, c.events);
  }
}

// Backslashes in the entry become '/'. An empty entry gives the folder, and an empty folder gives
// the entry unchanged.
TEST(ListEntryPath, BackslashesInTheEntrySeparate) {
  EXPECT_EQ(ListEntryPath("/cd/", "sub\\a.bin"), "/cd/sub/a.bin");
  EXPECT_EQ(ListEntryPath("/cd/", "sub/a.bin"), "/cd/sub/a.bin");
  EXPECT_EQ(ListEntryPath("/cd/", ""), "/cd/");
  EXPECT_EQ(ListEntryPath("", "a.bin"), "a.bin");
}

// ---------------------------------------------------------------------------
// The hand-over: a worker thread queues, this thread plays the UI thread.

// Records where and in which order the calls were carried out.
class UiSide : public TransferWindow {
 public:
  void SetLabel(const std::string& text) override { Note("label " + text); }
  int MessageBox(const std::string& text, unsigned /*flags*/) override {
    Note("box " + text);
    if (onBox) onBox();
    return answer;
  }
  void Close() override {
    Note("close");
    closed = true;
  }
  // Flags any call made on a thread other than the one that built this object.
  void Note(const std::string& event) {
    events.push_back(event);
    if (std::this_thread::get_id() != uiThread) wrongThread = true;
  }
  Strings events;
  bool closed = false;
  bool wrongThread = false;
  // What every box returns.
  int answer = kIdYes;
  std::function<void()> onBox;  // runs as the box is answered
  // Captured at construction, so the object must be built on the thread that plays the UI.
  std::thread::id uiThread = std::this_thread::get_id();
};

// A runner whose hand-off the test drains by hand: posts wait in a list.
class HeldRunner : public InlineRunner {
 public:
  // Calls are held rather than run, so the test decides when they run.
  void Post(const std::function<void()>& call) override { held.push_back(call); }
  void RunHeld() {
    for (auto& call : held) call();
    held.clear();
  }
  std::vector<std::function<void()>> held;
};

// The lambda runs on another thread. The test expects every window call to run on this thread, in
// the order it was made, and the box's answer to reach the worker.
TEST(TransferHandoff, WorkerCallsRunOnTheUiThreadInOrder) {
  UiSide ui;
  WorkerRunner runner;
  TransferHandoff handoff(ui, runner);
  int answer = 0;
  std::thread::id workerThread;
  ASSERT_TRUE(runner.Run([&](const CancelToken&) {
    workerThread = std::this_thread::get_id();
    handoff.SetLabel("one");
    answer = handoff.MessageBox("question", kMbYesNo);
    handoff.SetLabel("two");
    handoff.Close();
  }));
  EXPECT_NE(workerThread, ui.uiThread);
  EXPECT_EQ(ui.events, Strings({"label one", "box question", "label two", "close"}));
  EXPECT_FALSE(ui.wrongThread);
  EXPECT_EQ(answer, kIdYes);
}

// A worker left behind may queue calls after the window has gone: once
// detached they reach nothing, and a box it asks is answered Cancel.
TEST(TransferHandoff, DetachedCallsReachNothing) {
  UiSide ui;
  HeldRunner runner;
  TransferHandoff handoff(ui, runner);
  // This call is queued before Detach, yet it reaches nothing either, so detaching takes effect
  // when a queued call runs, not when it is queued.
  handoff.SetLabel("early.bin");
  handoff.Detach();
  handoff.Close();
  runner.RunHeld();
  EXPECT_TRUE(ui.events.empty());
  // After Detach a box is not queued at all; it returns kIdCancel at once.
  EXPECT_EQ(handoff.MessageBox("anyone?", kMbYesNo), kIdCancel);
  EXPECT_TRUE(ui.events.empty());
}

// onBox runs inside the UI-side box and reads the worker's flag. The flag is atomic because the
// worker writes it on another thread; a false value shows the worker was still waiting.
TEST(TransferHandoff, BoxKeepsTheWorkerWaitingForTheAnswer) {
  UiSide ui;
  ui.answer = kIdNo;
  WorkerRunner runner;
  TransferHandoff handoff(ui, runner);
  std::atomic<bool> returned{false};
  bool returnedBeforeTheAnswer = true;
  // The only answer comes from the window: the worker must not be back before it is given.
  ui.onBox = [&] { returnedBeforeTheAnswer = returned.load(); };
  int answer = 0;
  ASSERT_TRUE(runner.Run([&](const CancelToken&) {
    answer = handoff.MessageBox("wait", kMbYesNo);
    returned = true;
  }));
  EXPECT_FALSE(returnedBeforeTheAnswer);
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(answer, kIdNo);
}

// Uploads are logged apart from the window, so ui.events has no cd or put lines. b.bin is missing,
// so its box and the summary appear and the report is a failure.
TEST(TransferHandoff, WholeTransferThroughTheRunner) {
  FirmwareFolder folder;
  WriteBytes(folder.File("a.bin"), "a");
  WriteBytes(folder.File("c.bin"), "c");
  WriteBytes(folder.File("corvane.cvi"), "a.bin\r\nb.bin\r\nc.bin\r\n");
  EventLog uploads;
  FakeUploader ftp(uploads);
  UiSide ui;
  WorkerRunner runner;
  TransferHandoff handoff(ui, runner);
  const std::string path = folder.File("corvane.cvi");
  TransferReport report;
  ASSERT_TRUE(
      runner.Run([&](const CancelToken&) { report = TransferFirmware(ftp, handoff, path, TransferOptions{}); }));
  EXPECT_TRUE(ui.closed);
  EXPECT_FALSE(ui.wrongThread);
  EXPECT_EQ(ui.events,
            Strings({"label a.bin", "label b.bin",
                     "box Error copy file " + folder.File("b.bin") + "\nThe file is missing from the package folder.",
                     "label c.bin", "box " + UpgradeFailedText({"b.bin"}, false), "close"}));
  EXPECT_FALSE(report.succeeded);
}

// ---------------------------------------------------------------------------
// Real uploads.

// Passes every call on to the real connection and notes the order.
class NotingUploader : public FirmwareUploader {
 public:
  // Forwards each call first and logs its real result, marked ok or failed.
  NotingUploader(FirmwareUploader& real, EventLog& log) : real_(real), log_(log) {}
  bool SetCurrentDirectory(const std::string& directory) override {
    const bool ok = real_.SetCurrentDirectory(directory);
    log_.Add("cd " + directory + (ok ? " ok" : " failed"));
    return ok;
  }
  bool PutFile(const std::string& localPath, const std::string& remoteName) override {
    const bool ok = real_.PutFile(localPath, remoteName);
    log_.Add("put " + remoteName + (ok ? " ok" : " failed"));
    return ok;
  }

 private:
  FirmwareUploader& real_;
  EventLog& log_;
};

class UnitTransferTest : public ::testing::Test {
 protected:
  // On failure the error text is reported and a null connection is returned, which each test
  // checks with ASSERT_NE.
  std::unique_ptr<FtpConnection> LogOn(const SimProcess& sim) {
    std::string error;
    auto ftp = internet_.OpenFtpConnection(sim.Address(), kPlaceholderUserName, kPlaceholderPassword, kFtpDefaultPort,
                                           false, &error);
    EXPECT_NE(ftp, nullptr) << error;
    return ftp;
  }
  // The real connection sits behind NotingUploader, so the log shows each real result.
  void Run(FtpConnection* connection, const std::string& path) {
    FtpUploader real(connection);
    NotingUploader noting(real, log_);
    report_ = TransferFirmware(noting, window_, path, TransferOptions{});
    log_.NoteOutcome(report_);
  }

  InternetSession internet_;
  FirmwareFolder folder_;
  EventLog log_;
  TransferReport report_;
  RecordingWindow window_{log_};
};

TEST_F(UnitTransferTest, KernelArrivesByteForByteUnderItsOwnName) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  auto ftp = LogOn(sim);
  ASSERT_NE(ftp, nullptr);
  // A 300000-byte kernel, checked for byte-for-byte equality on the simulator's side.
  const std::string kernel = ValidKernel(300000, 9);
  WriteBytes(folder_.File("Kestrel.BIN"), kernel);
  Run(ftp.get(), folder_.File("Kestrel.BIN"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\ ok", "label Kestrel.BIN", "put Kestrel.BIN ok", "close: succeeded"}));
  // The root holds only the uploaded file, under its original case.
  EXPECT_EQ(FilesIn(sim.RootDir()), Strings({"Kestrel.BIN"}));
  EXPECT_EQ(ReadBytes(sim.RootDir() + "/Kestrel.BIN"), kernel);
}

TEST_F(UnitTransferTest, ListUploadsBothFilesInOrder) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  auto ftp = LogOn(sim);
  ASSERT_NE(ftp, nullptr);
  // Text on the unit stays as it was on the CD: binary transfers only.
  const std::string exe = ValidExecutable(5000, 3) + "\r\n\r\n";
  const std::string kernel = ValidKernel(7000, 4);
  WriteBytes(folder_.File("ostragon.exe"), exe);
  WriteBytes(folder_.File("kestrel.bin"), kernel);
  WriteBytes(folder_.File("corvane.cvi"), "ostragon.exe\r\nkestrel.bin\r\n");
  Run(ftp.get(), folder_.File("corvane.cvi"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\ ok", "label ostragon.exe", "put ostragon.exe ok", "label kestrel.bin",
                                  "put kestrel.bin ok", "close: succeeded"}));
  EXPECT_EQ(FilesIn(sim.RootDir()), Strings({"kestrel.bin", "ostragon.exe"}));
  EXPECT_EQ(ReadBytes(sim.RootDir() + "/ostragon.exe"), exe);
  EXPECT_EQ(ReadBytes(sim.RootDir() + "/kestrel.bin"), kernel);
}

TEST_F(UnitTransferTest, UnitDroppingTheConnectionMidUploadIsAFailure) {
  // The simulator is started with its option to drop an upload.
  SimProcess sim({"--drop-upload-after", "20000"});
  ASSERT_TRUE(sim.Started());
  auto ftp = LogOn(sim);
  ASSERT_NE(ftp, nullptr);
  WriteBytes(folder_.File("kestrel.bin"), ValidKernel(400000, 5));
  const auto start = Clock::now();
  Run(ftp.get(), folder_.File("kestrel.bin"));
  // The dropped connection must end in a failure, not a wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(log_.events, Strings({"cd C:\\ ok", "label kestrel.bin", "put kestrel.bin failed", "box 16 " + kFailedText,
                                  FailedBox({"kestrel.bin"}), "close: failed"}));
}

// Ten events: cd, then label and put for small1, label and put for large, the copy box, label and
// put for small2, the summary and close.
TEST_F(UnitTransferTest, DropInAListIsReportedAndTheRestStillRuns) {
  SimProcess sim({"--drop-upload-after", "20000"});
  ASSERT_TRUE(sim.Started());
  auto ftp = LogOn(sim);
  ASSERT_NE(ftp, nullptr);
  WriteBytes(folder_.File("small1.bin"), MemberBytes(1000, 0, ""));
  WriteBytes(folder_.File("large.bin"), MemberBytes(400000, 0, ""));
  WriteBytes(folder_.File("small2.bin"), MemberBytes(1000, 0, "", 3));
  WriteBytes(folder_.File("corvane.cvi"), "small1.bin\nlarge.bin\nsmall2.bin\n");
  const auto start = Clock::now();
  Run(ftp.get(), folder_.File("corvane.cvi"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(log_.events.size(), 10u);
  EXPECT_EQ(log_.events[2], "put small1.bin ok");
  EXPECT_EQ(log_.events[4], "put large.bin failed");
  // The path, then on a line of its own why the copy failed.
  const std::string box = log_.events[5];
  EXPECT_EQ(box.rfind("box 16 Error copy file " + folder_.File("large.bin") + "\n", 0), 0u) << box;
  EXPECT_GT(box.size(), box.find('\n') + 1) << box;
  EXPECT_EQ(log_.events[6], "label small2.bin");
  // Only the prefix is checked, because the result of small2's upload after the drop is not fixed.
  EXPECT_EQ(log_.events[7].substr(0, 15), "put small2.bin ");
  EXPECT_EQ(log_.events[8], FailedBox({"large.bin"}));
  EXPECT_EQ(log_.events.back(), "close: failed");
  // The small file sent before the drop arrived intact.
  EXPECT_EQ(ReadBytes(sim.RootDir() + "/small1.bin"), ReadBytes(folder_.File("small1.bin")));
}

// The valid kernel is not sent either, because the whole list is refused before the first upload.
TEST_F(UnitTransferTest, HostileListUploadsNothingToTheUnit) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  auto ftp = LogOn(sim);
  ASSERT_NE(ftp, nullptr);
  ASSERT_EQ(mkdir(folder_.File("cd").c_str(), 0755), 0);
  WriteBytes(folder_.File("secret.txt"), "secret");
  WriteBytes(folder_.File("cd/kestrel.bin"), ValidKernel(7000, 4));
  ASSERT_EQ(symlink(folder_.File("secret.txt").c_str(), folder_.File("cd/notes.txt").c_str()), 0);
  WriteBytes(folder_.File("cd/corvane.cvi"), "kestrel.bin\r\nnotes.txt\r\n");
  Run(ftp.get(), folder_.File("cd/corvane.cvi"));
  EXPECT_EQ(log_.events, Strings({"cd C:\\ ok", "box 16 notes.txt is outside the package folder", "close: failed"}));
  EXPECT_EQ(FilesIn(sim.RootDir()), Strings());
}

// --- the same single upload against pyftpdlib -------------------------------

TEST_F(UnitTransferTest, SingleUploadToAnotherFtpServer) {
  // The test is skipped, not failed, where pyftpdlib is absent.
  if (!HavePyFtpd()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
  PyFtpd server;
  ASSERT_TRUE(server.Ready()) << "pyftpdlib did not start";
  std::string error;
  auto ftp = internet_.OpenFtpConnection(server.Address(), "unit", "secret", server.Port(), false, &error);
  ASSERT_NE(ftp, nullptr) << error;
  const std::string kernel = ValidKernel(250000, 6);
  WriteBytes(folder_.File("kestrel.bin"), kernel);
  Run(ftp.get(), folder_.File("kestrel.bin"));
  // That server has no drive letters: the change fails, the upload goes on.
  EXPECT_EQ(log_.events, Strings({"cd C:\\ failed", "label kestrel.bin", "put kestrel.bin ok", "close: succeeded"}));
  // The bytes on the server match the local kernel exactly.
  EXPECT_EQ(ReadBytes(server.Root() + "/kestrel.bin"), kernel);
}

}  // namespace
}  // namespace corvane
