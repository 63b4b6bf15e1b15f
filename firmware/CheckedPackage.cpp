#include "firmware/CheckedPackage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "firmware/FirmwarePackage.h"
#include "firmware/PackageList.h"
#include "platform/RegularFile.h"

namespace corvane {

namespace {

// The path with every symbolic link and "." or ".." resolved; false when a
// part of it does not exist or cannot be looked at.
bool Resolve(const std::string& path, std::string* resolved) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return false;
  *resolved = real.get();
  return true;
}

bool IsWithin(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Absolute on either system: "/x", "\x", and a drive letter ("C:\x", "C:x").
bool IsAbsoluteEntry(const std::string& entry) {
  if (entry[0] == '/' || entry[0] == '\\') return true;
  const char c = entry[0];
  return entry.size() >= 2 && entry[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

bool HasParentPart(const std::string& entry) {
  size_t start = 0;
  while (start <= entry.size()) {
    size_t end = entry.find_first_of("/\\", start);
    if (end == std::string::npos) end = entry.size();
    if (entry.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Empty when the entry may be uploaded, else the reason it may not.
std::string EntryRefusal(const std::string& root, const std::string& entry, const PackageEntry& checked) {
  if (IsAbsoluteEntry(entry) || HasParentPart(entry)) return entry + kOutsidePackageFolderText;
  // A name ending in a separator names a folder.
  if (checked.remoteName.empty()) return NotRegularFileText(entry);
  std::string resolved;
  if (Resolve(checked.localPath, &resolved)) {
    if (!IsWithin(root, resolved)) return entry + kOutsidePackageFolderText;
    struct stat st {};
    if (stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotRegularFileText(entry);
    return {};
  }
  // Something is there, but leads nowhere: a dangling link or a loop of links.
  struct stat st {};
  if (lstat(checked.localPath.c_str(), &st) == 0) return NotRegularFileText(entry);
  // Missing: the upload reports it, unless its folder already lies outside.
  std::string folder;
  GetFileDirectory(checked.localPath, folder);
  if (!folder.empty() && Resolve(folder, &resolved) && !IsWithin(root, resolved))
    return entry + kOutsidePackageFolderText;
  return {};
}

CheckedPackage Refused(std::string reason) {
  CheckedPackage package;
  package.refusal = std::move(reason);
  return package;
}

}  // namespace

std::string CheckPackageMembers(const CheckedPackage& package) {
  for (const PackageEntry& entry : package.entries) {
    const RegularFile file = RegularFile::Open(entry.localPath);
    switch (file.Status()) {
      case OpenStatus::kOpened: break;
      case OpenStatus::kMissing: return CannotFindText(entry.localPath);
      case OpenStatus::kFolder:
      case OpenStatus::kNotRegular: return NotRegularFileText(entry.localPath);
      case OpenStatus::kFailed: return entry.localPath + " cannot be read.";
    }
    if (EqualsIgnoringCase(entry.remoteName, kExecutableName) && !IsValidExecutable(entry.localPath))
      return entry.localPath + ": " + kInvalidExecutableText;
    if (EqualsIgnoringCase(entry.remoteName, kKernelName) && !IsValidKernel(entry.localPath))
      return entry.localPath + ": " + kInvalidKernelText;
  }
  return {};
}

std::string ListEntryPath(const std::string& folder, const std::string& entry) {
  std::string path = folder + entry;
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

CheckedPackage CheckPackageList(const std::string& listPath) {
  PackageList list;
  if (!list.Open(listPath)) {
    if (list.LastOpenStatus() == OpenStatus::kNotRegular) return Refused(NotRegularFileText(listPath));
    return Refused(kErrorReadingFilesText);
  }
  std::string folder;
  GetFileDirectory(listPath, folder);
  std::string root;
  if (!Resolve(folder.empty() ? std::string(".") : folder, &root)) return Refused(kErrorReadingFilesText);

  CheckedPackage package;
  std::string entry;
  while (list.ReadEntry(&entry)) {
    if (package.entries.size() == kMaxPackageEntries)
      return Refused("The package list names more than " + std::to_string(kMaxPackageEntries) + " files.");
    if (entry.empty())
      return Refused("Entry " + std::to_string(package.entries.size() + 1) + " of the package list is empty.");
    PackageEntry checked;
    checked.localPath = ListEntryPath(folder, entry);
    GetFileName(checked.localPath, checked.remoteName);
    std::string refusal = EntryRefusal(root, entry, checked);
    if (!refusal.empty()) return Refused(std::move(refusal));
    package.entries.push_back(std::move(checked));
  }
  // A list that broke off part-way is not the package.
  if (list.Failed()) return Refused(kErrorReadingFilesText);
  if (package.entries.empty()) return Refused(kPackageListNamesNoFileText);
  package.accepted = true;
  return package;
}

}  // namespace corvane
