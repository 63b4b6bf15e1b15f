// The start-up steps without a window: the notes about a damaged settings
// file and a config folder others may change.

#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/Prompter.h"
#include "platform/RegistryStore.h"
#include "session/Session.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;
using TempFolder = testing::TempDir;

// Each of the two contents must be refused by Load, reported in exactly one warning box under the
// application caption, and left on disk at the name the store kept it under.
TEST(StartUpTest, DamagedSettingsFileIsReportedOnceWithItsNewName) {
  // A file too big to be ours is refused in the same words as a damaged one.
  std::string tooBig = "Windows Registry Editor Version 5.00\n\n;";
  // The padding brings the whole text to (4u << 20) + 1 bytes, 4,194,304 + 1 = 4,194,305: one byte
  // over 4 MiB, with a sound export header at its start. The header does not spare it from the
  // size limit.
  tooBig += std::string((4u << 20) + 1 - tooBig.size(), 'p');
  // The first text has no export header and holds control bytes; the second is well formed but
  // oversized. Both must give the same result.
  for (const std::string& contents : {std::string("this is not a registry export\n[\x01\x02"), tooBig}) {
    // The trace names the case by its size, so a failure tells the short damaged text from the
    // 4,194,305-byte one.
    SCOPED_TRACE(contents.size());
    // A fresh folder per case, so the file kept aside in the first pass cannot affect the second.
    TempFolder folder;
    const std::string hive = folder.Path() + "/machine.reg";
    std::ofstream(hive) << contents;
    RegistryStore registry(hive);
    // Load on a refused file must record where it moved the file. The ASSERT below stops the case
    // if it did not, before the message text is built from an empty path.
    registry.Load();
    ASSERT_FALSE(registry.KeptAsidePath().empty());

    RecordingPrompter prompter;
    // True means a box was shown. The text must embed the kept-aside path exactly as KeptAsidePath
    // returns it.
    EXPECT_TRUE(ReportDamagedSettings(registry, prompter));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "The settings file was damaged. It was kept as " + registry.KeptAsidePath() +
                                          " and the defaults are used.");
    EXPECT_EQ(prompter.boxes[0].flags, unsigned{kMbIconWarning});
    EXPECT_EQ(prompter.boxes[0].caption, CaptionKind::Application);
    // The file is really there under the reported name, so the user can find it.
    EXPECT_EQ(access(registry.KeptAsidePath().c_str(), F_OK), 0);
  }
}

// The first store loads a path where no file exists yet. The second reloads the same path after a
// key was created there. Neither may report anything.
TEST(StartUpTest, SoundOrMissingSettingsFileShowsNothing) {
  TempFolder folder;
  RegistryStore registry(folder.Path() + "/machine.reg");
  registry.Load();
  ASSERT_EQ(registry.CreateKey(kAddressHistoryKey), RegResult::Success);
  RecordingPrompter prompter;
  EXPECT_FALSE(ReportDamagedSettings(registry, prompter));

  RegistryStore reread(folder.Path() + "/machine.reg");
  reread.Load();
  EXPECT_FALSE(ReportDamagedSettings(reread, prompter));
  // One prompter serves both calls, so an empty list proves that neither call showed a box.
  EXPECT_TRUE(prompter.boxes.empty());
}

// XDG_CONFIG_HOME is pointed at an empty temporary folder, so the first call creates the config
// folder itself, owned by the running user.
TEST(StartUpTest, ConfigFolderOfAnotherUserIsReportedAndOursIsNot) {
  TempFolder home;
  testing::ScopedEnv configHome("XDG_CONFIG_HOME", home.Path());
  RecordingPrompter prompter;
  EXPECT_FALSE(ReportRefusedConfigFolder(prompter));  // made now, ours
  EXPECT_TRUE(prompter.boxes.empty());

  const std::string folder = home.Path() + "/corvanetools";
  // 65534 is picked unless the test already runs under that id, in which case 65533 is used.
  // Either way the new owner differs from the effective user.
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  // chown to another user normally needs privilege. An ordinary run gets a failure here and the
  // test is skipped below instead of passing.
  const bool given = chown(folder.c_str(), other, other) == 0;
  if (given) {
    EXPECT_TRUE(ReportRefusedConfigFolder(prompter));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the folder sentence; the rest of the text is free.
    EXPECT_EQ(prompter.boxes[0].text.rfind("The settings folder " + folder + " can be changed by other users", 0), 0u)
        << prompter.boxes[0].text;
    EXPECT_EQ(prompter.boxes[0].flags, unsigned{kMbIconWarning});
    EXPECT_EQ(prompter.boxes[0].caption, CaptionKind::Application);
  }
  // The skip comes after the block, so a run that could not change the owner shows as skipped
  // rather than passed.
  if (!given) GTEST_SKIP() << "cannot give a folder to another user here";
}

}  // namespace
}  // namespace corvane
