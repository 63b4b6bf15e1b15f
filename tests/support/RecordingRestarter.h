#pragma once
// A Restarter for tests: writes down each request, and how many message
// boxes had been shown by then, and never restarts anything.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Restarter.h"
#include "tests/support/RecordingPrompter.h"

namespace corvane::testing {

struct RestartEvent {
  std::string what;   // "privilege" or "restart"
  unsigned flags;     // restart: the flags asked for
  uint32_t reserved;  // restart: the second argument
  size_t boxesShown;  // message boxes shown before this request
};

class RecordingRestarter : public Restarter {
 public:
  explicit RecordingRestarter(const RecordingPrompter& prompter) : prompter_(prompter) {}

  uint32_t EnableShutdownPrivilege() override {
    events.push_back({"privilege", 0, 0, prompter_.boxes.size()});
    return 0;
  }
  bool ExitWindows(unsigned flags, uint32_t reserved) override {
    events.push_back({"restart", flags, reserved, prompter_.boxes.size()});
    return true;
  }

  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (const RestartEvent& e : events) n += e.what == what ? 1 : 0;
    return n;
  }

  std::vector<RestartEvent> events;

 private:
  const RecordingPrompter& prompter_;
};

}  // namespace corvane::testing
