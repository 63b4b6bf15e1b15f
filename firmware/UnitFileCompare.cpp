#include "firmware/UnitFileCompare.h"

#include <cstdio>

#include "firmware/CheckedPackage.h"
#include "firmware/FirmwarePackage.h"
#include "platform/Cancel.h"
#include "platform/RegularFile.h"

namespace corvane {

bool PackageCompareResult::Same() const {
  if (!refusal.empty() || cancelled || files.empty()) return false;
  for (const FileCompareResult& file : files) {
    if (!file.Same()) return false;
  }
  return true;
}

FileCompareResult CompareWithUnitFile(FirmwareUploader& ftp, const std::string& localPath,
                                      const std::string& remoteName) {
  FileCompareResult result;
  result.localPath = localPath;
  result.remoteName = remoteName;
  RegularFile local = RegularFile::Open(localPath);
  if (!local.IsOpen()) return result;
  const uint64_t localBytes = local.Size();
  result.localBytes = localBytes;
  result.unitBytes = ftp.RemoteSize(remoteName);
  if (!result.unitBytes) {
    result.comparison = FileComparison::NoSize;
    return result;
  }
  if (*result.unitBytes != localBytes) {
    result.comparison = FileComparison::SizeDiffers;
    return result;
  }
  // At most the size the unit gave: a server that then sends more is not
  // believed, and a file that grew is no match anyway.
  const std::optional<std::string> theirs = ftp.ReadFile(remoteName, localBytes);
  if (!theirs) {
    result.comparison = FileComparison::SameSize;
    return result;
  }
  std::string ours(static_cast<size_t>(localBytes), '\0');
  const size_t read = localBytes == 0 ? 0 : std::fread(ours.data(), 1, ours.size(), local.Stream());
  result.comparison =
      read == ours.size() && *theirs == ours ? FileComparison::SameContent : FileComparison::ContentDiffers;
  return result;
}

PackageCompareResult CompareWithUnitFiles(FirmwareUploader& ftp, const std::string& path, const CancelToken* cancel) {
  PackageCompareResult result;
  std::vector<PackageEntry> files;
  std::string name;
  GetFileName(path, name);
  if (name == kPackageListName) {
    CheckedPackage package = CheckPackageList(path);
    if (!package.accepted) {
      result.refusal = package.refusal;
      return result;
    }
    files = std::move(package.entries);
  } else {
    files.push_back({path, name});
  }
  // The unit's own folder; a server without it keeps its current one.
  ftp.SetCurrentDirectory(kUnitRootDirectory);
  for (const PackageEntry& file : files) {
    FileCompareResult compared = CompareWithUnitFile(ftp, file.localPath, file.remoteName);
    // A cancel may have cut the file's reads short: its result says nothing.
    if (cancel && cancel->Cancelled()) break;
    result.files.push_back(std::move(compared));
  }
  result.cancelled = cancel && cancel->Cancelled();
  return result;
}

}  // namespace corvane
