/*
 * Decides whether a chosen file may go into a firmware package, and splits paths on either "/" or
 * backslash. CheckPackageMember takes the name from the path and picks a rule. The executable and
 * kernel rules read a 12-byte field at a fixed offset through NameFieldHoldsExecutable, which
 * compares it case-blind with EqualsIgnoringCase.
 */
#include "firmware/FirmwarePackage.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/RegularFile.h"

namespace corvane {

namespace {

// Only A to Z are changed, so bytes above 127 compare exactly whatever the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Equal lengths let the loop index both strings.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool NameFieldHoldsExecutable(const std::string& path, long offset) {
  // Only a regular file: a pipe or device of that name would block the window.
  const RegularFile file = RegularFile::Open(path);
  if (!file.IsOpen()) return false;
  // An offset past the end still seeks; the short read below then fails.
  if (fseek(file.Stream(), offset, SEEK_SET) != 0) return false;
  char field[kNameFieldSize];
  // A file shorter than offset + 12 bytes fails here.
  if (fread(field, 1, sizeof field, file.Stream()) != sizeof field) return false;
  // A zero byte inside the field can never match the name.
  return EqualsIgnoringCase(std::string(field, sizeof field), kExecutableName);
}

bool IsValidExecutable(const std::string& path) { return NameFieldHoldsExecutable(path, kExecutableFieldOffset); }

bool IsValidKernel(const std::string& path) { return NameFieldHoldsExecutable(path, kKernelFieldOffset); }

PackageCheck CheckPackageMember(const std::string& path) {
  std::string name;
  GetFileName(path, name);
  if (EqualsIgnoringCase(name, kExecutableName)) {
    if (IsValidExecutable(path)) return {true, {}};
    return {false, kInvalidExecutableText};
  }
  if (EqualsIgnoringCase(name, kKernelName)) {
    if (IsValidKernel(path)) return {true, {}};
    return {false, kInvalidKernelText};
  }
  // The list's name is taken in lower case only.
  if (name == kPackageListName) return {true, {}};
  return {false, kInvalidFirmwareText};
}

void GetFileName(const std::string& path, std::string& name) {
  if (path.empty()) return;
  const size_t sep = path.find_last_of("/\\");
  // "dir/" gives an empty name; "a\\b.exe" gives "b.exe".
  name = sep == std::string::npos ? path : path.substr(sep + 1);
}

void GetFileDirectory(const std::string& path, std::string& folder) {
  if (path.empty()) return;
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) {
    folder.clear();
    return;
  }
  // Backslashes before the last separator stay: "D:\\pkg\\x" gives "D:\\pkg/".
  folder = path.substr(0, sep);
  folder += '/';
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // An empty path is refused before stat sees it.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string CannotFindText(const std::string& path) { return "Can not find the specified file:\n " + path + "."; }

}  // namespace corvane
