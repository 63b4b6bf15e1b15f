/*
 * Fills the version record from the running kernel's release string and hands out the one shared
 * record that start-up code fills through GetVersionEx.
 */
#include "platform/OsVersion.h"

#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

namespace corvane {

bool GetVersionEx(OsVersionInfo* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != kOsVersionInfoSize) return false;
  struct utsname name;
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.1-rc2" gives 6, 1 and build 0; a failed uname or unparsed fields leave
  // zeros.
  if (uname(&name) == 0) std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  // The NT family's identifier: the paths guarded by it work here.
  info->dwPlatformId = kVerPlatformWin32NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return true;
}

OsVersionInfo& TheOsVersion() {
  // One static record, so every caller sees the same fields once filled.
  static OsVersionInfo record;
  return record;
}

}  // namespace corvane
