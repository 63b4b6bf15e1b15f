#pragma once
// corvanectl: the operations on units from the command line, many units at
// once, with text or JSON out. Everything runs through the same operations
// API, payload builders and checks as the window; this is only the front.
// The program's main is a thin shell around RunCorvanectl, so tests run the
// whole command line in-process.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Cancel.h"
#include "platform/DateTime.h"

namespace corvane {
class HostResolver;
}

namespace corvane::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CliContext {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool errIsTerminal = false;  // progress bars only then
  bool inIsTerminal = false;   // a password prompt only then
  // The environment (CORVANE_USER, CORVANE_PASSWORD); null when unset.
  std::function<const char*(const char* name)> getEnv;
  // Asks for a password without echo; nothing when it cannot ask.
  std::function<std::optional<std::string>(const std::string& prompt)> askPassword;
  // The PC's clock for `--clock now`; null: the system's.
  const Clock* clock = nullptr;
  // Called once a password is held (read, typed or in the environment), so
  // the process can make sure no core dump carries it away; null: nothing.
  std::function<void()> holdingSecret;
  // Cancelled on an interrupt (Ctrl-C): every unit's work stops at once, so
  // no upload is cut off in a way the unit could take for a whole file.
  const CancelToken* interrupt = nullptr;
  // Looks up units given by host name; null: the system's resolver.
  HostResolver* resolver = nullptr;
};

// args: the whole command line, the program's name first.
int RunCorvanectl(const std::vector<std::string>& args, CliContext& context);

}  // namespace corvane::cli
