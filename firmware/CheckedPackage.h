#pragma once
// A package list (corvane.cvi) read whole and checked before anything is
// uploaded. The package comes from a CD, a download or a colleague: the list
// may only name regular files inside its own folder, and only a few of them,
// so that a hostile list uploads nothing at all rather than part of itself.
// Files that are simply missing are left to the upload, which reports each.

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

inline constexpr size_t kMaxPackageEntries = 64;  // a firmware package has a handful

inline constexpr const char* kErrorReadingFilesText = "Error reading files";
inline constexpr const char* kPackageListNamesNoFileText = "The package list names no file.";
inline constexpr const char* kOutsidePackageFolderText = " is outside the package folder";

// One file the list names: where it is read from and the name it is stored
// under on the unit.
struct PackageEntry {
  std::string localPath;   // the list's folder and the entry, "/" between folders
  std::string remoteName;  // the name part of the entry
};

struct CheckedPackage {
  bool accepted = false;
  std::vector<PackageEntry> entries;  // in the list's order, when accepted
  std::string refusal;                // one message naming the entry and the reason, when not
};

// Reads the list at listPath and checks every entry. Refused: a list that
// cannot be read or is no regular file; no entries; more than
// kMaxPackageEntries; an empty entry; an entry that is absolute, has a ".."
// part (either separator) or resolves, links followed, outside the list's
// folder; an entry that exists but is no regular file.
CheckedPackage CheckPackageList(const std::string& listPath);

// Opens every file of an accepted package and checks it as the firmware
// dialog checks a chosen file: it exists, is a regular file, and an
// executable or kernel image holds the executable's name. Empty when all
// pass, else the first file's path and what is wrong with it.
std::string CheckPackageMembers(const CheckedPackage& package);

// A list entry's local path: the list's folder and the entry, whose
// backslashes separate folders like "/".
std::string ListEntryPath(const std::string& folder, const std::string& entry);

}  // namespace corvane
