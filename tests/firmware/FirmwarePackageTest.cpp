// The package tests and path helpers of the firmware upgrade.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "firmware/FirmwarePackage.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/FifoGuard.h"

namespace corvane {
namespace {

using testing::FirmwareFolder;
using testing::MemberBytes;
using testing::WriteBytes;

// One row of the package-member table.
struct MemberCase {
  const char* label;
  const char* name;     // file name inside the folder
  std::string content;  // written unless `write` is false
  // When false the path is left absent, which tests what the check does on a missing file.
  bool write;
  // The expected verdict; accepted rows must carry an empty message.
  bool accepted;
  const char* message;  // when refused
};

// googletest prints a row's label in failure output instead of the member's bytes.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.label; }

class PackageMemberTest : public ::testing::TestWithParam<MemberCase> {};

// The first rule matching the file name decides: the executable and the kernel are checked by
// content, the list only by its name, and any other name is refused.
TEST_P(PackageMemberTest, FirstMatchingRuleDecides) {
  const MemberCase& c = GetParam();
  FirmwareFolder folder;
  // Guards against writing into an unnamed folder.
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder.File(c.name);
  if (c.write) WriteBytes(path, c.content);
  const PackageCheck check = CheckPackageMember(path);
  EXPECT_EQ(check.accepted, c.accepted) << c.label;
  EXPECT_EQ(check.message, c.accepted ? std::string() : std::string(c.message)) << c.label;
}

// The executable's field sits at 904, the kernel's at 1292, both holding "ostragon.exe". These are
// defined above the instantiation, so they are built before its rows copy them.
const std::string kExe = MemberBytes(2000, 904, "ostragon.exe");
const std::string kKernel = MemberBytes(2000, 1292, "ostragon.exe");

// 916 bytes is the exact fit, 904 + 12, and passes. 915 loses the field's last character. A kernel
// needs 1292 + 12 = 1304 bytes, so 1303 fails. A NUL inside the field fails, so the comparison
// does not stop at a zero byte. A missing list passes because the list is not opened.
INSTANTIATE_TEST_SUITE_P(
    Members, PackageMemberTest,
    ::testing::Values(
        MemberCase{"executable", "ostragon.exe", kExe, true, true, ""},
        MemberCase{"executable in capitals, field in capitals", "OSTRAGON.EXE", MemberBytes(2000, 904, "OSTRAGON.EXE"),
                   true, true, ""},
        MemberCase{"field in mixed case", "Ostragon.Exe", MemberBytes(2000, 904, "OsTrAgOn.ExE"), true, true, ""},
        MemberCase{"executable exactly 916 bytes", "ostragon.exe", MemberBytes(916, 904, "ostragon.exe"), true, true,
                   ""},
        MemberCase{"executable of 915 bytes", "ostragon.exe", MemberBytes(915, 904, "ostragon.exe"), true, false,
                   kInvalidExecutableText},
        MemberCase{"empty executable", "ostragon.exe", "", true, false, kInvalidExecutableText},
        MemberCase{"missing executable", "ostragon.exe", "", false, false, kInvalidExecutableText},
        MemberCase{"field one byte off", "ostragon.exe", MemberBytes(2000, 905, "ostragon.exe"), true, false,
                   kInvalidExecutableText},
        MemberCase{"zero byte inside the field", "ostragon.exe",
                   MemberBytes(2000, 904, std::string("ostrag\0n.exe", 12)), true, false, kInvalidExecutableText},
        MemberCase{"executable with the kernel's field", "ostragon.exe", kKernel, true, false, kInvalidExecutableText},
        MemberCase{"kernel", "kestrel.bin", kKernel, true, true, ""},
        MemberCase{"kernel in capitals", "KESTREL.BIN", kKernel, true, true, ""},
        MemberCase{"kernel whose field names itself", "kestrel.bin", MemberBytes(2000, 1292, "kestrel.bin\x01"), true,
                   false, kInvalidKernelText},
        MemberCase{"kernel of 1303 bytes", "kestrel.bin", MemberBytes(1303, 1292, "ostragon.exe"), true, false,
                   kInvalidKernelText},
        MemberCase{"missing kernel", "kestrel.bin", "", false, false, kInvalidKernelText},
        MemberCase{"kernel with the executable's field", "kestrel.bin", kExe, true, false, kInvalidKernelText},
        MemberCase{"package list, content not looked at", "corvane.cvi", "anything", true, true, ""},
        MemberCase{"missing package list still passes", "corvane.cvi", "", false, true, ""},
        MemberCase{"package list in capitals", "CORVANE.CVI", "kestrel.bin\n", true, false, kInvalidFirmwareText},
        MemberCase{"other name", "readme.txt", kExe, true, false, kInvalidFirmwareText},
        MemberCase{"name with a suffix", "ostragon.exe.bak", kExe, true, false, kInvalidFirmwareText}),
    [](const ::testing::TestParamInfo<MemberCase>& row) {
      // googletest names may only hold letters, digits and '_', so every other character in the
      // label becomes '_'; "kernel of 1303 bytes" becomes "kernel_of_1303_bytes".
      std::string name;
      // The cast is needed because isalnum on a negative char value is undefined.
      for (const char* p = row.param.label; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// With no file name after the last separator, or no path at all, the result is the
// unknown-firmware text.
TEST(PackageMember, PathsWithoutAFileName) {
  EXPECT_EQ(CheckPackageMember("").message, kInvalidFirmwareText);
  EXPECT_EQ(CheckPackageMember("/media/cdrom/").message, kInvalidFirmwareText);
  EXPECT_EQ(CheckPackageMember("D:\\FIRMWARE\\").message, kInvalidFirmwareText);
}

// Here the path does not exist on this system. The list passes anyway, since it is judged by name,
// while the executable fails its content check.
TEST(PackageMember, BackslashSeparatesLikeSlash) {
  // A Windows-style path names corvane.cvi too, and the list is not opened here.
  EXPECT_TRUE(CheckPackageMember("D:\\FIRMWARE\\corvane.cvi").accepted);
  EXPECT_FALSE(CheckPackageMember("D:\\FIRMWARE\\CORVANE.CVI").accepted);
  EXPECT_EQ(CheckPackageMember("D:\\FIRMWARE\\ostragon.exe").message, kInvalidExecutableText);
}

// A directory with a member's name cannot pass the content check.
TEST(PackageMember, FolderNamedLikeAMemberIsRefused) {
  FirmwareFolder folder;
  ASSERT_EQ(mkdir(folder.File("ostragon.exe").c_str(), 0755), 0);
  EXPECT_EQ(CheckPackageMember(folder.File("ostragon.exe")).message, kInvalidExecutableText);
}

// Reading a FIFO with no writer, or /dev/zero, would block or never end. The time guard is given
// the FIFO's path, and both checks must refuse at once.
TEST(PackageMember, FifoOrDeviceNamedLikeAMemberIsRefusedAtOnce) {
  FirmwareFolder folder;
  ASSERT_EQ(mkfifo(folder.File("ostragon.exe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", folder.File("kestrel.bin").c_str()), 0);
  PackageCheck exe, kernel;
  EXPECT_TRUE(testing::FinishesOnItsOwn(
      [&] {
        exe = CheckPackageMember(folder.File("ostragon.exe"));
        kernel = CheckPackageMember(folder.File("kestrel.bin"));
      },
      {folder.File("ostragon.exe")}));
  EXPECT_EQ(exe.message, kInvalidExecutableText);
  EXPECT_EQ(kernel.message, kInvalidKernelText);
}

// Each content check looks only at its own offset: "a" passes as an executable only, and "b", with
// a mixed-case field at 1292, passes as a kernel only.
TEST(PackageMember, ContentTestsUseTheirOwnOffset) {
  FirmwareFolder folder;
  WriteBytes(folder.File("a"), MemberBytes(4000, 904, "ostragon.exe"));
  WriteBytes(folder.File("b"), MemberBytes(4000, 1292, "OSTRAGON.exe"));
  EXPECT_TRUE(IsValidExecutable(folder.File("a")));
  EXPECT_FALSE(IsValidKernel(folder.File("a")));
  EXPECT_FALSE(IsValidExecutable(folder.File("b")));
  EXPECT_TRUE(IsValidKernel(folder.File("b")));
  EXPECT_FALSE(IsValidExecutable(folder.File("none")));
  EXPECT_FALSE(IsValidExecutable(""));
}

// The string comparison ignores letter case but must still match length.
TEST(PackageMember, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoringCase("OSTRAGON.EXE", "ostragon.exe"));
  EXPECT_FALSE(EqualsIgnoringCase("ostragon.exe ", "ostragon.exe"));
  // Latin-1 capitals are not folded onto ASCII letters.
  EXPECT_FALSE(EqualsIgnoringCase("\xC0", "\xE0"));
  // '[' and '{' are 0x20 apart, like an upper and lower case letter, but are not letters, so they
  // stay different.
  EXPECT_FALSE(EqualsIgnoringCase("ostragon[exe", "ostragon{exe"));
}

// Expected outputs of the two path helpers for one path.
struct PathCase {
  std::string path;
  std::string name;    // GetFileName
  std::string folder;  // GetFileDirectory
};

// The folder is everything up to the last separator of either kind, with that separator written as
// '/'; "D:\\FIRMWARE\\corvane.cvi" gives "D:\\FIRMWARE/". Earlier backslashes are kept as they
// are.
TEST(PathHelpers, NameAndFolder) {
  const PathCase cases[] = {
      {"/media/cdrom/firmware/kestrel.bin", "kestrel.bin", "/media/cdrom/firmware/"},
      {"/media/cdrom/firmware/Kestrel.BIN", "Kestrel.BIN", "/media/cdrom/firmware/"},
      {"kestrel.bin", "kestrel.bin", ""},
      {"/kestrel.bin", "kestrel.bin", "/"},
      {"/media/cdrom/", "", "/media/cdrom/"},
      {"D:\\FIRMWARE\\corvane.cvi", "corvane.cvi", "D:\\FIRMWARE/"},
      {"/cd/sub\\a.bin", "a.bin", "/cd/sub/"},
      {"/cd/dir\\", "", "/cd/dir/"},
  };
  for (const PathCase& c : cases) {
    // The outputs start as "before", so a helper that fails to write them is caught.
    std::string name = "before", folder = "before";
    GetFileName(c.path, name);
    GetFileDirectory(c.path, folder);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
}

// An empty path leaves both outputs exactly as they were.
TEST(PathHelpers, EmptyPathLeavesTheResultAlone) {
  std::string name = "kept", folder = "kept/";
  GetFileName("", name);
  GetFileDirectory("", folder);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(folder, "kept/");
}

// PathExists is true for a folder as well as for a file.
TEST(PathHelpers, ExistenceAndMessage) {
  FirmwareFolder folder;
  WriteBytes(folder.File("there"), "x");
  EXPECT_TRUE(PathExists(folder.File("there")));
  EXPECT_TRUE(PathExists(folder.Path()));
  EXPECT_FALSE(PathExists(folder.File("not-there")));
  EXPECT_FALSE(PathExists(""));
  EXPECT_EQ(CannotFindText("/cd/x.exe"), "Can not find the specified file:\n /cd/x.exe.");
  // A '%' in the path is text, not a format.
  EXPECT_EQ(CannotFindText("/cd/%s%n"), "Can not find the specified file:\n /cd/%s%n.");
}

}  // namespace
}  // namespace corvane
