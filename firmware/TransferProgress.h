#pragma once
// Bytes sent of the total and the time left, in plain words: what the
// progress window shows under its clip. No window in here, so a command
// line can say the same.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// "16,777,216": digits in groups of three, so a size can be read at a glance.
std::string GroupedNumber(uint64_t value);

// "0:07", "12:34", "1:02:03".
std::string ClockDuration(uint64_t seconds);

// The time left at the average rate so far (sent bytes in elapsedSeconds),
// rounded up to whole seconds; none while there is too little to go by.
std::optional<uint64_t> SecondsLeft(uint64_t sent, uint64_t total, double elapsedSeconds);

// "12,345,678 of 16,777,216 bytes, 0:07 left", without the time left when
// it is not known.
std::string TransferProgressText(uint64_t sent, uint64_t total, std::optional<uint64_t> secondsLeft);

}  // namespace corvane
