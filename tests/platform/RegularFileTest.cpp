// Opening a file from outside for reading: only a regular file is opened,
// and nothing under the name can make the open wait.

#include "platform/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FifoGuard.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    folder_ = temp_.Path();
  }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  corvane::testing::TempDir temp_{"regularfile"};
  std::string folder_;
};

struct OpenCase {
  const char* label;
  std::string name;  // inside the folder, or an absolute path
  OpenStatus status;
  int error;
};

TEST_F(RegularFileTest, OnlyARegularFileOpensAndNothingWaits) {
  std::ofstream(File("plain.bin"), std::ios::binary) << "abc";
  ASSERT_EQ(symlink(File("plain.bin").c_str(), File("link.bin").c_str()), 0);
  ASSERT_EQ(mkdir(File("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(File("fifo").c_str(), File("link-to-fifo").c_str()), 0);
  const OpenCase cases[] = {
      {"regular file", "plain.bin", OpenStatus::kOpened, 0},
      {"link to a regular file", "link.bin", OpenStatus::kOpened, 0},
      {"missing", "none.bin", OpenStatus::kMissing, ENOENT},
      {"a file taken for a folder", "plain.bin/x", OpenStatus::kMissing, ENOTDIR},
      {"empty path", "", OpenStatus::kMissing, ENOENT},
      {"folder", "folder", OpenStatus::kFolder, EISDIR},
      {"FIFO nobody writes to", "fifo", OpenStatus::kNotRegular, 0},
      {"link to a FIFO", "link-to-fifo", OpenStatus::kNotRegular, 0},
      {"endless device", "/dev/zero", OpenStatus::kNotRegular, 0},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.name.empty() ? std::string() : c.name[0] == '/' ? c.name : File(c.name);
    RegularFile file;
    EXPECT_TRUE(testing::FinishesOnItsOwn([&] { file = RegularFile::Open(path); }, {File("fifo")}));
    EXPECT_EQ(file.Status(), c.status);
    EXPECT_EQ(file.Error(), c.error);
    EXPECT_EQ(file.IsOpen(), c.status == OpenStatus::kOpened);
    EXPECT_EQ(file.Stream() != nullptr, file.IsOpen());
  }
}

TEST_F(RegularFileTest, OpenedFileReadsAsUsualAndBlocksAgain) {
  std::ofstream(File("plain.bin"), std::ios::binary) << "abcdef";
  RegularFile file = RegularFile::Open(File("plain.bin"));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 6u);
  // Non-blocking was only for the open.
  const int flags = fcntl(fileno(file.Stream()), F_GETFL);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fileno(file.Stream()), F_GETFD) & FD_CLOEXEC, 0);
  char buffer[16] = {};
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, file.Stream()), 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");

  // Moving hands the stream over; closing twice is harmless.
  RegularFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

TEST(RegularFileText, NamesThePath) { EXPECT_EQ(NotRegularFileText("/cd/fifo"), "/cd/fifo is not a regular file"); }

}  // namespace
}  // namespace corvane
