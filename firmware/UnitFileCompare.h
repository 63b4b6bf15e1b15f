#pragma once
// Whether the unit already holds a firmware package, file by file, so an
// upgrade (and the reset after it) that would change nothing can be skipped.
// The size decides when it differs; equal sizes are confirmed by reading the
// file back where the unit's FTP server hands it out. Reaches the unit only
// through FirmwareUploader, so it runs without a unit in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareTransfer.h"

namespace corvane {

class CancelToken;

enum class FileComparison {
  LocalUnreadable,  // the package's own file cannot be read: nothing to compare
  NoSize,           // the unit gives no size: the file is missing, or the server cannot tell
  SizeDiffers,
  SameSize,  // equal sizes, and the unit does not hand the file out: the size is all there is
  ContentDiffers,
  SameContent,
};

struct FileCompareResult {
  std::string localPath;
  std::string remoteName;
  FileComparison comparison = FileComparison::LocalUnreadable;
  std::optional<uint64_t> localBytes;  // when the local file could be opened
  std::optional<uint64_t> unitBytes;   // when the unit told a size
  bool Same() const { return comparison == FileComparison::SameSize || comparison == FileComparison::SameContent; }
};

struct PackageCompareResult {
  std::string refusal;  // why the package cannot be compared (a list that fails its check); empty otherwise
  bool cancelled = false;
  std::vector<FileCompareResult> files;  // every file compared, in the package's order
  bool Same() const;                     // no refusal, no cancel, and every file the same
};

// Compares the package member at path (one file, or every file a package
// list names) with the files of the same names in the unit's folder. A
// cancel stops before the next file; the files compared so far stay.
PackageCompareResult CompareWithUnitFiles(FirmwareUploader& ftp, const std::string& path, const CancelToken* cancel);

// One file: as above.
FileCompareResult CompareWithUnitFile(FirmwareUploader& ftp, const std::string& localPath,
                                      const std::string& remoteName);

}  // namespace corvane
