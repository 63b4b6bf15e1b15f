#pragma once
// The simulator's command line: one table of options read into plain values,
// so that the program, its tests and the fuzz target all read it the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/FtpServer.h"
#include "unitsim/UnitState.h"

namespace unitsim {

extern const char kUsage[];

struct Options {
  std::string address, root, stateFile, logFile;
  uint16_t controlPort = 6164;
  uint16_t ftpPort = 21;  // 0: no FTP server
  // State-file keys and their values, applied in order once the whole line
  // is read (--set, --user, --password, --version).
  std::vector<std::pair<std::string, std::string>> presets;
  FaultOptions faults;
  bool refuseLogin = false;
  bool refuseUpload = false;
  int64_t dropUploadAfter = -1;
  bool refuseRename = false;
  bool noRenameOver = false;
  int restartMs = 0;  // -1: never back after a reset
  int idleTimeoutMs = kDefaultIdleTimeoutMs;
  size_t maxFtpSessions = kDefaultMaxFtpSessions;
  uint64_t maxUploadBytes = 0;
  uint64_t ftpRate = 0;
  uint64_t minUploadRate = kDefaultMinUploadRate;
};

struct CommandLine {
  enum class Outcome { kRun, kHelp, kRefused };
  Outcome outcome = Outcome::kRun;
  Options options;
  std::string refusal;     // kRefused: why
  bool showUsage = false;  // kRefused: the usage text belongs after the reason
};

// Reads the arguments after the program's name, the address included: it
// must be dotted and within 127.0.0.0/8. Presets are only collected here;
// ApplyPresets checks them against the unit state's keys.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Sets the unit's address ("ip") and then each preset in order; false with
// the reason when a key is unknown or a value does not fit.
bool ApplyPresets(const Options& options, UnitState& state, std::string* error);

}  // namespace unitsim
