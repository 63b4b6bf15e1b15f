// What the two stores (the registry file and the INI profile) share through
// their file layer, tested on both: whatever is planted in the config folder
// beside the file (a link at the temporary or lock name, a link or a pipe at
// the file's own name), no other file is written, created or taken over, and
// nothing hangs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/IniProfile.h"
#include "platform/RegistryStore.h"
#include "tests/support/ChildWithin.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;
using testing::RunInChildWithin;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// One of the two stores, reduced to what these tests do with it.
struct StoreKind {
  const char* name;
  const char* fileName;
  // A file of this kind that loads without complaint, with a key "Secret".
  const char* soundFile;
  // Loads the file and makes one change; true when the store says it saved.
  std::function<bool(const std::string& path)> loadAndWrite;
  // Loads the file; true when "Secret" was read.
  std::function<bool(const std::string& path)> loadSeesSecret;
};

void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

const StoreKind kRegistry{"Registry", "HKEY_LOCAL_MACHINE.reg",
                          "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"Secret\"=\"1\"\n\n",
                          [](const std::string& path) {
                            RegistryStore store(path);
                            store.Load();
                            return store.CreateKey("Software\\Tessaly\\Corvane\\IP\\127.0.0.1") == RegResult::Success;
                          },
                          [](const std::string& path) {
                            RegistryStore store(path);
                            store.Load();
                            return store.QueryValue("Other", "Secret", nullptr, nullptr) == RegResult::Success;
                          }};

const StoreKind kProfile{"Profile", "CorvaneTools.ini", "[Other]\nSecret=1\n",
                         [](const std::string& path) {
                           IniProfile profile(path);
                           profile.Load();
                           return profile.WriteInt("Startup", "Reconnect", 1);
                         },
                         [](const std::string& path) {
                           IniProfile profile(path);
                           profile.Load();
                           return profile.HasKey("Other", "Secret");
                         }};

class StoreFileTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    ASSERT_EQ(mkdir((dir_ + "/config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0700), 0);
    path_ = dir_ + "/config/" + GetParam().fileName;
    victim_ = dir_ + "/elsewhere/victim";
  }
  corvane::testing::TempDir temp_{"corvane-storefile"};
  std::string dir_, path_, victim_;
};

TEST_P(StoreFileTest, LinkAtTheTemporaryNameOfThisProcessIsNotWrittenThrough) {
  // The name a save of this process would have used for its temporary file.
  const std::string planted = path_ + ".tmp-" + std::to_string(getpid());
  WriteText(victim_, "someone else's file\n");
  ASSERT_EQ(symlink(victim_.c_str(), planted.c_str()), 0);

  EXPECT_TRUE(GetParam().loadAndWrite(path_));
  EXPECT_EQ(ReadText(victim_), "someone else's file\n");
  EXPECT_TRUE(IsRegularFile(path_)) << "the settings file became a link or is missing";
  EXPECT_TRUE(IsLink(planted)) << "the planted link was used or moved";
}

TEST_P(StoreFileTest, LinkAtTheLockNameIsRefusedAndCreatesNothing) {
  const std::string planted = path_ + ".lock";
  ASSERT_EQ(symlink(victim_.c_str(), planted.c_str()), 0);

  EXPECT_FALSE(GetParam().loadAndWrite(path_));
  EXPECT_FALSE(Exists(victim_)) << "a file was created through the link";
  EXPECT_FALSE(Exists(path_));
  EXPECT_TRUE(IsLink(planted));
}

TEST_P(StoreFileTest, LinkAtTheFileNameIsReadButNeverReplaced) {
  WriteText(victim_, GetParam().soundFile);
  ASSERT_EQ(symlink(victim_.c_str(), path_.c_str()), 0);

  // Reading through it is harmless (a person may keep the file elsewhere);
  // a save would take the other file's contents over into ours.
  EXPECT_TRUE(GetParam().loadSeesSecret(path_));
  EXPECT_FALSE(GetParam().loadAndWrite(path_));
  EXPECT_TRUE(IsLink(path_));
  EXPECT_EQ(ReadText(victim_), GetParam().soundFile);
}

TEST_P(StoreFileTest, PipeAtTheFileNameNeitherHangsNorIsWrittenOver) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  const ChildEnd end =
      RunInChildWithin([&] { return GetParam().loadAndWrite(path_) ? 1 : 0; }, std::chrono::seconds(20));
  ASSERT_TRUE(end.finished) << "loading a pipe at the file name hung";
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0) << "the store wrote over the pipe";
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFileTest, ::testing::Values(kRegistry, kProfile),
                         [](const ::testing::TestParamInfo<StoreKind>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvane
