/*
 * Tests a profile file of sections and keys that is written to disk on each write, read back by
 * fresh objects, and moved aside when its contents cannot be read. Every test gets its own
 * temporary folder, and `Loaded` builds a profile and calls `Load` before any read or write.
 * Several objects may load the same path: a second object stands in for a reload or for another
 * program writing the same file. `LoadReadOnly` is the other way in, and it must leave the folder
 * exactly as it found it.
 */
#include "platform/IniProfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the exact bytes, including CR and NUL. A file that does not exist gives an
// empty string, because the failed stream yields an empty iterator range.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and writes raw bytes, so tests can plant hand-edited or damaged contents exactly.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class IniProfileTest : public ::testing::Test {
 protected:
  // The profile always has the same file name, so `OtherFiles` can tell stray files from the
  // profile and its lock.
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    path_ = dir_ + "/CorvaneTools.ini";
  }

  // Each call makes a new object that reads the file as it is on disk at that moment.
  std::unique_ptr<IniProfile> Loaded() const {
    auto profile = std::make_unique<IniProfile>(path_);
    profile->Load();
    return profile;
  }

  // Files in the folder other than the profile and its lock.
  std::vector<std::string> OtherFiles() const {
    // Lets a test check that no temporary or kept-aside file is left next to the profile.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "CorvaneTools.ini" && name != "CorvaneTools.ini.lock") names.push_back(name);
    }
    return names;
  }

  testing::TempDir temp_{"corvane-ini"};
  std::string dir_;
  std::string path_;
};

// Reading a missing file creates nothing, not even a lock: the folder stays empty.
TEST_F(IniProfileTest, MissingFileReadsZeroAndEmptyAndCreatesNothing) {
  auto profile = Loaded();
  EXPECT_EQ(profile->GetInt("TCP/IP", "SaveOriginal"), 0);
  EXPECT_EQ(profile->GetString("LogOn", "Password"), "");
  EXPECT_FALSE(profile->HasKey("TCP/IP", "EnableDHCP"));
  EXPECT_TRUE(profile->KeptAsidePath().empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The expected text shows the write order. An existing key keeps its place, a new section goes
// after the last one, and integers are plain signed decimals.
TEST_F(IniProfileTest, WritesSectionsAndDecimalIntegersAsPlainText) {
  auto profile = Loaded();
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "SaveOriginal", 1));
  ASSERT_TRUE(profile->WriteString("TCP/IP", "IPAddress", "10.1.2.3"));
  ASSERT_TRUE(profile->WriteInt("Startup", "Reconnect", -12));
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "SaveOriginal", 0));  // replaces in place
  EXPECT_EQ(ReadFile(path_), "[TCP/IP]\nSaveOriginal=0\nIPAddress=10.1.2.3\n[Startup]\nReconnect=-12\n");
}

// Each text would be changed by trimming, unquoting or splitting at '=' or ';'. It is checked both
// in memory and by a new object after the first one is gone.
TEST_F(IniProfileTest, TextsComeBackExactlyAfterReloading) {
  const std::vector<std::string> texts = {
      "",      "plain",      " leading blank", "trailing blank ", "\"quoted\"", "\"", "\"half",
      "a=b=c", "semi;colon", "[bracket]",      "caf\xE9 \xFF",    "\ttab\t",    "  ",
  };
  {
    // The inner scope ends the first object before the reload, so the second object sees only what
    // the file holds.
    auto profile = Loaded();
    for (size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(profile->WriteString("LogOn", "Key" + std::to_string(i), texts[i])) << i;
      EXPECT_EQ(profile->GetString("LogOn", "Key" + std::to_string(i)), texts[i]) << i;
    }
  }
  auto reloaded = Loaded();
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(reloaded->GetString("LogOn", "Key" + std::to_string(i)), texts[i]) << "text " << i;
  }
}

TEST_F(IniProfileTest, Latin1TextIsStoredAsUtf8) {
  auto profile = Loaded();
  ASSERT_TRUE(profile->WriteString("LogOn", "UserName", "Jos\xE9"));
  EXPECT_EQ(ReadFile(path_), "[LogOn]\nUserName=Jos\xC3\xA9\n");
}

// Blanks are skipped, then an optional sign, then digits up to the first non-digit. A value
// outside int range gives 0 rather than being clamped, so "2147483648" reads as 0. "0x10" reads as
// 0, not 16.
TEST_F(IniProfileTest, IntegersReadTheLeadingDecimalNumberOrZero) {
  struct Case {
    const char* stored;
    int expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"-3", -3},
      {"+4", 4},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"  7  ", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", 0},
      {"99999999999999999999", 0},
      {"-", 0},
      {"0x10", 0},
  };
  std::string text = "[TCP/IP]\n";
  for (size_t i = 0; i < std::size(cases); ++i) text += "K" + std::to_string(i) + "=" + cases[i].stored + "\n";
  WriteFile(path_, text);
  auto profile = Loaded();
  // Values that read as 0 do not make the file count as damaged.
  ASSERT_TRUE(profile->KeptAsidePath().empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(profile->GetInt("TCP/IP", "K" + std::to_string(i)), cases[i].expected) << '"' << cases[i].stored << '"';
  }
}

// Section and key match regardless of letter case, and a write keeps the spelling already in the
// file.
TEST_F(IniProfileTest, NamesIgnoreLetterCase) {
  WriteFile(path_, "[tcp/ip]\nsaveoriginal=1\n");
  auto profile = Loaded();
  EXPECT_EQ(profile->GetInt("TCP/IP", "SaveOriginal"), 1);
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "SAVEORIGINAL", 0));
  EXPECT_EQ(ReadFile(path_), "[tcp/ip]\nsaveoriginal=0\n");
}

TEST_F(IniProfileTest, KeepsCommentsAndOtherSectionsOfAHandEditedFile) {
  WriteFile(path_, "; written by hand\r\n[Other]\r\nx = 1\r\n\r\n[TCP/IP]\r\n# note\r\nIPAddress = \"10.0.0.1\"\r\n");
  auto profile = Loaded();
  ASSERT_TRUE(profile->KeptAsidePath().empty());
  EXPECT_EQ(profile->GetString("TCP/IP", "IPAddress"), "10.0.0.1");
  EXPECT_EQ(profile->GetString("Other", "x"), "1");
  ASSERT_TRUE(profile->WriteInt("Other", "y", 2));
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "PrivateNetwork", 1));
  EXPECT_EQ(ReadFile(path_),
            "; written by hand\n[Other]\nx=1\ny=2\n\n[TCP/IP]\n# note\nIPAddress=10.0.0.1\nPrivateNetwork=1\n");
}

TEST_F(IniProfileTest, FileIsOwnerOnlyWhateverTheUmaskAndNoTemporaryFileStays) {
  // The umask is restored before any ASSERT can return early, so later tests never run with umask
  // 0. The file must still be 0600.
  const mode_t previous = ::umask(0);
  auto profile = Loaded();
  const bool written = profile->WriteString("LogOn", "Password", "secret");
  ::umask(previous);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A lock file is allowed, but no other file is.
  EXPECT_TRUE(OtherFiles().empty());
}

// Both objects loaded an empty profile before either one wrote. Keeping both keys means the second
// write merged with the file on disk instead of saving its own stale copy.
TEST_F(IniProfileTest, WritesOfTwoProgramsAreBothKept) {
  auto first = Loaded();
  auto second = Loaded();
  ASSERT_TRUE(first->WriteInt("TCP/IP", "SaveOriginal", 1));
  ASSERT_TRUE(second->WriteInt("Startup", "Reconnect", 1));
  auto reloaded = Loaded();
  EXPECT_EQ(reloaded->GetInt("TCP/IP", "SaveOriginal"), 1);
  EXPECT_EQ(reloaded->GetInt("Startup", "Reconnect"), 1);
}

// Line breaks or NUL in a value, ']' in a section name, '=' in a key, or an empty name are all
// refused. A refused write leaves both memory and the file unchanged.
TEST_F(IniProfileTest, RefusesWhatOneLineCannotHold) {
  auto profile = Loaded();
  ASSERT_TRUE(profile->WriteString("LogOn", "Password", "old"));
  const std::string before = ReadFile(path_);
  EXPECT_FALSE(profile->WriteString("LogOn", "Password", "two\nlines"));
  EXPECT_FALSE(profile->WriteString("LogOn", "Password", "cr\r"));
  EXPECT_FALSE(profile->WriteString("LogOn", "Password", std::string("nul\0x", 5)));
  EXPECT_FALSE(profile->WriteInt("Log]On", "Key", 1));
  EXPECT_FALSE(profile->WriteInt("LogOn", "Ke=y", 1));
  EXPECT_FALSE(profile->WriteInt("LogOn", "", 1));
  EXPECT_FALSE(profile->WriteInt("", "Key", 1));
  EXPECT_EQ(profile->GetString("LogOn", "Password"), "old");
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(IniProfileTest, AFailedWriteKeepsTheValuesRead) {
  // The folder does not exist, so the write fails, and the value is not kept in memory either.
  IniProfile profile(dir_ + "/missing-folder/CorvaneTools.ini");
  profile.Load();
  EXPECT_FALSE(profile.WriteInt("TCP/IP", "SaveOriginal", 1));
  EXPECT_EQ(profile.GetInt("TCP/IP", "SaveOriginal"), 0);
  EXPECT_FALSE(profile.HasKey("TCP/IP", "SaveOriginal"));
}

// A damaged file gives an empty profile; the file is moved aside whole.
struct DamagedFile {
  // Used as the test-name suffix.
  const char* name;
  // Held as std::string so that embedded NULs count in the length.
  std::string bytes;
};

class IniProfileDamagedTest : public IniProfileTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(IniProfileDamagedTest, IsKeptAsideAndTheProfileStartsEmpty) {
  const std::string& bytes = GetParam().bytes;
  WriteFile(path_, bytes);
  auto profile = Loaded();
  // The whole file is moved, so the old path is gone and the kept-aside copy has identical bytes.
  ASSERT_FALSE(profile->KeptAsidePath().empty());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(ReadFile(profile->KeptAsidePath()), bytes);
  EXPECT_EQ(profile->GetInt("TCP/IP", "PrivateNetwork"), 0);
  EXPECT_EQ(profile->GetString("Startup", "IP"), "");

  // The next write starts a clean file.
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "Restore", 0));
  EXPECT_EQ(ReadFile(path_), "[TCP/IP]\nRestore=0\n");
}

// A read-only look at the same files moves nothing and makes nothing.
TEST_P(IniProfileDamagedTest, AReadOnlyLookLeavesItWhereItIs) {
  const std::string& bytes = GetParam().bytes;
  WriteFile(path_, bytes);
  IniProfile profile(path_);
  // No lock file, no kept-aside copy, and the original bytes untouched, while the values still
  // read as empty.
  profile.LoadReadOnly();
  EXPECT_TRUE(profile.KeptAsidePath().empty());
  EXPECT_EQ(ReadFile(path_), bytes);
  EXPECT_TRUE(OtherFiles().empty());
  EXPECT_FALSE(fs::exists(path_ + ".lock"));
  EXPECT_EQ(profile.GetInt("TCP/IP", "PrivateNetwork"), 0);
}

// TornWriteNuls is 28 bytes: 9 for "[TCP/IP]\n", 16 for "PrivateNetwork=1", then 3 NULs.
// ControlByte is split into two literals so that the hex escape stops at \x01 and does not take in
// the 'b'. FarTooBig is 2 << 20 = 2097152 comment bytes of valid syntax, so only its size can make
// it damaged.
INSTANTIATE_TEST_SUITE_P(Files, IniProfileDamagedTest,
                         ::testing::Values(DamagedFile{"TornWriteNuls",
                                                       std::string("[TCP/IP]\nPrivateNetwork=1\0\0\0", 28)},
                                           DamagedFile{"NotUtf8", "[TCP/IP]\nIPAddress=\xE9\xFF\n"},
                                           DamagedFile{"LineWithoutEquals", "[TCP/IP]\nPrivateNetwork\n"},
                                           DamagedFile{"KeyBeforeAnySection", "PrivateNetwork=1\n[TCP/IP]\n"},
                                           DamagedFile{"UnclosedSection", "[TCP/IP\nPrivateNetwork=1\n"},
                                           DamagedFile{"ControlByte",
                                                       "[TCP/IP]\nIPAddress=a\x01"
                                                       "b\n"},
                                           DamagedFile{"FarTooBig", "[TCP/IP]\n" + std::string(2 << 20, ';')}),
                         [](const ::testing::TestParamInfo<DamagedFile>& row) { return std::string(row.param.name); });

// Damage is also found at write time. The garbage is kept aside, and the earlier SaveOriginal is
// not carried into the new file.
TEST_F(IniProfileTest, AFileDamagedAfterLoadingIsKeptAsideByTheNextWrite) {
  auto profile = Loaded();
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "SaveOriginal", 1));
  WriteFile(path_, "garbage\n");
  ASSERT_TRUE(profile->WriteInt("TCP/IP", "PrivateNetwork", 1));
  ASSERT_FALSE(profile->KeptAsidePath().empty());
  EXPECT_EQ(ReadFile(profile->KeptAsidePath()), "garbage\n");
  EXPECT_EQ(ReadFile(path_), "[TCP/IP]\nPrivateNetwork=1\n");
}

TEST_F(IniProfileTest, TheApplicationProfileLiesInTheConfigFolder) {
  std::string path;
  {
    // The variable is restored when the block ends, so only `ApplicationProfilePath` sees the test
    // folder.
    testing::ScopedEnv configHome("XDG_CONFIG_HOME", dir_);
    path = ApplicationProfilePath();
  }
  EXPECT_EQ(path, dir_ + "/corvanetools/CorvaneTools.ini");
}

}  // namespace
}  // namespace corvane
