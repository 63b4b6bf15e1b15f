// The comparison of a package with the unit's files, without a unit: what
// each file's size and content read back decide, a list that fails its
// check, and a cancel between files.

#include "firmware/UnitFileCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwarePackage.h"
#include "platform/Cancel.h"
#include "tests/firmware/FirmwareFixtures.h"

namespace corvane {
namespace {

using testing::FirmwareFolder;
using testing::WriteBytes;

// The unit's folder as a map; a file the server will not hand out has its
// size but no content; every call is noted.
class FolderUploader : public FirmwareUploader {
 public:
  bool SetCurrentDirectory(const std::string& directory) override {
    calls.push_back("cd " + directory);
    return true;
  }
  bool PutFile(const std::string&, const std::string& remoteName) override {
    calls.push_back("put " + remoteName);
    return false;
  }
  std::optional<uint64_t> RemoteSize(const std::string& remoteName) override {
    calls.push_back("size " + remoteName);
    if (cancelAtSize == remoteName && cancel) cancel->Cancel();
    const auto found = sizes.find(remoteName);
    if (found == sizes.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> ReadFile(const std::string& remoteName, uint64_t maxBytes) override {
    calls.push_back("read " + remoteName + " " + std::to_string(maxBytes));
    const auto found = contents.find(remoteName);
    if (found == contents.end() || found->second.size() > maxBytes) return std::nullopt;
    return found->second;
  }
  // A file on the unit: its size, and its content unless it is kept back.
  void Holds(const std::string& name, const std::string& bytes, bool handsOut = true) {
    sizes[name] = bytes.size();
    if (handsOut) contents[name] = bytes;
  }

  std::map<std::string, uint64_t> sizes;
  std::map<std::string, std::string> contents;
  std::vector<std::string> calls;
  std::string cancelAtSize;
  CancelToken* cancel = nullptr;
};

class UnitFileCompareTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }

  // A list of a.bin and b.bin, both on the unit just as they are here.
  void ListOfTwoTheUnitHolds() {
    for (const char* name : {"a.bin", "b.bin"}) {
      const std::string bytes(3, name[0]);
      WriteBytes(folder_.File(name), bytes);
      unit_.Holds(name, bytes);
    }
    WriteBytes(ListFile(), "a.bin\r\nb.bin\r\n");
  }
  std::string ListFile() const { return folder_.File(kPackageListName); }

  FirmwareFolder folder_;
  FolderUploader unit_;
};

TEST_F(UnitFileCompareTest, SizeDecidesWhenItDiffersAndContentWhenTheUnitHandsItOut) {
  WriteBytes(folder_.File("k.bin"), "kernel");
  struct Case {
    const char* name;
    std::function<void(FolderUploader&)> unit;
    FileComparison expected;
    std::optional<uint64_t> unitBytes;
    bool read;  // the content was asked for
  } cases[] = {
      {"missing on the unit", [](FolderUploader&) {}, FileComparison::NoSize, std::nullopt, false},
      {"another size", [](FolderUploader& u) { u.Holds("k.bin", "kernel 2"); }, FileComparison::SizeDiffers, 8, false},
      {"same bytes", [](FolderUploader& u) { u.Holds("k.bin", "kernel"); }, FileComparison::SameContent, 6, true},
      {"same size, other bytes", [](FolderUploader& u) { u.Holds("k.bin", "KERNEL"); }, FileComparison::ContentDiffers,
       6, true},
      {"same size, kept back", [](FolderUploader& u) { u.Holds("k.bin", "kernel", false); }, FileComparison::SameSize,
       6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderUploader unit;
    c.unit(unit);
    const FileCompareResult result = CompareWithUnitFile(unit, folder_.File("k.bin"), "k.bin");
    EXPECT_EQ(result.comparison, c.expected);
    EXPECT_EQ(result.localBytes, std::optional<uint64_t>(6));
    EXPECT_EQ(result.unitBytes, c.unitBytes);
    EXPECT_EQ(result.Same(), c.expected == FileComparison::SameContent || c.expected == FileComparison::SameSize);
    // Never more than the local size is read back, whatever the unit holds.
    const bool read = std::find(unit.calls.begin(), unit.calls.end(), "read k.bin 6") != unit.calls.end();
    EXPECT_EQ(read, c.read);
  }
}

TEST_F(UnitFileCompareTest, AnUnreadableLocalFileAsksTheUnitNothing) {
  unit_.Holds("gone.bin", "x");
  const FileCompareResult result = CompareWithUnitFile(unit_, folder_.File("gone.bin"), "gone.bin");
  EXPECT_EQ(result.comparison, FileComparison::LocalUnreadable);
  EXPECT_FALSE(result.Same());
  EXPECT_FALSE(result.localBytes);
  EXPECT_TRUE(unit_.calls.empty());
}

TEST_F(UnitFileCompareTest, AListIsComparedFileByFileInTheUnitsFolder) {
  ListOfTwoTheUnitHolds();
  PackageCompareResult result = CompareWithUnitFiles(unit_, ListFile(), nullptr);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].remoteName, "a.bin");
  EXPECT_EQ(result.files[1].remoteName, "b.bin");
  EXPECT_TRUE(result.Same());
  EXPECT_EQ(unit_.calls.front(), std::string("cd ") + kUnitRootDirectory);
  // Nothing is ever sent to the unit by a comparison.
  for (const std::string& call : unit_.calls) EXPECT_NE(call.rfind("put ", 0), 0u) << call;

  unit_.Holds("b.bin", "bbbb");
  result = CompareWithUnitFiles(unit_, ListFile(), nullptr);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_TRUE(result.files[0].Same());
  EXPECT_FALSE(result.files[1].Same());
  EXPECT_FALSE(result.Same());
}

TEST_F(UnitFileCompareTest, AListThatFailsItsCheckIsRefusedBeforeTheUnitIsAsked) {
  WriteBytes(ListFile(), "../outside.bin\r\n");
  const PackageCompareResult result = CompareWithUnitFiles(unit_, ListFile(), nullptr);
  EXPECT_FALSE(result.refusal.empty());
  EXPECT_TRUE(result.files.empty());
  EXPECT_FALSE(result.Same());
  EXPECT_TRUE(unit_.calls.empty());
}

TEST_F(UnitFileCompareTest, ACancelEndsBeforeTheNextFileAndIsNoMatch) {
  ListOfTwoTheUnitHolds();
  CancelToken cancel;
  unit_.cancel = &cancel;
  unit_.cancelAtSize = "b.bin";
  const PackageCompareResult result = CompareWithUnitFiles(unit_, ListFile(), &cancel);
  EXPECT_TRUE(result.cancelled);
  // The file the cancel cut into says nothing; the one before it stays.
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].remoteName, "a.bin");
  EXPECT_FALSE(result.Same());
}

}  // namespace
}  // namespace corvane
