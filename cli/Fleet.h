#pragma once
// Running one operation on many units at once, as -j and --timeout say: at
// most `jobs` units at a time, each with a cancel token of its own that its
// time limit cancels, and an interrupt that cancels them all. A unit that
// fails stops no other; the outcomes come back in the units' order, however
// the work interleaved.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Cancel.h"

namespace corvane::cli {

// What one unit's operation came to.
struct Outcome {
  bool ok = false;
  std::optional<std::string> address;                                // the unit's address, once known
  nlohmann::ordered_json values = nlohmann::ordered_json::object();  // the command's values, beside unit and ok
  std::string reason;                                                // the operations API's reason, when it failed
  std::string message;                                               // the window's words for it
};

class Fleet {
 public:
  using Operation = std::function<Outcome(size_t index, const std::string& unit, const CancelToken& cancel)>;

  // timeoutSeconds: each unit's time limit, 0 for none; interrupt: null for none.
  Fleet(int jobs, double timeoutSeconds, const CancelToken* interrupt);

  // The operation on every unit; its outcome, or "timeout" or "interrupted"
  // for a unit whose work the limit or an interrupt cut short.
  std::vector<Outcome> Run(const std::vector<std::string>& units, const Operation& operation);

 private:
  std::string SecondsText() const;
  void Start(size_t i);
  bool End(size_t i);
  void Watch();

  int jobs_;
  double timeout_;
  const CancelToken* interrupt_;
  std::vector<std::unique_ptr<CancelToken>> tokens_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<size_t, std::chrono::steady_clock::time_point> deadlines_;
  std::vector<bool> timedOut_;
  bool finished_ = false;
};

}  // namespace corvane::cli
