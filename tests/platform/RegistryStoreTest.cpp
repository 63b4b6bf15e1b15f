/*
 * Tests RegistryStore, which keeps one registry hive as a text file laid out like a registry
 * export, and the ConfigFolder and MachineHivePath helpers that decide where that file lives. Each
 * test builds a store on a path inside a private temporary folder and calls Load before any query
 * or change. It then checks the answers from memory and the exact bytes left on disk. The
 * fixture's LoadExpectingDamage holds the rule for unreadable files: a read-only load moves
 * nothing, while a normal load moves the whole file to a time-stamped name and starts empty.
 * Further tests cover name case, caller buffers, size and depth limits, two writing processes,
 * failed writes with their error numbers, and the ownership and mode checks on the config folder.
 */
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/ChildWithin.h"
#include "tests/support/Folders.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

using testing::ChildEnd;
using testing::FilesIn;
using testing::RunInChildWithin;
using testing::ScopedEnv;
using testing::TempDir;

// Key path without the hive root; the file adds HKEY_LOCAL_MACHINE in front of every section name,
// as FileReadsLikeARegistryExport expects.
const char kIpKey[] = "Software\\Tessaly\\Corvane\\IP";

// Binary mode keeps CR, NUL and non-ASCII bytes exactly as stored. A file that cannot be opened
// yields no characters, so the result is an empty string rather than an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates any earlier content, so the file holds exactly the given bytes, embedded NULs
// included.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// True for any entry stat reaches, folders included; stat follows links, so a link to nothing
// counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Copies the characters without adding a terminator. A plain literal passed here stops at its
// first NUL, so cases that need embedded NULs build a std::string with an explicit length.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A private folder for each test, also set as the config home, so that no
// test ever reaches the real one.
class RegistryStoreTest : public ::testing::Test {
 protected:
  // ASSERT stops the test if the private folder could not be made, so no test falls back to some
  // other location.
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    dir_ = temp_.Path();
    path_ = dir_ + "/HKEY_LOCAL_MACHINE.reg";
  }

  // Loads a file of the given bytes and checks the rule for damage: either
  // it loads and stays where it is, or it is moved aside whole.
  void LoadExpectingDamage(const std::string& bytes) {
    // The same bytes are looked at twice: once read-only, then by a normal load that may move
    // them.
    WriteText(path_, bytes);
    {
      // A read-only look first: it moves nothing.
      RegistryStore look(path_);
      // Even for damaged content, the read-only load must report no aside path, leave the file's
      // bytes untouched and show an empty hive.
      look.LoadReadOnly();
      EXPECT_TRUE(look.KeptAsidePath().empty());
      EXPECT_EQ(ReadText(path_), bytes);
      EXPECT_TRUE(look.Subkeys("").empty());
    }
    // A normal Load on damaged bytes must give a non-empty KeptAsidePath, leave nothing at the old
    // name, keep the bytes whole in the new file and start empty.
    RegistryStore store(path_);
    store.Load();
    const std::string aside = store.KeptAsidePath();
    ASSERT_FALSE(aside.empty()) << "not seen as damaged: " << bytes;
    EXPECT_FALSE(Exists(path_));
    EXPECT_EQ(ReadText(aside), bytes);
    EXPECT_TRUE(store.Subkeys("").empty());
    // "<file>.damaged-YYYYMMDD-HHMMSS"
    const std::string prefix = path_ + ".damaged-";
    // The aside name must start with the hive path followed by ".damaged-".
    ASSERT_EQ(aside.compare(0, prefix.size(), prefix), 0) << aside;
    // substr takes up to 15 characters, so a name cut short fails the size check on the next line
    // instead of reading past its end.
    const std::string stamp = aside.substr(prefix.size(), 15);
    ASSERT_EQ(stamp.size(), 15u) << aside;
    // Expected shape: eight digits, a dash at index 8, then six digits.
    for (size_t i = 0; i < stamp.size(); ++i) {
      if (i == 8) {
        EXPECT_EQ(stamp[i], '-') << aside;
      } else {
        EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << aside;
      }
    }
    // Removed so that a later call in the same test, such as the loop over damaged cases, starts
    // without an earlier aside file.
    remove(aside.c_str());
  }

  // Declared before configHome_ because members are initialised in declaration order, so
  // temp_.Path() is ready when the environment variable is set to it.
  TempDir temp_{"corvane-registry"};
  // Points XDG_CONFIG_HOME into the private folder, so ConfigFolder resolves inside it, as
  // ConfigFolderFollowsXdgConfigHome checks.
  ScopedEnv configHome_{"XDG_CONFIG_HOME", temp_.Path()};
  ScopedEnv home_{"HOME"};
  // dir_ is the private folder; path_ is the hive file inside it, which no test creates until it
  // writes.
  std::string dir_, path_;
};

TEST_F(RegistryStoreTest, MissingFileIsAnEmptyHiveAndNothingIsCreated) {
  RegistryStore store(path_);
  store.Load();
  EXPECT_FALSE(store.KeyExists(kIpKey));
  EXPECT_TRUE(store.Subkeys("").empty());
  EXPECT_TRUE(store.KeptAsidePath().empty());
  char name[100];
  // An absent key gives NotFound, not NoMoreItems, so callers can tell a missing key from an empty
  // one.
  EXPECT_EQ(store.EnumSubkey(kIpKey, 0, name, sizeof name), RegResult::NotFound);
  // Neither Load nor queries may create the hive file or anything else in the folder.
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(RegistryStoreTest, CreatedKeysAndParentsSurviveAReload) {
  {
    RegistryStore store(path_);
    store.Load();
    // Creating a deep key also creates every missing parent, and each creating call writes the
    // file at once.
    ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"), RegResult::Success);
    EXPECT_TRUE(store.KeyExists(kIpKey));
    EXPECT_TRUE(store.KeyExists("Software\\Tessaly"));
    // Creating a key that already exists is not an error.
    ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"), RegResult::Success);  // exists already
  }
  RegistryStore again(path_);
  again.Load();
  EXPECT_TRUE(again.KeyExists(std::string(kIpKey) + "\\127.0.0.1"));
  EXPECT_EQ(again.Subkeys(kIpKey), std::vector<std::string>{"127.0.0.1"});
  // Lookups ignore case in every part of the path.
  EXPECT_TRUE(again.KeyExists("software\\TESSALY\\corvane\\ip"));
  EXPECT_FALSE(again.KeyExists("Software\\Tessaly\\Corvane\\IP\\127.0.0.2"));
}

// Checks the exact export text that changes write, so the file stays readable by other registry
// tools.
TEST_F(RegistryStoreTest, FileReadsLikeARegistryExport) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"), RegResult::Success);
  const std::string tcpip = "SYSTEM\\CurrentControlSet\\Services\\El90x1\\Parameters\\Tcpip";
  ASSERT_EQ(store.SetDword(tcpip, "EnableDHCP", 0), RegResult::Success);
  ASSERT_EQ(store.SetValue(tcpip, "IPAddress", RegType::MultiString, Bytes(std::string("127.0.0.9\0\0", 11))),
            RegResult::Success);
  ASSERT_EQ(store.SetString("Zone", "Display", "(GMT-05:00) Eastern Time (US & Canada)"), RegResult::Success);

  // Layout: the header, a blank line, then one section per key in sorted order, each with its
  // values and a blank line. Parents get their own sections even with no values. "Software" sorts
  // before "SYSTEM" only without case: compared as lowercase, 'o' comes before 'y', while byte
  // order would put 'Y' (0x59) before 'o' (0x6F).
  const std::string expected =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaly]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Corvane]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Corvane\\IP]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Corvane\\IP\\127.0.0.1]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\El90x1]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\El90x1\\Parameters]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\El90x1\\Parameters\\Tcpip]\n"
      "\"EnableDHCP\"=dword:00000000\n"
      "\"IPAddress\"=hex(7):31,32,37,2e,30,2e,30,2e,39,00,00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Zone]\n"
      "\"Display\"=\"(GMT-05:00) Eastern Time (US & Canada)\"\n"
      "\n";
  EXPECT_EQ(ReadText(path_), expected);
}

// Keys that differ only in case are one key, which keeps the spelling it was first created with;
// siblings sort without regard to case.
TEST_F(RegistryStoreTest, NamesIgnoreCaseKeepTheirFirstSpellingAndSortStably) {
  RegistryStore store(path_);
  store.Load();
  // "Software\\ZETA" lands on the existing "Zeta", so four names remain out of five creations.
  for (const char* key : {"Software\\Zeta", "SOFTWARE\\alpha", "software\\Beta", "Software\\ZETA", "Software\\_x"}) {
    ASSERT_EQ(store.CreateKey(key), RegResult::Success) << key;
  }
  // "_x" comes first because the order compares lowercase forms: '_' is 0x5F and 'a' is 0x61.
  // Upper-case forms would put '_' after every letter.
  const std::vector<std::string> expected = {"_x", "alpha", "Beta", "Zeta"};
  EXPECT_EQ(store.Subkeys("Software"), expected);
  EXPECT_EQ(store.Subkeys(""), std::vector<std::string>{"Software"});

  ASSERT_EQ(store.SetDword("Software\\Zeta", "EnableDHCP", 1), RegResult::Success);
  ASSERT_EQ(store.SetDword("software\\zeta", "ENABLEDHCP", 2), RegResult::Success);
  RegistryStore again(path_);
  again.Load();
  EXPECT_EQ(again.Subkeys("software"), expected);
  RegType type;
  std::vector<uint8_t> data;
  ASSERT_EQ(again.QueryValue("SOFTWARE\\ZETA", "enabledhcp", &type, &data), RegResult::Success);
  EXPECT_EQ(type, RegType::Dword);
  // A dword is stored little-endian: 2 gives the bytes 2, 0, 0, 0.
  EXPECT_EQ(data, (std::vector<uint8_t>{2, 0, 0, 0}));
  const std::string text = ReadText(path_);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Zeta]\n\"EnableDHCP\"=dword:00000002\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("ENABLEDHCP"), std::string::npos);
}

// EnumSubkey copies a name only when the name and its NUL fit in the given size; otherwise it must
// not write to the buffer at all.
TEST_F(RegistryStoreTest, EnumSubkeyNeverOverrunsTheCallersBuffer) {
  RegistryStore store(path_);
  store.Load();
  const std::string fits(99, 'a');  // 99 characters and the NUL: exactly 100 bytes
  const std::string tooLong(100, 'b');
  // Three subkeys: one that fits exactly, one a byte too long, and a short one.
  ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\" + fits), RegResult::Success);
  ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\" + tooLong), RegResult::Success);
  ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"), RegResult::Success);

  // Eight spare bytes past the 100 passed as the size; any write beyond the limit shows up as a
  // changed '#'.
  struct Guarded {
    char bytes[100 + 8];
  } buffer;
  auto fill = [&] { std::memset(buffer.bytes, '#', sizeof buffer.bytes); };

  // Sorted: "127.0.0.1", "aaa…", "bbb…".
  fill();
  ASSERT_EQ(store.EnumSubkey(kIpKey, 0, buffer.bytes, 100), RegResult::Success);
  EXPECT_STREQ(buffer.bytes, "127.0.0.1");

  fill();
  ASSERT_EQ(store.EnumSubkey(kIpKey, 1, buffer.bytes, 100), RegResult::Success);
  EXPECT_EQ(std::string(buffer.bytes), fits);
  // Exactly 100 bytes were used, 99 letters and the NUL, and the guard bytes stay untouched.
  for (size_t i = 100; i < sizeof buffer.bytes; ++i) EXPECT_EQ(buffer.bytes[i], '#');

  fill();
  // The 100-letter name needs 101 bytes; MoreData must leave the buffer unchanged, with not even a
  // cut-down copy written.
  EXPECT_EQ(store.EnumSubkey(kIpKey, 2, buffer.bytes, 100), RegResult::MoreData);
  for (char c : buffer.bytes) ASSERT_EQ(c, '#') << "buffer touched on MoreData";

  EXPECT_EQ(store.EnumSubkey(kIpKey, 0, buffer.bytes, 9), RegResult::MoreData);  // "127.0.0.1" needs 10
  EXPECT_EQ(store.EnumSubkey(kIpKey, 0, buffer.bytes, 0), RegResult::MoreData);
  // A null buffer is answered as too small, not dereferenced.
  EXPECT_EQ(store.EnumSubkey(kIpKey, 0, nullptr, 100), RegResult::MoreData);
  EXPECT_EQ(store.EnumSubkey(kIpKey, 3, buffer.bytes, 100), RegResult::NoMoreItems);
  // An index past the end, however large, gives NoMoreItems.
  EXPECT_EQ(store.EnumSubkey(kIpKey, 0xFFFFFFFFu, buffer.bytes, 100), RegResult::NoMoreItems);
  EXPECT_EQ(store.EnumSubkey("Software\\Nothing", 0, buffer.bytes, 100), RegResult::NotFound);

  // The way the connection dialog reads the history: skip what does not fit.
  std::vector<std::string> listed;
  char name[100];
  // MoreData entries are skipped and the loop ends only on NoMoreItems, so a name that does not
  // fit never stops the listing.
  for (uint32_t i = 0;; ++i) {
    const RegResult r = store.EnumSubkey(kIpKey, i, name, sizeof name);
    if (r == RegResult::NoMoreItems) break;
    if (r == RegResult::Success) listed.push_back(name);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.1", fits}));
}

// One value written through SetValue and the line the test expects for it in the saved file.
struct ValueCase {
  const char* label;
  RegType type;
  std::vector<uint8_t> data;
  const char* line;  // how the value stands in the file
};

// The cases pin down how each value is written. A string ending in one NUL, with only allowed
// characters, is quoted without that NUL, and only backslash and quote are escaped. Latin-1 bytes
// appear as UTF-8. A string with no final NUL, with a newline, or with no bytes falls back to
// hex(1). A dword of exactly four bytes is written as dword:, any other length as hex(4). Type 3
// uses plain hex:, an unknown type puts its number in lowercase hex, and the empty name is written
// as @.
TEST_F(RegistryStoreTest, ValuesComeBackByteForByte) {
  const ValueCase cases[] = {
      {"Display", RegType::String, Bytes(std::string("(GMT-05:00) Eastern Time (US & Canada)\0", 39)),
       "\"Display\"=\"(GMT-05:00) Eastern Time (US & Canada)\""},
      {"Escapes", RegType::String, Bytes(std::string("C:\\dir \"x\"\0", 11)), "\"Escapes\"=\"C:\\\\dir \\\"x\\\"\""},
      {"Latin1", RegType::String, Bytes(std::string("Z\xFCrich \xB0\xFF\0", 10)),
       "\"Latin1\"=\"Z\xC3\xBCrich \xC2\xB0\xC3\xBF\""},
      {"Empty", RegType::String, {0}, "\"Empty\"=\"\""},
      {"NoNul", RegType::String, Bytes("abc"), "\"NoNul\"=hex(1):61,62,63"},
      {"Newline", RegType::String, Bytes(std::string("a\nb\0", 4)), "\"Newline\"=hex(1):61,0a,62,00"},
      {"Nothing", RegType::String, {}, "\"Nothing\"=hex(1):"},
      {"Zero", RegType::Dword, {0, 0, 0, 0}, "\"Zero\"=dword:00000000"},
      {"Big", RegType::Dword, {0xEF, 0xBE, 0xAD, 0xDE}, "\"Big\"=dword:deadbeef"},
      {"Short", RegType::Dword, {1, 2, 3}, "\"Short\"=hex(4):01,02,03"},
      {"IPAddress", RegType::MultiString, Bytes(std::string("192.168.1.2\0\0", 13)),
       "\"IPAddress\"=hex(7):31,39,32,2e,31,36,38,2e,31,2e,32,00,00"},
      {"SubnetMask", RegType::MultiString, Bytes(std::string("255.255.255.0\0\0", 15)),
       "\"SubnetMask\"=hex(7):32,35,35,2e,32,35,35,2e,32,35,35,2e,30,00,00"},
      {"Binary", static_cast<RegType>(3), {0x00, 0xFF, 0x10}, "\"Binary\"=hex:00,ff,10"},
      {"Odd", static_cast<RegType>(0xABCDEF12u), {0x7F}, "\"Odd\"=hex(abcdef12):7f"},
      {"Quote\"And\\Slash", RegType::Dword, {1, 0, 0, 0}, "\"Quote\\\"And\\\\Slash\"=dword:00000001"},
      {"", RegType::String, Bytes(std::string("default\0", 8)), "@=\"default\""},
  };
  {
    RegistryStore store(path_);
    store.Load();
    // Every value goes into one key, so all lines end up in a single section.
    for (const ValueCase& c : cases) ASSERT_EQ(store.SetValue("Values", c.label, c.type, c.data), RegResult::Success);
  }
  const std::string text = ReadText(path_);
  RegistryStore again(path_);
  again.Load();
  ASSERT_TRUE(again.KeptAsidePath().empty());
  for (const ValueCase& c : cases) {
    RegType type{};
    std::vector<uint8_t> data;
    // The key is named in another case on purpose, and each value must come back with the same
    // type and bytes.
    ASSERT_EQ(again.QueryValue("values", c.label, &type, &data), RegResult::Success) << c.label;
    EXPECT_EQ(type, c.type) << c.label;
    EXPECT_EQ(data, c.data) << c.label;
    // The line is searched with a newline on both sides, so a longer line that merely starts the
    // same way cannot pass.
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\nin:\n" << text;
  }
}

// Both a missing key and a missing value give NotFound, and the output arguments keep their
// earlier contents.
TEST_F(RegistryStoreTest, QueryValueReportsWhatIsMissing) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.SetString("Zone", "Display", "x"), RegResult::Success);
  RegType type = RegType::Dword;
  std::vector<uint8_t> data = {9};
  EXPECT_EQ(store.QueryValue("NoSuchKey", "Display", &type, &data), RegResult::NotFound);
  EXPECT_EQ(store.QueryValue("Zone", "Std", &type, &data), RegResult::NotFound);
  EXPECT_EQ(type, RegType::Dword);
  EXPECT_EQ(data, std::vector<uint8_t>{9});
  // Null output pointers are allowed when only existence matters.
  EXPECT_EQ(store.QueryValue("Zone", "Display", nullptr, nullptr), RegResult::Success);
  ASSERT_EQ(store.QueryValue("Zone", "Display", &type, &data), RegResult::Success);
  EXPECT_EQ(type, RegType::String);
  // SetString stores the text with its terminating NUL.
  EXPECT_EQ(data, (std::vector<uint8_t>{'x', 0}));
}

TEST_F(RegistryStoreTest, ReadsAFileAPersonEdited) {
  // Byte-order mark, CRLF, comments, blank lines, wrapped hex lists, upper
  // case hex, a short dword, a repeated section and a repeated value.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; history of the units reached\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Corvane\\IP\\127.0.0.7]\r\n"
      "  \r\n"
      "[hkey_local_machine\\Adapter]\r\n"
      "\"IPAddress\"=hex(7):31,32,37,2E,30,\\\r\n"
      "  2e,30,2e,38,00,\\\r\n"
      "  00\r\n"
      "\"EnableDHCP\"=dword:1\t\r\n"
      "@=\"def\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Adapter]\r\n"
      "\"EnableDHCP\"=dword:00000002\r\n"
      "\"Name\"=\"M\xC3\xBCnchen ] [ \\\\\"\r\n";
  // None of these tolerated forms counts as damage: the lowercase root, the dword with a tab after
  // it, the values split across lines with a backslash.
  WriteText(path_, text);
  RegistryStore store(path_);
  store.Load();
  ASSERT_TRUE(store.KeptAsidePath().empty());
  EXPECT_TRUE(store.KeyExists(std::string(kIpKey) + "\\127.0.0.7"));
  RegType type{};
  std::vector<uint8_t> data;
  // The hex list wrapped over three lines joins into one byte run; upper- and lower-case digits
  // both parse.
  ASSERT_EQ(store.QueryValue("Adapter", "IPAddress", &type, &data), RegResult::Success);
  EXPECT_EQ(type, RegType::MultiString);
  EXPECT_EQ(data, Bytes(std::string("127.0.0.8\0\0", 11)));
  // The section repeated under another root spelling merges into the same key, and the later
  // EnableDHCP replaces the earlier one.
  ASSERT_EQ(store.QueryValue("Adapter", "EnableDHCP", &type, &data), RegResult::Success);
  EXPECT_EQ(data, (std::vector<uint8_t>{2, 0, 0, 0}));
  ASSERT_EQ(store.QueryValue("Adapter", "", &type, &data), RegResult::Success);
  EXPECT_EQ(data, Bytes(std::string("def\0", 4)));
  ASSERT_EQ(store.QueryValue("Adapter", "Name", &type, &data), RegResult::Success);
  // Brackets inside quotes end nothing, the doubled backslash becomes one, and the UTF-8 pair in
  // the file becomes a single Latin-1 byte.
  EXPECT_EQ(data, Bytes(std::string("M\xFCnchen ] [ \\\0", 14)));
  // Loading only reads: the byte-order mark, the CRLF endings and the comment all stay on disk.
  EXPECT_EQ(ReadText(path_), text) << "a read must not rewrite the file";
}

TEST_F(RegistryStoreTest, EmptyOrBlankFileIsAnEmptyHive) {
  // An empty file, or one holding only whitespace, is an empty hive even without a header; it is
  // not damage.
  for (const std::string& text : {std::string(), std::string("\n \r\n\t\n")}) {
    WriteText(path_, text);
    RegistryStore store(path_);
    store.Load();
    EXPECT_TRUE(store.KeptAsidePath().empty());
    EXPECT_TRUE(store.Subkeys("").empty());
  }
}

TEST_F(RegistryStoreTest, DamagedFilesAreMovedAsideWhole) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string section = header + "[HKEY_LOCAL_MACHINE\\K]\n";
  // Each case breaks a valid file in one way. Together they show the reader's limits: exact header
  // and version; two hex digits per byte; one to eight digits in a dword; only the backslash and
  // quote escapes; strings in UTF-8 inside the Latin-1 range with no NUL or control character; one
  // hive root per file. An empty name inside a section header is damage here, whereas CreateKey
  // drops empty parts, as EmptyPartsOfAKeyPathAreIgnored shows.
  const std::string cases[] = {
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n",        // other header
      "Windows Registry Editor Version 5.01\n",       // other version
      section + "garbage\n",                          // bad line
      header + "\"a\"=\"x\"\n",                       // value before any section
      section + "\"a\"=\"x\\n\"\n",                   // unknown escape
      section + "\"a\"=\"x\n",                        // unclosed quote
      section + "\"a\"=\"x\" trailing\n",             // text after the value
      section + "\"a\"=hex:zz\n",                     // invalid hex
      section + "\"a\"=hex:123\n",                    // three digits in one byte
      section + "\"a\"=hex:01,\n",                    // trailing comma
      section + "\"a\"=hex(7:00\n",                   // broken type
      section + "\"a\"=hex(123456789):00\n",          // type beyond 32 bits
      section + "\"a\"=hex:01,\\\n",                  // continuation onto nothing
      section + "\"a\"=dword:123456789\n",            // nine digits
      section + "\"a\"=dword:\n",                     // no digits
      section + "\"a\"=dword:0000000g\n",             // not hex
      section + "\"a\"=sz:x\n",                       // unknown form
      section + "\"a\"\n",                            // no '='
      header + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n",      // empty key name
      header + "[HKEY_LOCAL_MACHINE\\a\n",            // unclosed section
      header + "[]\n",                                // no root
      section + "[HKEY_CURRENT_USER\\K]\n",           // two hives in one file
      section + "\"a\"=\"\xFF\"\n",                   // not UTF-8
      section + "\"a\"=\"\xC3\"\n",                   // cut UTF-8 sequence
      section + "\"a\"=\"\xC1\x81\"\n",               // overlong form
      section + "\"a\"=\"\xE2\x82\xAC\"\n",           // beyond Latin-1 (euro sign)
      section + std::string("\"a\"=\"x\0y\"\n", 10),  // NUL byte
      section + "\"a\"=\"x\x01y\"\n",                 // control character
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    LoadExpectingDamage(bytes);
  }
}

// The stamp counts whole seconds, so it cannot by itself keep two aside names apart. The test
// expects separate names, each still holding its own bytes.
TEST_F(RegistryStoreTest, SecondDamagedFileNeverReplacesTheFirst) {
  WriteText(path_, "first damage");
  RegistryStore one(path_);
  one.Load();
  WriteText(path_, "second damage");
  RegistryStore two(path_);
  two.Load();
  ASSERT_FALSE(one.KeptAsidePath().empty());
  ASSERT_FALSE(two.KeptAsidePath().empty());
  EXPECT_NE(one.KeptAsidePath(), two.KeptAsidePath());
  EXPECT_EQ(ReadText(one.KeptAsidePath()), "first damage");
  EXPECT_EQ(ReadText(two.KeptAsidePath()), "second damage");
}

// A change starts from the file as it is now on disk, not from what this store loaded earlier.
TEST_F(RegistryStoreTest, ChangeOverADamagedFileKeepsTheDamagedOneAside) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey("Before"), RegResult::Success);
  WriteText(path_, "scribbled over");
  // The scribbled file is damaged when this change reads it, so it is moved aside, and the change
  // goes into a fresh hive.
  ASSERT_EQ(store.CreateKey("After"), RegResult::Success);
  ASSERT_FALSE(store.KeptAsidePath().empty());
  EXPECT_EQ(ReadText(store.KeptAsidePath()), "scribbled over");
  EXPECT_FALSE(store.KeyExists("Before"));  // the file on disk is what counts
  EXPECT_TRUE(store.KeyExists("After"));
  RegistryStore again(path_);
  again.Load();
  EXPECT_TRUE(again.KeyExists("After"));
}

// Randomised check that no input makes Load lose bytes, and that whatever Load accepted can be
// written and read back.
TEST_F(RegistryStoreTest, AnyBytesLoadWithoutHarm) {
  // Start from a good file and break it in many small ways; every load must
  // either read it and leave it alone, or move it aside whole.
  RegistryStore seed(path_);
  seed.Load();
  // The seed file already holds escapes, a Latin-1 byte, a multi-string and a dword, so the random
  // edits have varied syntax to break.
  ASSERT_EQ(seed.SetString("Zone\\Eastern", "Display", "(GMT-05:00) Eastern \"Time\" \\ caf\xE9"), RegResult::Success);
  ASSERT_EQ(seed.SetValue("Adapter", "IPAddress", RegType::MultiString, Bytes(std::string("1.2.3.4\0\0", 9))),
            RegResult::Success);
  ASSERT_EQ(seed.SetDword("Adapter", "EnableDHCP", 7), RegResult::Success);
  const std::string good = ReadText(path_);

  // Fixed seed, so every run makes the same 300 inputs and a failure can be repeated.
  std::mt19937 random(20240607);
  // Bytes that carry meaning in the file's syntax, plus bytes that start invalid or unfinished
  // UTF-8.
  const char interesting[] = {'\0', '\n', '\r', '\\', '"', '[',    ']',    ',',
                              '=',  ':',  '@',  '(',  ')', '\x80', '\xC3', '\xFF'};
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    // Between one and four edits per round.
    const int edits = 1 + static_cast<int>(random() % 4);
    // Stops once an edit leaves no bytes, since random() % 0 would divide by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      // Replace a byte with a syntax byte, replace it with any byte, erase one to eight bytes
      // (erase stops at the end), or cut the text at that point.
      switch (random() % 4) {
        case 0: bytes[at] = interesting[random() % sizeof interesting]; break;
        case 1: bytes[at] = static_cast<char>(random() & 0xFF); break;
        case 2: bytes.erase(at, 1 + random() % 8); break;
        default: bytes.resize(at); break;
      }
    }
    // Every tenth round replaces everything with up to 511 random bytes.
    if (round % 10 == 0) {  // now and then, pure noise
      bytes.resize(random() % 512);
      for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    }
    WriteText(path_, bytes);
    RegistryStore store(path_);
    store.Load();
    // An accepted file must stay byte for byte; a rejected one must move whole, leaving nothing at
    // the old name.
    if (store.KeptAsidePath().empty()) {
      EXPECT_EQ(ReadText(path_), bytes);
    } else {
      EXPECT_EQ(ReadText(store.KeptAsidePath()), bytes);
      EXPECT_FALSE(Exists(path_));
      remove(store.KeptAsidePath().c_str());
    }
    // Whatever was read can be written and read back the same.
    char name[100];
    // Lists every top-level subkey just to run EnumSubkey over whatever was loaded; the loop body
    // is empty on purpose.
    for (uint32_t i = 0; store.EnumSubkey("", i, name, sizeof name) != RegResult::NoMoreItems; ++i) {
    }
    // A change writes the file; the reread below must accept it and show the same top-level keys.
    ASSERT_EQ(store.CreateKey("Probe"), RegResult::Success);
    RegistryStore reread(path_);
    reread.Load();
    ASSERT_TRUE(reread.KeptAsidePath().empty()) << "wrote a file it cannot read back";
    EXPECT_EQ(reread.Subkeys(""), store.Subkeys(""));
    // Each round starts with no file.
    remove(path_.c_str());
  }
}

// EnumSubkeys with a size must match the index loop that skips names which do not fit, with the
// same names in the same order.
TEST_F(RegistryStoreTest, EnumSubkeysGivesWhatTheIndexLoopGivesInOnePass) {
  RegistryStore store(path_);
  store.Load();
  const std::vector<std::string> names = {
      "127.0.0.1",          "B-Mixed", "a-lower", std::string(98, 'x'), std::string(99, 'y'), std::string(100, 'z'),
      std::string(150, 'w')};
  for (const std::string& name : names)
    ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\" + name), RegResult::Success);

  for (size_t nameSize : {size_t{100}, size_t{101}, size_t{10}, size_t{1}, size_t{0}, size_t{4096}}) {
    SCOPED_TRACE("buffer of " + std::to_string(nameSize));
    std::vector<std::string> byIndex;
    // One byte more than nameSize, so data() points at real storage even when nameSize is 0.
    std::vector<char> buffer(nameSize + 1);
    for (uint32_t i = 0;; ++i) {
      const RegResult r = store.EnumSubkey(kIpKey, i, buffer.data(), nameSize);
      if (r == RegResult::NoMoreItems) break;
      if (r == RegResult::Success) byIndex.emplace_back(buffer.data());
    }
    // Filled beforehand to prove EnumSubkeys replaces the list rather than appending to it.
    std::vector<std::string> once = {"left over from before"};
    EXPECT_EQ(store.EnumSubkeys(kIpKey, nameSize, &once), RegResult::Success);
    EXPECT_EQ(once, byIndex);
    // Every listed name left room for its NUL.
    for (const std::string& name : once) EXPECT_LT(name.size(), nameSize);
  }
  std::vector<std::string> all;
  ASSERT_EQ(store.EnumSubkeys(kIpKey, 100, &all), RegResult::Success);
  EXPECT_EQ(all.size(), 5u);  // the 100- and 150-character names do not fit

  std::vector<std::string> none = {"left over"};
  // NotFound also clears the output list.
  EXPECT_EQ(store.EnumSubkeys("Software\\Nothing", 100, &none), RegResult::NotFound);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(store.CreateKey("Software\\Empty"), RegResult::Success);
  none = {"left over"};
  // An existing key with no children gives Success and an empty list, unlike a missing key.
  EXPECT_EQ(store.EnumSubkeys("Software\\Empty", 100, &none), RegResult::Success);
  EXPECT_TRUE(none.empty());
}

// A valid file of exactly `size` bytes: one key, then a comment as padding.
std::string HiveOfSize(size_t size) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Kept]\n\n;";
  text += std::string(size - text.size() - 1, 'p');
  text += "\n";
  return text;
}

// 4 << 20 is 4,194,304 bytes. A file of exactly this size loads; one byte more is damage.
constexpr size_t kHiveLimit = 4u << 20;

TEST_F(RegistryStoreTest, FileOverTheSizeLimitIsKeptAsideAsDamaged) {
  {
    const std::string atLimit = HiveOfSize(kHiveLimit);
    ASSERT_EQ(atLimit.size(), kHiveLimit);
    WriteText(path_, atLimit);
    RegistryStore store(path_);
    store.Load();
    EXPECT_TRUE(store.KeptAsidePath().empty());
    EXPECT_TRUE(store.KeyExists("Kept"));
  }
  for (size_t size : {kHiveLimit + 1, kHiveLimit + 200000}) {
    SCOPED_TRACE(size);
    LoadExpectingDamage(HiveOfSize(size));
  }
}

TEST_F(RegistryStoreTest, ChangeThatWouldGrowTheFilePastTheLimitIsNotSaved) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"), RegResult::Success);
  const std::string before = ReadText(path_);
  // The new string alone is as large as the limit, so the saved file would go over it. The change
  // fails with IoError and leaves both memory and disk as they were.
  EXPECT_EQ(store.SetString("Big", "Text", std::string(kHiveLimit, 't')), RegResult::IoError);
  EXPECT_FALSE(store.KeyExists("Big"));
  EXPECT_EQ(ReadText(path_), before);
  // Smaller changes still go through, and the file reads back.
  EXPECT_EQ(store.SetString("Big", "Text", std::string(kHiveLimit / 2, 't')), RegResult::Success);
  RegistryStore reread(path_);
  reread.Load();
  EXPECT_TRUE(reread.KeptAsidePath().empty());
  EXPECT_TRUE(reread.KeyExists(std::string(kIpKey) + "\\127.0.0.1"));
  EXPECT_TRUE(reread.KeyExists("Big"));
}

// A path nested deeper than the registry allows is refused, from a file and
// from a caller; a very deep one must not take the program down.
TEST_F(RegistryStoreTest, KeysNestedDeeperThan512AreRefused) {
  // Builds "k0\\k1\\…" with the given number of parts; the names repeat every ten parts, so only
  // the depth matters.
  auto pathOf = [](size_t depth) {
    std::string path;
    for (size_t i = 0; i < depth; ++i) path += (i ? "\\k" : "k") + std::to_string(i % 10);
    return path;
  };
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  {
    // 512 levels is the deepest the file may hold and still load.
    WriteText(path_, header + "[HKEY_LOCAL_MACHINE\\" + pathOf(512) + "]\n\"v\"=dword:00000001\n");
    RegistryStore store(path_);
    store.Load();
    EXPECT_TRUE(store.KeptAsidePath().empty());
    EXPECT_TRUE(store.KeyExists(pathOf(512)));
    EXPECT_EQ(store.CreateKey(pathOf(511) + "\\other"), RegResult::Success);
    // One more level is refused, both by CreateKey and by a value write, and nothing of it is left
    // behind.
    EXPECT_EQ(store.CreateKey(pathOf(513)), RegResult::IoError);
    EXPECT_EQ(store.SetDword(pathOf(513), "v", 1), RegResult::IoError);
    EXPECT_FALSE(store.KeyExists(pathOf(513)));
    remove(path_.c_str());
  }
  for (size_t depth : {size_t{513}, size_t{300000}}) {
    SCOPED_TRACE(depth);
    // A section 300,000 levels deep must be handled as damage without ending the process.
    LoadExpectingDamage(header + "[HKEY_LOCAL_MACHINE\\" + pathOf(depth) + "]\n");
  }
}

// Many values in one key, and the same name given again (the later line
// wins, in the place of the first): read in one pass, not one search of the
// key per line, which took minutes for a file of this size.
TEST_F(RegistryStoreTest, ManyValuesInOneKeyAreReadWithoutAHang) {
  constexpr int kValues = 100000;
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Many]\n";
  for (int i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  // "V7" differs from "v7" only in case, so it replaces v7's value while v7 keeps its place and
  // spelling.
  text += "\"V7\"=dword:00000002\n";
  WriteText(path_, text);
  // Runs in a child with a one-minute limit, so a hang fails this test instead of stalling the
  // whole run; each distinct return code names the check that failed.
  const ChildEnd end = RunInChildWithin(
      [&] {
        RegistryStore store(path_);
        store.Load();
        if (!store.KeptAsidePath().empty()) return 2;
        std::vector<uint8_t> data;
        // QueryValue accepts a null type pointer when only the data is wanted.
        if (store.QueryValue("Many", "v7", nullptr, &data) != RegResult::Success || data[0] != 2) return 3;
        if (store.QueryValue("Many", "v99999", nullptr, &data) != RegResult::Success || data[0] != 1) return 4;
        // The name kept is the first spelling, in its first place.
        if (store.CreateKey("Probe") != RegResult::Success) return 5;
        const std::string saved = ReadText(path_);
        // The saved v7 line is followed directly by v8, so the value stayed in its first place.
        if (saved.find("\"v7\"=dword:00000002\n\"v8\"") == std::string::npos) return 6;
        if (saved.find("\"V7\"") != std::string::npos) return 7;
        return 0;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(end.finished) << "reading " << kValues << " values took over a minute";
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
}

// Both stores load an empty hive; the first store's later change must still keep the key the
// second one wrote.
TEST_F(RegistryStoreTest, ChangesFromAnotherStoreAreKept) {
  RegistryStore first(path_);
  first.Load();
  RegistryStore second(path_);
  second.Load();
  ASSERT_EQ(second.CreateKey(std::string(kIpKey) + "\\127.0.0.2"), RegResult::Success);
  ASSERT_EQ(first.CreateKey(std::string(kIpKey) + "\\127.0.0.3"), RegResult::Success);
  // After its own change, the first store also sees what the other store wrote.
  EXPECT_EQ(first.Subkeys(kIpKey), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  RegistryStore third(path_);
  third.Load();
  EXPECT_EQ(third.Subkeys(kIpKey), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

// Two processes add 200 keys each at the same moment; every key must survive, and no temporary
// file may be left.
TEST_F(RegistryStoreTest, TwoProcessesAddingKeysAtOnceKeepAll) {
  constexpr int kPerProcess = 200;
  int ready[2];
  // Each child writes a byte to ready once loaded; closing go is the start signal, since each
  // child's read on it then returns 0.
  ASSERT_EQ(pipe(ready), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      close(ready[0]);
      // Each child closes its copy of go's write end, or its own read would never see the end of
      // the stream.
      close(go[1]);
      RegistryStore store(path_);
      store.Load();
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      if (read(go[0], &byte, 1) != 0) _exit(4);  // both start when the parent closes the pipe
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        const std::string key = std::string(kIpKey) + "\\127." + std::to_string(p) + "." + std::to_string(i) + ".1";
        if (store.CreateKey(key) != RegResult::Success) ++failures;
      }
      // _exit skips destructors and atexit handlers, so the child does not run the fixture's
      // teardown, which belongs to the parent.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  // The parent closes its write end of ready so only the children hold it.
  close(ready[1]);
  close(go[0]);
  char byte;
  // Waits for both children to finish Load before releasing them.
  for (int p = 0; p < 2; ++p) ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(go[1]);
  close(ready[0]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  RegistryStore store(path_);
  store.Load();
  ASSERT_TRUE(store.KeptAsidePath().empty());
  // 2 × 200 = 400 subkeys; any lost write would show here.
  EXPECT_EQ(store.Subkeys(kIpKey).size(), 2u * kPerProcess);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kPerProcess; ++i) {
      EXPECT_TRUE(store.KeyExists(std::string(kIpKey) + "\\127." + std::to_string(p) + "." + std::to_string(i) + ".1"));
    }
  }
  // No ".tmp-" name may remain once both writers are done.
  for (const std::string& name : FilesIn(dir_)) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
  }
}

TEST_F(RegistryStoreTest, FailedWriteIsReportedAndChangesNothing) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey("Kept"), RegResult::Success);
  // The earlier successful write left a lock file at path_ + ".lock", which the unlink relies on.
  const std::string before = ReadText(path_);
  // A folder where the lock file should be makes the write fail.
  const std::string temp = path_ + ".lock";
  ASSERT_EQ(unlink(temp.c_str()), 0);
  // A folder at the lock file's name makes every later write fail.
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  EXPECT_EQ(store.CreateKey("Lost"), RegResult::IoError);
  EXPECT_EQ(store.SetDword("Kept", "Value", 1), RegResult::IoError);
  // A failed change is dropped from memory as well as from disk.
  EXPECT_FALSE(store.KeyExists("Lost"));
  EXPECT_EQ(store.QueryValue("Kept", "Value", nullptr, nullptr), RegResult::NotFound);
  EXPECT_EQ(ReadText(path_), before);
  rmdir(temp.c_str());
  // Once the folder is gone, the same change succeeds.
  EXPECT_EQ(store.CreateKey("Lost"), RegResult::Success);
}

// Each failed change says why, in the system's error number, without any
// change to what the calls return; a change that succeeds clears it.
TEST_F(RegistryStoreTest, FailedChangeTellsItsReason) {
  // One way to make a write fail, with the error number LastWriteError must then report.
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // gives the file's path
    std::function<RegResult(RegistryStore&)> change;
    // Expected errno value for this case.
    int error;
  };
  auto createKey = [](RegistryStore& store) { return store.CreateKey(std::string(kIpKey) + "\\127.0.0.1"); };
  const Case cases[] = {
      {"file where the folder should be",
       [&] {
         WriteText(dir_ + "/file", "x");
         return dir_ + "/file/HKEY_LOCAL_MACHINE.reg";
       },
       createKey, ENOTDIR},
      {"missing folder", [&] { return dir_ + "/missing/HKEY_LOCAL_MACHINE.reg"; }, createKey, ENOENT},
      {"folder at the lock name",
       [&] {
         // A folder stands at the lock file's name.
         mkdir((path_ + ".lock").c_str(), 0700);
         return path_;
       },
       createKey, EISDIR},
      {"link at the file name",
       [&] {
         // A link that points nowhere stands at the hive's name; the test expects ELOOP from the
         // write.
         symlink("elsewhere", path_.c_str());
         return path_;
       },
       createKey, ELOOP},
      {"name with a line break", [&] { return path_; },
       [](RegistryStore& store) { return store.CreateKey("Software\\a\nb"); }, EINVAL},
      {"too deep", [&] { return path_; },
       [](RegistryStore& store) {
         // 601 levels, past the 512-level limit.
         std::string deep = "k";
         for (int i = 0; i < 600; ++i) deep += "\\k";
         return store.SetDword(deep, "v", 1);
       },
       EINVAL},
      {"file past the limit", [&] { return path_; },
       [](RegistryStore& store) { return store.SetString("Big", "Text", std::string(4u << 20, 't')); }, EFBIG},
      {"refused config folder", [] { return std::string(); }, createKey, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryStore store(c.prepare());
    store.Load();
    // Load alone sets no write error.
    EXPECT_EQ(store.LastWriteError(), 0);
    EXPECT_EQ(c.change(store), RegResult::IoError);
    EXPECT_EQ(store.LastWriteError(), c.error) << strerror(store.LastWriteError());
    // Asking again gives the same answer; nothing else changed it.
    EXPECT_EQ(c.change(store), RegResult::IoError);
    EXPECT_EQ(store.LastWriteError(), c.error);
    // Each case starts again with an empty private folder.
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  RegistryStore store(path_);
  store.Load();
  // A success clears the previous error.
  ASSERT_EQ(store.CreateKey("Software\\a\nb"), RegResult::IoError);
  EXPECT_EQ(store.CreateKey("Kept"), RegResult::Success);
  EXPECT_EQ(store.LastWriteError(), 0);
  ASSERT_EQ(store.CreateKey("Software\\a\nb"), RegResult::IoError);
  // Success clears it even when the key already exists and nothing has to be written.
  EXPECT_EQ(store.CreateKey("Kept"), RegResult::Success);  // nothing to change
  EXPECT_EQ(store.LastWriteError(), 0);
}

// Missing parent folders are not created; the change fails, and the key is not kept in memory.
TEST_F(RegistryStoreTest, FileInAMissingFolderCannotBeWritten) {
  RegistryStore store(dir_ + "/no/such/folder/HKEY_LOCAL_MACHINE.reg");
  store.Load();
  EXPECT_EQ(store.CreateKey("K"), RegResult::IoError);
  EXPECT_FALSE(store.KeyExists("K"));
}

// Names holding a line break, NUL or carriage return cannot be written in this format, so they are
// refused before anything is written, and the file is never created.
TEST_F(RegistryStoreTest, NamesThatCannotBeWrittenAreRefused) {
  RegistryStore store(path_);
  store.Load();
  EXPECT_EQ(store.CreateKey("Software\\a\nb"), RegResult::IoError);
  // Built with an explicit length so the NUL stays inside the name.
  EXPECT_EQ(store.CreateKey(std::string("Software\\a\0b", 12)), RegResult::IoError);
  EXPECT_EQ(store.SetDword("Software", "line\rbreak", 1), RegResult::IoError);
  EXPECT_FALSE(store.KeyExists("Software"));
  EXPECT_FALSE(Exists(path_));
}

// Doubled, leading and trailing backslashes produce empty parts, and those parts are dropped.
TEST_F(RegistryStoreTest, EmptyPartsOfAKeyPathAreIgnored) {
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey("Software\\\\Tessaly\\"), RegResult::Success);
  EXPECT_EQ(store.Subkeys("Software"), std::vector<std::string>{"Tessaly"});
  EXPECT_TRUE(store.KeyExists("\\Software\\Tessaly\\"));
}

TEST_F(RegistryStoreTest, LeftoverTemporaryFileDoesNotMatter) {
  // What a crash between writing and renaming would leave.
  RegistryStore store(path_);
  store.Load();
  ASSERT_EQ(store.CreateKey("Whole"), RegResult::Success);
  // A half-written temporary file next to the hive is ignored by Load.
  WriteText(path_ + ".tmp-99999", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Half");
  RegistryStore again(path_);
  again.Load();
  EXPECT_TRUE(again.KeptAsidePath().empty());
  EXPECT_TRUE(again.KeyExists("Whole"));
}

// With XDG_CONFIG_HOME set, ConfigFolder uses a fixed subfolder of it and creates that subfolder
// with mode 0700.
TEST_F(RegistryStoreTest, ConfigFolderFollowsXdgConfigHome) {
  const std::string folder = ConfigFolder();
  EXPECT_EQ(folder, dir_ + "/corvanetools");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(MachineHivePath(), folder + "/HKEY_LOCAL_MACHINE.reg");

  RegistryStore store(MachineHivePath());
  store.Load();
  ASSERT_EQ(store.CreateKey(kIpKey), RegResult::Success);
  // The first change creates the hive file in that folder.
  EXPECT_TRUE(Exists(dir_ + "/corvanetools/HKEY_LOCAL_MACHINE.reg"));
}

// With XDG_CONFIG_HOME unset, the folder goes under HOME/.config, which is created as needed.
TEST_F(RegistryStoreTest, ConfigFolderFallsBackToHome) {
  const std::string home = dir_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ConfigFolder(), home + "/.config/corvanetools");
  EXPECT_TRUE(Exists(home + "/.config/corvanetools"));
  // A relative setting is not a usable base and is passed over.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(ConfigFolder(), home + "/.config/corvanetools");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(ConfigFolder(), home + "/.config/corvanetools");
}

// An existing folder that others can change is made ours alone; one that
// is ours alone already, or only readable by others, is left as it is.
TEST_F(RegistryStoreTest, ConfigFolderThatOthersCanChangeIsTightenedWhenOurs) {
  struct Case {
    mode_t before;
    mode_t after;
  } cases[] = {{0777, 0700}, {0770, 0700}, {0702, 0700}, {01777, 0700}, {0755, 0755}, {0700, 0700}, {0500, 0500}};
  const std::string folder = dir_ + "/corvanetools";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.before));
    ASSERT_EQ(chmod(folder.c_str(), c.before), 0);
    std::string refusal = "not cleared";
    // The refusal text is cleared to empty even when nothing is refused.
    EXPECT_EQ(ConfigFolder(&refusal), folder);
    EXPECT_EQ(refusal, "");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask 07777 includes the special bits, so 01777 must lose its sticky bit too.
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

// A folder of another user is not ours to change: nothing is read from it
// or written into it, and the user is told why.
TEST_F(RegistryStoreTest, ConfigFolderOfAnotherUserIsRefused) {
  const std::string folder = dir_ + "/corvanetools";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Picks an owner different from the test's own effective user.
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  if (chown(folder.c_str(), other, other) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
  const std::string planted = folder + "/HKEY_LOCAL_MACHINE.reg";
  // A valid hive placed in the foreign folder must never be loaded.
  WriteText(planted, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Planted]\n");
  // Even a folder only its owner can change is refused when the owner is someone else.
  for (mode_t mode : {0700, 0755, 0777}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    std::string refusal;
    EXPECT_EQ(ConfigFolder(&refusal), "");
    EXPECT_EQ(refusal, "The settings folder " + folder +
                           " can be changed by other users, so it is not used: settings are neither read nor kept "
                           "in this run. Make it a folder of your own that only you can change.");
    // MachineHivePath gives an empty path when the folder is refused.
    EXPECT_EQ(MachineHivePath(), "");

    // A store on the empty path loads nothing and refuses every change.
    RegistryStore store(MachineHivePath());
    store.Load();
    EXPECT_FALSE(store.KeyExists("Planted"));
    EXPECT_EQ(store.CreateKey(kIpKey), RegResult::IoError);
    EXPECT_FALSE(store.KeyExists(kIpKey));

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Neither the mode nor the owner of the foreign folder is changed.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, other);
  }
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});
  EXPECT_TRUE(FilesIn(dir_) == std::vector<std::string>{"corvanetools"});
  // The empty path must not lead to a lock file made relative to the working folder.
  EXPECT_FALSE(Exists(".lock")) << "a store on the empty path locked a file in the working folder";
}

}  // namespace
}  // namespace corvane
