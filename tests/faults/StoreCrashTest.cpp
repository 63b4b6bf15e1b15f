// A crash or a full disk while the registry store or the INI profile is
// saved: the file on disk is afterwards the old one or the new one, whole,
// never a mixture or a stump, and the program still reads it.
//
// The crash is a child process that saves two versions in turn and is
// killed with SIGKILL after a random short time, many times over. The full
// disk is a small tmpfs mounted in the child's own mount namespace (when
// this machine allows it) and, everywhere, a file-size limit, which makes a
// write fail the way a full disk does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniProfile.h"
#include "platform/RegistryStore.h"
#include "tests/faults/FaultSupport.h"

namespace corvane {
namespace {

using faults::FilesIn;
using faults::kSanitized;
using faults::ReadFileBytes;
using faults::ScratchDir;

constexpr const char* kHistory = "Software\\Tessaly\\Corvane\\IP";

// ---- saving in a child and killing it ---------------------------------------

// Runs `saveForever` in a child, kills it with SIGKILL after a random delay
// up to `maxDelay`, and waits for it; `rounds` times. After each kill
// `check` looks at the folder. Returns how many kills came in the middle of
// a save, i.e. left a temporary file behind (which is then removed).
int KillDuringSaves(const std::string& folder, const std::string& file, int rounds, std::chrono::microseconds maxDelay,
                    const std::function<void(const std::function<void()>& saving)>& saveForever,
                    const std::function<void(int round)>& check) {
  std::mt19937 random(20260302);
  std::uniform_int_distribution<long> delay(0, static_cast<long>(maxDelay.count()));
  int midSave = 0;
  for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
    // The delay counts from when the child starts saving, not from the fork:
    // a loaded machine, a sanitizer's fork handling or the child's first read
    // of the file can take longer than the saves themselves, and every kill
    // would then land before the first.
    int started[2];
    if (pipe(started) != 0) {
      ADD_FAILURE() << "pipe failed";
      return midSave;
    }
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return midSave;
    }
    if (child == 0) {
      ::close(started[0]);
      saveForever([&started] {
        const char go = 1;
        if (::write(started[1], &go, 1) != 1) _exit(1);
      });
      _exit(0);
    }
    ::close(started[1]);
    char go = 0;
    ssize_t got;
    do {
      got = ::read(started[0], &go, 1);
    } while (got < 0 && errno == EINTR);
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped saving by itself in round " << round;

    bool leftover = false;
    for (const std::string& name : FilesIn(folder)) {
      const std::string base = file.substr(file.rfind('/') + 1);
      if (name == base || name == base + ".lock") continue;
      // A killed save leaves its temporary file; the next save does not mind it.
      if (name.compare(0, base.size() + 5, base + ".tmp-") == 0) {
        leftover = true;
        ::unlink((folder + "/" + name).c_str());
        continue;
      }
      ADD_FAILURE() << "round " << round << " left " << name;
    }
    if (leftover) ++midSave;
    check(round);
  }
  std::printf("[ kills    ] %d of %d came in the middle of a save\n", midSave, rounds);
  return midSave;
}

// How long a few saves take here, to aim the kills inside them.
std::chrono::microseconds TimeOf(const std::function<void()>& saves) {
  const auto start = std::chrono::steady_clock::now();
  saves();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Under a sanitizer a round takes far longer (its fork is slow), and the
// file is open for writing for a far smaller share of each save, so only a
// kill or two in a hundred lands inside one: there the file is still checked
// after every kill, but a kill inside a save is only required of the normal
// build.
const int kKillRounds = kSanitized ? 60 : 200;
const bool kMidSaveKillRequired = !kSanitized;

std::vector<RegistryStore::Write> RegistryVersion(char letter) {
  // Large enough that a kill often lands in the middle of writing it.
  const std::string payload(120000, letter);
  return {{kHistory, "Marker", RegType::String, RegistryStore::StringData(std::string(1, letter))},
          {kHistory, "Payload", RegType::String, RegistryStore::StringData(payload)},
          {std::string(kHistory) + "\\127.0.0.5", "Seen", RegType::Dword, {static_cast<uint8_t>(letter), 0, 0, 0}}};
}

TEST(StoreCrashTest, RegistryKilledWhileSavingKeepsTheOldOrTheNewFileWhole) {
  ScratchDir dir;
  const std::string path = dir.File("HKEY_LOCAL_MACHINE.reg");
  RegistryStore store(path);
  store.Load();
  ASSERT_EQ(RegResult::Success, store.CreateKey(std::string(kHistory) + "\\127.0.0.9"));
  ASSERT_EQ(RegResult::Success, store.SetValues(RegistryVersion('B')));
  const std::string versionB = ReadFileBytes(path);
  ASSERT_EQ(RegResult::Success, store.SetValues(RegistryVersion('A')));
  const std::string versionA = ReadFileBytes(path);
  ASSERT_NE(versionA, versionB);

  const auto saveTime = TimeOf([&] {
    for (char letter : {'B', 'A', 'B', 'A'}) ASSERT_EQ(RegResult::Success, store.SetValues(RegistryVersion(letter)));
  });
  const int midSave = KillDuringSaves(
      dir.Path(), path, kKillRounds, saveTime + std::chrono::microseconds(2000),
      [&](const std::function<void()>& saving) {
        RegistryStore writer(path);
        writer.Load();
        saving();
        for (;;) {
          writer.SetValues(RegistryVersion('B'));
          writer.SetValues(RegistryVersion('A'));
        }
      },
      [&](int round) {
        const std::string now = ReadFileBytes(path);
        EXPECT_TRUE(now == versionA || now == versionB)
            << "round " << round << ": the file is neither version, " << now.size() << " bytes";
        RegistryStore reader(path);
        reader.Load();
        EXPECT_EQ("", reader.KeptAsidePath()) << "round " << round;
        EXPECT_TRUE(reader.KeyExists(std::string(kHistory) + "\\127.0.0.9")) << "round " << round;
      });
  // Enough kills came in the middle of a save to show something.
  EXPECT_TRUE(!kMidSaveKillRequired || midSave > 0) << "no kill came in the middle of a save";

  // Leftovers or not, the next save works and is read back.
  RegistryStore after(path);
  after.Load();
  ASSERT_EQ(RegResult::Success, after.CreateKey(std::string(kHistory) + "\\127.0.0.10"));
  RegistryStore reread(path);
  reread.Load();
  EXPECT_EQ((std::vector<std::string>{"127.0.0.10", "127.0.0.5", "127.0.0.9"}), reread.Subkeys(kHistory));
}

TEST(StoreCrashTest, ProfileKilledWhileSavingKeepsTheOldOrTheNewFileWhole) {
  ScratchDir dir;
  const std::string path = dir.File("CorvaneTools.ini");
  IniProfile profile(path);
  profile.Load();
  ASSERT_TRUE(profile.WriteInt("Startup", "Resume", 1));
  ASSERT_TRUE(profile.WriteString("TCP/IP", "IPAddress", "127.0.0.5"));
  const std::string textA(150000, 'a'), textB(150000, 'b');
  ASSERT_TRUE(profile.WriteString("LogOn", "Payload", textB));
  const std::string versionB = ReadFileBytes(path);
  ASSERT_TRUE(profile.WriteString("LogOn", "Payload", textA));
  const std::string versionA = ReadFileBytes(path);

  const auto saveTime = TimeOf([&] {
    for (const std::string* text : {&textB, &textA, &textB, &textA})
      ASSERT_TRUE(profile.WriteString("LogOn", "Payload", *text));
  });
  const int midSave = KillDuringSaves(
      dir.Path(), path, kKillRounds, saveTime + std::chrono::microseconds(2000),
      [&](const std::function<void()>& saving) {
        IniProfile writer(path);
        writer.Load();
        saving();
        for (;;) {
          writer.WriteString("LogOn", "Payload", textB);
          writer.WriteString("LogOn", "Payload", textA);
        }
      },
      [&](int round) {
        const std::string now = ReadFileBytes(path);
        EXPECT_TRUE(now == versionA || now == versionB)
            << "round " << round << ": the file is neither version, " << now.size() << " bytes";
        IniProfile reader(path);
        reader.Load();
        EXPECT_EQ("", reader.KeptAsidePath()) << "round " << round;
        EXPECT_EQ(1, reader.GetInt("Startup", "Resume")) << "round " << round;
        EXPECT_EQ("127.0.0.5", reader.GetString("TCP/IP", "IPAddress")) << "round " << round;
      });
  EXPECT_TRUE(!kMidSaveKillRequired || midSave > 0) << "no kill came in the middle of a save";

  IniProfile after(path);
  after.Load();
  ASSERT_TRUE(after.WriteInt("Startup", "Resume", 2));
  IniProfile reread(path);
  reread.Load();
  EXPECT_EQ(2, reread.GetInt("Startup", "Resume"));
}

// ---- a full disk ------------------------------------------------------------

constexpr int kChildSkipped = 77;

// Runs `body` in a child (so that limits and mounts stay there) and turns
// its end into this test's result: failures in the child are printed by it
// and make it end with 1; kChildSkipped skips the test.
void InChild(const std::function<int()> body, const char* skipReason) {
  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int code = body();
    fflush(stdout);
    _exit(code != 0 ? code : (::testing::Test::HasFailure() ? 1 : 0));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == kChildSkipped) GTEST_SKIP() << skipReason;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "see the child's failures above";
}

// Mounts a 256 KiB tmpfs over `folder`, in a mount namespace of this
// process alone: nothing outside the process ever sees it, and it goes
// with the process.
bool MountSmallDisk(const std::string& folder) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Keep the mount from spreading back to the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("corvane-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=256k,mode=0700") == 0;
}

// Lets no file of this process grow past 128 KiB; a write beyond it fails
// with EFBIG, as one on a full disk fails with ENOSPC.
bool LimitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{128 * 1024, 128 * 1024};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Far more than either disk takes.
const std::string kTooBig(400000, 'x');

// Only the file and its lock file remain; the failed save left nothing.
void ExpectOnlyTheFile(const std::string& folder, const std::string& base) {
  for (const std::string& name : FilesIn(folder)) {
    EXPECT_TRUE(name == base || name == base + ".lock") << "left behind: " << name;
  }
}

void RegistryOnFullDisk(const std::string& folder) {
  const std::string path = folder + "/HKEY_LOCAL_MACHINE.reg";
  RegistryStore store(path);
  store.Load();
  ASSERT_EQ(RegResult::Success, store.CreateKey(std::string(kHistory) + "\\127.0.0.5"));
  ASSERT_EQ(RegResult::Success, store.SetString(kHistory, "Marker", "old"));
  const std::string old = ReadFileBytes(path);

  EXPECT_EQ(RegResult::IoError, store.SetString(kHistory, "Payload", kTooBig));
  // The reason to tell the user: a full disk, or the file-size limit.
  EXPECT_TRUE(store.LastWriteError() == ENOSPC || store.LastWriteError() == EFBIG) << store.LastWriteError();
  EXPECT_EQ(RegResult::IoError,
            store.SetValues({{kHistory, "Marker", RegType::String, RegistryStore::StringData("new")},
                             {kHistory, "Payload", RegType::String, RegistryStore::StringData(kTooBig)}}));
  EXPECT_TRUE(old == ReadFileBytes(path)) << "the file now holds " << ReadFileBytes(path).size() << " bytes";
  ExpectOnlyTheFile(folder, "HKEY_LOCAL_MACHINE.reg");
  // In memory, the store holds what the file holds: nothing of the failed saves.
  RegType type;
  std::vector<uint8_t> data;
  EXPECT_EQ(RegResult::NotFound, store.QueryValue(kHistory, "Payload", &type, &data));
  ASSERT_EQ(RegResult::Success, store.QueryValue(kHistory, "Marker", &type, &data));
  EXPECT_EQ(RegistryStore::StringData("old"), data);
  EXPECT_TRUE(store.KeyExists(std::string(kHistory) + "\\127.0.0.5"));

  // A change that fits still goes through, and the next program reads it all.
  EXPECT_EQ(RegResult::Success, store.CreateKey(std::string(kHistory) + "\\127.0.0.6"));
  RegistryStore reader(path);
  reader.Load();
  EXPECT_EQ("", reader.KeptAsidePath());
  EXPECT_EQ((std::vector<std::string>{"127.0.0.5", "127.0.0.6"}), reader.Subkeys(kHistory));
  EXPECT_EQ(RegResult::NotFound, reader.QueryValue(kHistory, "Payload", &type, &data));
}

void ProfileOnFullDisk(const std::string& folder) {
  const std::string path = folder + "/CorvaneTools.ini";
  IniProfile profile(path);
  profile.Load();
  ASSERT_TRUE(profile.WriteInt("Startup", "Resume", 1));
  ASSERT_TRUE(profile.WriteString("LogOn", "UserName", "old"));
  const std::string old = ReadFileBytes(path);

  EXPECT_FALSE(profile.WriteString("LogOn", "UserName", kTooBig));
  EXPECT_FALSE(profile.WriteString("LogOn", "Payload", kTooBig));
  EXPECT_TRUE(old == ReadFileBytes(path)) << "the file now holds " << ReadFileBytes(path).size() << " bytes";
  ExpectOnlyTheFile(folder, "CorvaneTools.ini");
  EXPECT_EQ("old", profile.GetString("LogOn", "UserName"));
  EXPECT_FALSE(profile.HasKey("LogOn", "Payload"));
  EXPECT_EQ(1, profile.GetInt("Startup", "Resume"));

  EXPECT_TRUE(profile.WriteInt("Startup", "Resume", 2));
  IniProfile reader(path);
  reader.Load();
  EXPECT_EQ("", reader.KeptAsidePath());
  EXPECT_EQ(2, reader.GetInt("Startup", "Resume"));
  EXPECT_EQ("old", reader.GetString("LogOn", "UserName"));
}

struct FullDisk {
  const char* name;
  bool tmpfs;  // else the file-size limit
  void (*scenario)(const std::string& folder);
};

void PrintTo(const FullDisk& disk, std::ostream* out) { *out << disk.name; }

class FullDiskTest : public ::testing::TestWithParam<FullDisk> {};

TEST_P(FullDiskTest, SaveFailsCleanlyAndTheOldFileStaysWhole) {
  const FullDisk& disk = GetParam();
  ScratchDir dir;
  InChild(
      [&] {
        if (disk.tmpfs ? !MountSmallDisk(dir.Path()) : !LimitFileSize()) return kChildSkipped;
        disk.scenario(dir.Path());
        return 0;
      },
      disk.tmpfs ? "no mount namespace with a tmpfs allowed here" : "the file-size limit cannot be set");
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(FullDisk{"RegistryOnSmallTmpfs", true, RegistryOnFullDisk},
                                           FullDisk{"RegistryOverFileSizeLimit", false, RegistryOnFullDisk},
                                           FullDisk{"ProfileOnSmallTmpfs", true, ProfileOnFullDisk},
                                           FullDisk{"ProfileOverFileSizeLimit", false, ProfileOnFullDisk}),
                         [](const ::testing::TestParamInfo<FullDisk>& row) { return std::string(row.param.name); });

// A save must never leave a file that the next start refuses as damaged
// (and moves aside, losing everything in it): a profile that would grow past
// what its reader takes is not written at all.
TEST(StoreSizeTest, ProfileTooBigToReadBackIsRefusedAndTheOldFileStays) {
  ScratchDir dir;
  const std::string path = dir.File("CorvaneTools.ini");
  IniProfile profile(path);
  profile.Load();
  ASSERT_TRUE(profile.WriteInt("Startup", "Resume", 1));
  const std::string huge(600000, 'h');
  ASSERT_TRUE(profile.WriteString("LogOn", "First", huge));
  const std::string withOne = ReadFileBytes(path);

  // A second one would take the file past a megabyte.
  EXPECT_FALSE(profile.WriteString("LogOn", "Second", huge));
  EXPECT_TRUE(withOne == ReadFileBytes(path));
  EXPECT_FALSE(profile.HasKey("LogOn", "Second"));
  EXPECT_TRUE(profile.GetString("LogOn", "First") == huge);
  ExpectOnlyTheFile(dir.Path(), "CorvaneTools.ini");

  IniProfile reader(path);
  reader.Load();
  EXPECT_EQ("", reader.KeptAsidePath());
  EXPECT_EQ(1, reader.GetInt("Startup", "Resume"));
  EXPECT_TRUE(reader.GetString("LogOn", "First") == huge);
  // Smaller changes still go through.
  EXPECT_TRUE(reader.WriteInt("Startup", "Resume", 2));
}

}  // namespace
}  // namespace corvane
