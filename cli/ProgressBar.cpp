/*
 * Draws one progress line per unit and redraws the whole block in place with ANSI escape codes.
 * Update and Finish store a unit's latest counts or outcome under the mutex, then call Draw. Draw
 * skips unforced redraws that come within 100 ms of the last one, while Finish and Close always
 * redraw. Line is static and depends only on its arguments.
 */
#include "cli/ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace corvane::cli {

namespace {

// Picks the largest unit the value reaches and shows one decimal above bytes: 1536 gives "1.5 KiB"
// and 1023 gives "1023 B".
std::string Bytes(uint64_t n) {
  char text[32];
  if (n >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", n / (1024.0 * 1024.0));
  else if (n >= 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", n / 1024.0);
  else
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  return text;
}

}  // namespace

ProgressBars::ProgressBars(std::ostream& out, std::vector<std::string> units, int width)
    : out_(out), units_(std::move(units)), rows_(units_.size()), width_(width) {}

std::string ProgressBars::Line(const std::string& unit, uint64_t sent, uint64_t total, double seconds,
                               const std::string& outcome, int width) {
  // A zero total gives an empty bar instead of a division by zero. The fill rounds to the nearest
  // cell: one third of width 30 gives 10.
  const double fraction = total ? static_cast<double>(sent) / static_cast<double>(total) : 0.0;
  const int filled = static_cast<int>(fraction * width + 0.5);
  std::string line = unit;
  // Names are padded to at least 15 characters, and longer names stay whole and push the bar
  // right.
  line.resize(std::max<size_t>(line.size(), 15), ' ');
  // The min keeps a sent count above the total from overfilling the bar.
  line += " [" + std::string(static_cast<size_t>(std::min(filled, width)), '#') +
          std::string(static_cast<size_t>(width - std::min(filled, width)), '-') + "] ";
  line += Bytes(sent) + " / " + Bytes(total);
  if (!outcome.empty()) return line + "  " + outcome;
  // The rate waits for 0.2 s and some bytes, so early readings give no wild figure. The time left
  // is shown as minutes:seconds, so 150 s becomes 2:30.
  if (seconds > 0.2 && sent > 0) {
    const double rate = static_cast<double>(sent) / seconds;
    char tail[64];
    const double left = total > sent ? static_cast<double>(total - sent) / rate : 0.0;
    std::snprintf(tail, sizeof tail, "  %s/s  %d:%02d left", Bytes(static_cast<uint64_t>(rate)).c_str(),
                  static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    line += tail;
  }
  return line;
}

void ProgressBars::Update(size_t unit, uint64_t sent, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unit >= rows_.size()) return;
  Row& row = rows_[unit];
  // The timer starts at the first nonzero count, so time spent before any byte moves does not
  // lower the rate.
  if (!row.started && sent > 0) {
    row.started = true;
    row.start = std::chrono::steady_clock::now();
  }
  row.sent = sent;
  row.total = total;
  Draw(false);
}

void ProgressBars::Finish(size_t unit, const std::string& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unit >= rows_.size()) return;
  rows_[unit].outcome = outcome;
  Draw(true);
}

void ProgressBars::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  Draw(true);
}

void ProgressBars::Draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // Back to the first bar's line, then each line cleared and drawn.
  if (drawn_) out_ << "\x1b[" << rows_.size() << "F";
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const double seconds = row.started ? std::chrono::duration<double>(now - row.start).count() : 0.0;
    // ESC [ 2 K clears the line, so a shorter line leaves no tail from the previous draw.
    out_ << "\x1b[2K" << Line(units_[i], row.sent, row.total, seconds, row.outcome, width_) << '\n';
  }
  out_.flush();
  drawn_ = true;
}

}  // namespace corvane::cli
