#pragma once
// The operating-system version record, filled once at start-up. Linux reports
// the NT family's platform identifier, which enables the paths that need it.

#include <cstdint>

namespace corvane {

inline constexpr uint32_t kVerPlatformWin32Windows = 1;
inline constexpr uint32_t kVerPlatformWin32NT = 2;
inline constexpr uint32_t kOsVersionInfoSize = 148;

struct OsVersionInfo {
  uint32_t dwOSVersionInfoSize = 0;
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
};

// Fills the record from the running kernel. The size field must be
// kOsVersionInfoSize; anything else is refused, so a caller with a record of
// another shape gets a failure instead of a half-filled record.
bool GetVersionEx(OsVersionInfo* info);

// The one record of the program.
OsVersionInfo& TheOsVersion();

}  // namespace corvane
