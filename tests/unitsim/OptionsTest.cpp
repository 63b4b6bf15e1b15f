// The command line read in-process: each option lands in its own field, and
// the presets go through the unit state's keys in order.

#include "unitsim/Options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace unitsim {
namespace {

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"--address", "127.0.0.9"});
  return ParseCommandLine(args);
}

// Each case is parsed on its own, so an option's default cannot be masked by another case; the
// predicate checks the one field the option sets, e.g. "0x1000" read as hexadecimal gives
// controlPort 4096.
TEST(OptionsTest, EachOptionLandsInItsField) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
  } cases[] = {
      {{"--control-port", "0x1000"}, [](const Options& o) { return o.controlPort == 4096; }},
      {{"--ftp-port=0"}, [](const Options& o) { return o.ftpPort == 0; }},
      {{"--root", "/r"}, [](const Options& o) { return o.root == "/r"; }},
      {{"--state-file", "s"}, [](const Options& o) { return o.stateFile == "s"; }},
      {{"--log-file", "l"}, [](const Options& o) { return o.logFile == "l"; }},
      {{"--fault-on", "1:2", "--fault-on", "0x14:0x64"},
       [](const Options& o) { return o.faults.faultOn.size() == 2 && o.faults.faultOn[1].code == 0x14; }},
      {{"--close-on", "30:0"},
       [](const Options& o) { return o.faults.closeOn.size() == 1 && o.faults.closeOn[0].code == 30; }},
      {{"--reply-delay-ms", "7"}, [](const Options& o) { return o.faults.replyDelayMs == 7; }},
      {{"--split-pieces", "3"}, [](const Options& o) { return o.faults.splitPieces == 3; }},
      {{"--split-gap-ms", "9"}, [](const Options& o) { return o.faults.splitGapMs == 9; }},
      {{"--extra-bytes", "4"}, [](const Options& o) { return o.faults.extraBytes == 4; }},
      {{"--missing-bytes", "5"}, [](const Options& o) { return o.faults.missingBytes == 5; }},
      {{"--no-reply"}, [](const Options& o) { return o.faults.noReply; }},
      {{"--refuse-login"}, [](const Options& o) { return o.refuseLogin && !o.refuseUpload; }},
      {{"--refuse-upload"}, [](const Options& o) { return o.refuseUpload && !o.refuseLogin; }},
      {{"--drop-upload-after", "100"}, [](const Options& o) { return o.dropUploadAfter == 100; }},
      {{"--idle-timeout-ms", "0"}, [](const Options& o) { return o.idleTimeoutMs == 0; }},
      {{"--max-ftp-sessions", "2"}, [](const Options& o) { return o.maxFtpSessions == 2; }},
      {{"--max-upload-bytes", "10"}, [](const Options& o) { return o.maxUploadBytes == 10; }},
      {{"--ftp-rate", "1000000"}, [](const Options& o) { return o.ftpRate == 1000000; }},
      {{"--min-upload-rate", "0"}, [](const Options& o) { return o.minUploadRate == 0; }},
      {{},
       [](const Options& o) {
         // The empty case has only the address, so it pins the defaults: dropUploadAfter of -1,
         // zero limits and rates, and no presets.
         return o.controlPort == 6164 && o.ftpPort == 21 && o.idleTimeoutMs == 30000 && o.maxFtpSessions == 8 &&
                o.maxUploadBytes == 0 && o.ftpRate == 0 && o.dropUploadAfter == -1 && o.presets.empty();
       }},
  };
  for (const Case& c : cases) {
    const CommandLine line = Parse(c.args);
    // ASSERT ends the loop at the first refused line, printing its arguments and the refusal text.
    ASSERT_EQ(line.outcome, CommandLine::Outcome::kRun) << ::testing::PrintToString(c.args) << line.refusal;
    EXPECT_TRUE(c.holds(line.options)) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionsTest, PresetOptionsGoThroughTheStateKeysInOrder) {
  // Both spellings are mixed, a separate value and "--password=p"; "0x10" is expected back as
  // "16", and "description=d=e" splits only at its first '=' into key "description" and value
  // "d=e".
  const CommandLine line = Parse({"--version", "0x10", "--user", "u", "--set", "description=d=e", "--password=p"});
  ASSERT_EQ(line.outcome, CommandLine::Outcome::kRun) << line.refusal;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"version", "16"}, {"user", "u"}, {"description", "d=e"}, {"password", "p"}};
  // Presets keep command-line order, not key order.
  EXPECT_EQ(line.options.presets, expected);
  // Every preset key used here must be one of the unit state's key names.
  const std::vector<std::string> keys = UnitState::KeyNames();
  for (const auto& preset : expected)
    EXPECT_NE(std::find(keys.begin(), keys.end(), preset.first), keys.end()) << preset.first;

  UnitState state;
  std::string error;
  // ApplyPresets reports failure by returning false and filling error.
  ASSERT_TRUE(ApplyPresets(line.options, state, &error)) << error;
  EXPECT_EQ(state.User(), "u");
  EXPECT_EQ(state.Password(), "p");
  EXPECT_NE(state.Describe().find("ip=127.0.0.9\n"), std::string::npos);

  // Parsing accepts an unknown --set key; only ApplyPresets refuses it, on the same state and
  // error reused from above.
  const CommandLine refused = Parse({"--set", "colour=blue"});
  ASSERT_EQ(refused.outcome, CommandLine::Outcome::kRun);
  EXPECT_FALSE(ApplyPresets(refused.options, state, &error));
  EXPECT_EQ(error, "unknown state key: colour");
}

}  // namespace
}  // namespace unitsim
