#pragma once
// The upgrade's progress on a terminal: one line per unit with a bar, the
// bytes sent of the total, the rate and the time left, redrawn in place.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::cli {

class ProgressBars {
 public:
  ProgressBars(std::ostream& out, std::vector<std::string> units, int width = 30);
  // Any thread. Redraws at most ten times a second, and always at the end.
  void Update(size_t unit, uint64_t sent, uint64_t total);
  void Finish(size_t unit, const std::string& outcome);
  // Draws the final state once more; the cursor ends below the bars.
  void Close();

  // One line as drawn (no escape codes), for tests.
  static std::string Line(const std::string& unit, uint64_t sent, uint64_t total, double seconds,
                          const std::string& outcome, int width);

 private:
  struct Row {
    uint64_t sent = 0, total = 0;
    std::chrono::steady_clock::time_point start;
    bool started = false;
    std::string outcome;
  };
  void Draw(bool force);

  std::ostream& out_;
  std::vector<std::string> units_;
  std::vector<Row> rows_;
  int width_;
  std::mutex mutex_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace corvane::cli
