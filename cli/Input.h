#pragma once
// What corvanectl takes from outside: files the user names (unit lists,
// password files, snapshots) read as the hostile input they may be, the
// numbers and texts typed, and UNIT arguments. A wrong one is a UsageError:
// said once, exit 2, no unit touched.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

// A wrong command line: said once, exit 2, no unit touched.
struct UsageError {
  std::string text;
};

inline constexpr size_t kUnitFileLimit = 1024 * 1024;    // an address list, not a database
inline constexpr size_t kSecretFileLimit = 4096;         // a password file holds one line
inline constexpr size_t kSnapshotFileLimit = 64 * 1024;  // a snapshot is a few hundred bytes
inline constexpr int kMaxJobs = 256;
inline constexpr int kMaxTimeoutSeconds = 7 * 24 * 3600;

// What a small file must be beyond regular: nothing, or a secret's file.
enum class FileKind { kPlain, kSecret };

// A regular file of at most `limit` bytes, whole; `what` names it in the
// messages. A secret's file must be readable by its owner only.
std::string ReadSmallFile(const std::string& path, size_t limit, const std::string& what,
                          FileKind kind = FileKind::kPlain);

// The first line of a secret's file, without its line end; never empty.
std::string ReadSecretFile(const std::string& path, const std::string& what);

// A text the user typed, shown in a message: a few characters at most.
std::string Quoted(const std::string& text);

// -j, --jobs: a whole number from 1 to kMaxJobs.
int ParseJobs(const std::string& text);

// --timeout SECONDS: above 0, at most a week, at most three decimals.
double ParseTimeout(const std::string& text);

// The text without the blanks around it.
std::string Trim(const std::string& text);

// A text the user gave, as the unit will get it (Latin-1); `what` names it
// when it holds a character the unit cannot take.
std::string ToUnitText(const std::string& text, const std::string& what);

// Why a UNIT as typed can be no unit, or nothing when it can be one.
std::optional<std::string> UnitTextRefusal(const std::string& text);

// UNIT arguments: dotted addresses, host names, and @FILE with one a line
// and # comments; at least one.
std::vector<std::string> ExpandUnits(const std::vector<std::string>& given);

}  // namespace corvane::cli
