// Reading the package list: text mode as on the PC the CD was made for,
// 31 characters at a time, one line feed removed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "firmware/PackageList.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/FifoGuard.h"

namespace corvane {
namespace {

using testing::FirmwareFolder;
using testing::WriteBytes;

// Writes the bytes to a fresh list file in a temporary folder, opens it and collects every entry
// ReadEntry yields until it returns false; if Open fails, the single entry "<cannot open>" makes
// any expected list mismatch.
std::vector<std::string> EntriesOf(const std::string& bytes, bool* failed = nullptr) {
  FirmwareFolder folder;
  const std::string path = folder.File("corvane.cvi");
  WriteBytes(path, bytes);
  PackageList list;
  std::vector<std::string> entries;
  if (!list.Open(path)) {
    entries.push_back("<cannot open>");
    return entries;
  }
  std::string entry;
  while (list.ReadEntry(&entry)) entries.push_back(entry);
  // Failed is read only after the loop has stopped, and only when the open worked, so it tells
  // whether the reading ended on an error rather than at the end of the text.
  if (failed) *failed = list.Failed();
  return entries;
}

using Entries = std::vector<std::string>;

struct ListCase {
  const char* label;
  std::string bytes;
  Entries entries;
};

TEST(PackageList, Entries) {
  const std::string thirty(30, 'a');
  // Thirty characters plus their line feed come out as one entry. Thirty-one fill a whole read, so
  // the line feed that follows is read alone as an empty entry: "bbb…b\nx\n" gives thirtyOne, ""
  // and "x".
  const std::string thirtyOne(31, 'b');
  const ListCase cases[] = {
      {"line feeds", "ostragon.exe\nkestrel.bin\n", {"ostragon.exe", "kestrel.bin"}},
      {"last line without line feed", "ostragon.exe\nkestrel.bin", {"ostragon.exe", "kestrel.bin"}},
      {"CR LF as on the CD", "ostragon.exe\r\nkestrel.bin\r\n", {"ostragon.exe", "kestrel.bin"}},
      {"CR LF, last line without", "ostragon.exe\r\nkestrel.bin", {"ostragon.exe", "kestrel.bin"}},
      {"a lone CR stays", "a\rb\n", {"a\rb"}},
      {"CR at the very end stays", "a\r", {"a\r"}},
      {"empty list", "", {}},
      {"blank lines are entries", "a\n\nb\n", {"a", "", "b"}},
      {"only a line feed", "\n", {""}},
      {"no trimming", " a.bin \t\n", {" a.bin \t"}},
      {"30 characters fit", thirty + "\nx\n", {thirty, "x"}},
      {"31 characters leave the line feed", thirtyOne + "\nx\n", {thirtyOne, "", "x"}},
      {"31 characters with CR LF", thirtyOne + "\r\nx", {thirtyOne, "", "x"}},
      {"a long line is cut into entries", std::string(40, 'c') + "\n", {std::string(31, 'c'), std::string(9, 'c')}},
      {"70 characters", std::string(70, 'd'), {std::string(31, 'd'), std::string(31, 'd'), std::string(8, 'd')}},
      {"Ctrl-Z ends the text",
       "a\n\x1A"
       "b\n",
       {"a"}},
      {"Ctrl-Z inside a line",
       "ab\x1A"
       "cd\n",
       {"ab"}},
      {"zero byte ends the entry", std::string("ab\0cd\nx\n", 8), {"ab", "x"}},
      {"sub folders", "sub\\a.bin\nsub/b.bin\n", {"sub\\a.bin", "sub/b.bin"}},
  };
  for (const ListCase& c : cases) {
    // Starts true, so a case passes only when EntriesOf actually wrote false; a failed open leaves
    // it true.
    bool failed = true;
    EXPECT_EQ(EntriesOf(c.bytes, &failed), c.entries) << c.label;
    EXPECT_FALSE(failed) << c.label;
  }
}

TEST(PackageList, MissingOrFolderCannotBeOpened) {
  FirmwareFolder folder;
  PackageList list;
  EXPECT_FALSE(list.Open(folder.File("corvane.cvi")));
  EXPECT_FALSE(list.Open(""));
  // A folder bearing the list's name exists, yet Open must still refuse it.
  ASSERT_EQ(mkdir(folder.File("dir.cvi").c_str(), 0755), 0);
  EXPECT_FALSE(list.Open(folder.File("dir.cvi")));
  // After failed opens, ReadEntry returns false and empties the string, so a caller never keeps
  // stale text like "old".
  std::string entry = "old";
  EXPECT_FALSE(list.ReadEntry(&entry));
  EXPECT_EQ(entry, "");
}

TEST(PackageList, OnlyARegularFileIsOpenedAndNothingWaits) {
  FirmwareFolder folder;
  ASSERT_EQ(mkfifo(folder.File("fifo.cvi").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.File("dir.cvi").c_str(), 0755), 0);
  WriteBytes(folder.File("list.cvi"), "a.bin\n");
  const struct {
    std::string path;
    bool opened;
    OpenStatus status;
  } cases[] = {
      {folder.File("list.cvi"), true, OpenStatus::kOpened}, {folder.File("none.cvi"), false, OpenStatus::kMissing},
      {folder.File("dir.cvi"), false, OpenStatus::kFolder}, {folder.File("fifo.cvi"), false, OpenStatus::kNotRegular},
      {"/dev/zero", false, OpenStatus::kNotRegular},
  };
  for (const auto& c : cases) {
    PackageList list;
    // Starts as the opposite of the expected result, so the check fails if Open never ran inside
    // the guard.
    bool opened = !c.opened;
    // Open must return by itself even for the FIFO, which has no writer, and for /dev/zero, which
    // never ends; each is refused as not a regular file rather than read.
    EXPECT_TRUE(testing::FinishesOnItsOwn([&] { opened = list.Open(c.path); }, {folder.File("fifo.cvi")})) << c.path;
    EXPECT_EQ(opened, c.opened) << c.path;
    EXPECT_EQ(list.LastOpenStatus(), c.status) << c.path;
  }
}

TEST(PackageList, LongListReadsToTheEnd) {
  std::string bytes;
  Entries expected;
  // Each name such as "file4999.bin" is under 31 characters, so every CR LF line yields exactly
  // one entry, and all 5000 must come back in order.
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    bytes += name + "\r\n";
    expected.push_back(name);
  }
  EXPECT_EQ(EntriesOf(bytes), expected);
}

}  // namespace
}  // namespace corvane
