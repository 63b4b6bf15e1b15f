// The simulator's command line: --set KEY=VALUE with any value, and the
// --fault-on selectors. A value it takes must show in the state file as one
// clean line, and the unit must answer every query with its table length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/UnitState.h"

namespace {

const char* const kKeys[] = {"ip",       "mask",        "dns",      "gateway",  "sntp_enabled", "sntp_status",
                             "sntp_server", "tz_index", "tz_rule",  "tz_name",  "clock",        "user",
                             "password", "description", "mem_total", "mem_heap", "free_storage", "startup",
                             "unmerged", "version",     "resets",   "requests", "uploads",      "no_such_key"};

struct Query {
  uint8_t item;
  size_t length;
};
const Query kQueries[] = {{0x64, 2}, {0x28, 16}, {0x32, 6},  {0x3C, 1},  {0x46, 16},
                          {0x5A, 300}, {0x6E, 8}, {0x78, 16}, {0x82, 4}, {0x8C, 24}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
  const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);

  unitsim::UnitState state;
  std::string error;
  const bool taken = state.Set(key, value, &error);
  if (!taken && error.empty()) __builtin_trap();
  const std::string described = state.Describe();
  for (char c : described)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') __builtin_trap();
  // One line a key, however the value looked.
  size_t lines = 0;
  for (char c : described) lines += c == '\n';
  if (lines != 23) __builtin_trap();
  for (const Query& q : kQueries) {
    const unitsim::Response r = state.Handle({unitsim::kCodeQuery, q.item});
    if (!r.answered || r.reply.size() != q.length) __builtin_trap();
  }

  unitsim::RequestSelector selector;
  if (unitsim::ParseSelector(value, &selector)) {
    unitsim::RequestSelector again;
    const std::string text = std::to_string(selector.code) + ":" + std::to_string(selector.sub);
    if (!unitsim::ParseSelector(text, &again) || again.code != selector.code || again.sub != selector.sub)
      __builtin_trap();
  }
  uint32_t address = 0;
  if (unitsim::ParseDotted(value, &address)) {
    uint32_t back = 0;
    if (!unitsim::ParseDotted(unitsim::DottedText(address), &back) || back != address) __builtin_trap();
  }
  return 0;
}
