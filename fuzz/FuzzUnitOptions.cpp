// The simulator's command line as the program reads it: arguments of any
// bytes through ParseCommandLine, then the presets into a unit state. Whatever
// it takes must leave a state file of one clean line per key and a unit that
// answers every query with its table length; whatever it refuses, it says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/Options.h"
#include "unitsim/UnitState.h"

namespace {

struct Query {
  uint8_t item;
  size_t length;
};
const Query kQueries[] = {{0x64, 2},   {0x28, 16}, {0x32, 6},  {0x3C, 1}, {0x46, 16},
                          {0x5A, 300}, {0x6E, 8},  {0x78, 16}, {0x82, 4}, {0x8C, 24}};

void CheckState(const unitsim::UnitState& state) {
  // One line a key, in the table's order, however the values looked.
  const std::string described = state.Describe();
  size_t at = 0;
  for (const std::string& key : unitsim::UnitState::KeyNames()) {
    if (described.compare(at, key.size() + 1, key + "=") != 0) __builtin_trap();
    const size_t end = described.find('\n', at);
    if (end == std::string::npos) __builtin_trap();
    for (size_t i = at; i < end; ++i)
      if (static_cast<unsigned char>(described[i]) < 0x20) __builtin_trap();
    at = end + 1;
  }
  if (at != described.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says whether a sound address comes first, so that the
  // rest of the line gets past the address check; the rest are the
  // arguments, separated by NUL bytes as in argv.
  std::vector<std::string> args;
  if (data[0] & 1) args = {"--address", "127.0.0.9"};
  std::string arg;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 1) args.push_back(arg);

  const unitsim::CommandLine line = unitsim::ParseCommandLine(args);
  if (line.outcome == unitsim::CommandLine::Outcome::kRefused) {
    if (line.refusal.empty()) __builtin_trap();
    return 0;
  }
  if (line.outcome != unitsim::CommandLine::Outcome::kRun) return 0;

  // Only loopback gets this far.
  uint32_t address = 0;
  if (!unitsim::ParseDotted(line.options.address, &address) || reinterpret_cast<const uint8_t*>(&address)[0] != 127)
    __builtin_trap();
  const unitsim::FaultOptions& faults = line.options.faults;
  if (faults.splitPieces < 1 || faults.replyDelayMs < 0 || faults.extraBytes < 0 || faults.missingBytes < 0 ||
      line.options.idleTimeoutMs < 0 || line.options.maxFtpSessions < 1)
    __builtin_trap();

  unitsim::UnitState state;
  std::string error;
  if (!unitsim::ApplyPresets(line.options, state, &error) && error.empty()) __builtin_trap();
  CheckState(state);
  for (const Query& q : kQueries) {
    const unitsim::Response r = state.Handle({unitsim::kCodeQuery, q.item});
    if (!r.answered || r.reply.size() != q.length) __builtin_trap();
  }
  return 0;
}
