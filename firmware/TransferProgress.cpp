#include "firmware/TransferProgress.h"

#include <cmath>

namespace corvane {

namespace {

// Below this the rate is mostly the start-up of the upload; a guess from it
// would jump about.
constexpr double kMinimumElapsedSeconds = 0.5;

}  // namespace

std::string GroupedNumber(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string ClockDuration(uint64_t seconds) {
  const uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  auto twoDigits = [](uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(rest);
  return std::to_string(minutes) + ":" + twoDigits(rest);
}

std::optional<uint64_t> SecondsLeft(uint64_t sent, uint64_t total, double elapsedSeconds) {
  if (sent > total) return std::nullopt;
  if (sent == total) return 0;
  if (sent == 0 || !(elapsedSeconds >= kMinimumElapsedSeconds)) return std::nullopt;
  const double left = std::ceil(static_cast<double>(total - sent) * elapsedSeconds / static_cast<double>(sent));
  // A rate so low that the answer means nothing is as good as unknown.
  if (!(left < 1e9)) return std::nullopt;
  return static_cast<uint64_t>(left);
}

std::string TransferProgressText(uint64_t sent, uint64_t total, std::optional<uint64_t> secondsLeft) {
  std::string text = GroupedNumber(sent) + " of " + GroupedNumber(total) + " bytes";
  if (secondsLeft) text += ", " + ClockDuration(*secondsLeft) + " left";
  return text;
}

}  // namespace corvane
