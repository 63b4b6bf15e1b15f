#pragma once
// The members of a firmware package and the tests a chosen file has to pass
// before anything is uploaded, plus the path helpers the upgrade shares.
// Paths are the file system's ("/"); the package itself comes from a CD made
// for Windows, so a backslash separates path parts as well.

#include <cstddef>
#include <string>

namespace corvane {

inline constexpr const char* kExecutableName = "ostragon.exe";
inline constexpr const char* kKernelName = "kestrel.bin";
inline constexpr const char* kPackageListName = "corvane.cvi";

// Where the executable's name sits inside each checked member; the field is
// exactly as wide as the name, with no terminator inside it.
inline constexpr long kExecutableFieldOffset = 904;
inline constexpr long kKernelFieldOffset = 1292;
inline constexpr size_t kNameFieldSize = 12;

inline constexpr const char* kInvalidExecutableText = "The selected file is invalid Corvane executable";
inline constexpr const char* kInvalidKernelText = "The selected file is an invalid Corvane kernel";
inline constexpr const char* kInvalidFirmwareText = "The selected file is an invalid Corvane firmware file.";

// True when the 12 bytes at `offset` of the file at `path` spell
// "ostragon.exe", ASCII letters in either case. A file that cannot be opened
// or read, is no regular file, or is too short fails.
bool NameFieldHoldsExecutable(const std::string& path, long offset);

bool IsValidExecutable(const std::string& path);  // field at 904
bool IsValidKernel(const std::string& path);      // field at 1292

// ASCII letters compared without regard to case; other bytes exactly.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

// The outcome of OK in the firmware dialog.
struct PackageCheck {
  bool accepted = false;
  std::string message;  // why not, when refused
};

// Cuts the name from the path and applies the first rule whose name matches:
// ostragon.exe and kestrel.bin (either case) with their content tests, then
// corvane.cvi exactly (its content is the transfer's business), else refused.
PackageCheck CheckPackageMember(const std::string& path);

// Sets `name` to what follows the last "/" or backslash of `path` (all of it
// when it has none, empty when it ends in one). An empty path leaves `name`
// as it was.
void GetFileName(const std::string& path, std::string& name);

// Sets `folder` to the part of `path` up to its last separator, ending in
// "/" (empty when the path has no separator). An empty path leaves `folder`
// as it was.
void GetFileDirectory(const std::string& path, std::string& folder);

// True when something of that name exists in the file system.
bool PathExists(const std::string& path);

// "Can not find the specified file:\n <path>."
std::string CannotFindText(const std::string& path);

}  // namespace corvane
