#pragma once
// The upload of a firmware package member, run on the worker thread: one
// file, or every file the package list names, into the unit's "C:\". It
// reaches the progress window and the user only through TransferWindow, and
// the unit only through FirmwareUploader, so it runs without a window or a
// unit in tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware/CheckedPackage.h"

namespace corvane {

class CancelToken;
class FtpConnection;

inline constexpr const char* kUnitRootDirectory = "C:\\";
// Followed by the file's path, then on a line of its own why it failed.
inline constexpr const char* kErrorCopyFileText = "Error copy file ";
// After this many failed files in a row the unit is taken to be gone, and
// the rest of the list is not tried file by file.
inline constexpr int kMaxFailedCopiesInARow = 3;
inline constexpr const char* kCopiesStoppedText = "Four files in a row could not be copied: the upgrade stops here.";
static_assert(kMaxFailedCopiesInARow == 3, "kCopiesStoppedText counts the failures");
inline constexpr int kSingleUploadDelayMs = 100;

// What the worker may ask of the progress window. The program's one carries
// each call over to the user-interface thread.
class TransferWindow {
 public:
  virtual ~TransferWindow() = default;
  // Shows the name of the file in transfer.
  virtual void SetLabel(const std::string& text) = 0;
  // A file of the package begins: its number (from 1) of fileCount, and the
  // bytes of the files before it of the package's bytes. Told before its
  // label; told again when the file has to be sent once more.
  virtual void BeginFile(size_t number, size_t fileCount, uint64_t bytesBefore, uint64_t packageBytes) {
    (void)number, (void)fileCount, (void)bytesBefore, (void)packageBytes;
  }
  // Bytes of the file in transfer sent so far, of its size.
  virtual void SetProgress(uint64_t sent, uint64_t total) { (void)sent, (void)total; }
  // Shows a message box and returns once the user has answered it.
  virtual int MessageBox(const std::string& text, unsigned flags) = 0;
  // Ends the progress window; the last call the worker makes.
  virtual void Close() = 0;
};

enum class RenameOutcome {
  kRenamed,
  kUnsupported,  // the server has no renaming at all
  kRefused,      // the server refused this rename (a name that exists, say)
  kFailed,       // no answer: the connection broke off, a cancel
};

// The unit's FTP server as the transfer uses it. Renaming and deleting are
// optional: a server without them gets each file uploaded in place.
class FirmwareUploader {
 public:
  virtual ~FirmwareUploader() = default;
  virtual bool SetCurrentDirectory(const std::string& directory) = 0;
  // Binary upload of a local file under remoteName.
  virtual bool PutFile(const std::string& localPath, const std::string& remoteName) = 0;
  // The size the unit gives for a stored file; nothing when it cannot tell.
  virtual std::optional<uint64_t> RemoteSize(const std::string& remoteName) {
    (void)remoteName;
    return std::nullopt;
  }
  // A stored file's content, read back; nothing when the server does not
  // hand it out or it is longer than maxBytes.
  virtual std::optional<std::string> ReadFile(const std::string& remoteName, uint64_t maxBytes) {
    (void)remoteName, (void)maxBytes;
    return std::nullopt;
  }
  // Why the last upload failed, in a sentence for the user; empty when the
  // uploader cannot tell.
  virtual std::string LastFailureText() const { return {}; }
  // Whether the server knows renaming, asked without changing anything.
  virtual bool CanRename() { return false; }
  virtual RenameOutcome Rename(const std::string& fromName, const std::string& toName) {
    (void)fromName, (void)toName;
    return RenameOutcome::kUnsupported;
  }
  virtual bool Remove(const std::string& remoteName) {
    (void)remoteName;
    return false;
  }
  // While set, a cancel that came does not stop the calls: the tidying up
  // after it, and the renames that put a complete package in place, run to
  // their end.
  virtual void IgnoreCancel(bool ignore) { (void)ignore; }
  // A line for the trace, when one is kept.
  virtual void Note(const std::string& text) { (void)text; }
};

// The session's FTP connection; without one every step fails.
class FtpUploader : public FirmwareUploader {
 public:
  explicit FtpUploader(FtpConnection* connection) : connection_(connection) {}
  bool SetCurrentDirectory(const std::string& directory) override;
  bool PutFile(const std::string& localPath, const std::string& remoteName) override;
  std::optional<uint64_t> RemoteSize(const std::string& remoteName) override;
  std::optional<std::string> ReadFile(const std::string& remoteName, uint64_t maxBytes) override;
  std::string LastFailureText() const override;
  bool CanRename() override;
  RenameOutcome Rename(const std::string& fromName, const std::string& toName) override;
  bool Remove(const std::string& remoteName) override;
  void IgnoreCancel(bool ignore) override;
  void Note(const std::string& text) override;

 private:
  FtpConnection* connection_;
  const CancelToken* heldCancel_ = nullptr;
  bool ignoring_ = false;
};

// The name a package's file is uploaded under until the whole package is
// on the unit: a DOS name (8.3), so the unit's file system takes it.
std::string TemporaryName(size_t index);

// The words after a failed or cancelled upgrade: which files failed, that
// the unit was not reset, and whether its old files are unchanged.
std::string UpgradeFailedText(const std::vector<std::string>& failedNames, bool oldFilesKept);
std::string UpgradeCancelledText(bool oldFilesKept);

struct TransferOptions {
  // A cancel ends the transfer after the file in work, without boxes.
  const CancelToken* cancel = nullptr;
  // Asked once the files and their total size are known, before the first
  // byte: a text back refuses the upgrade with that reason.
  std::function<std::string(uint64_t totalBytes)> beforeFirstByte;
};

struct FileResult {
  std::string localPath;
  std::string remoteName;
  bool stored = false;
};

struct TransferReport {
  bool succeeded = false;
  bool cancelled = false;
  // The files went up under temporary names and were renamed into place
  // only once all were complete, so a failure left the unit's files as
  // they were. False: each was uploaded over the old one.
  bool oldFilesKept = false;
  std::vector<FileResult> files;  // every file tried, in order; stored: in place and whole
};

// The whole transfer, with a report. Failures are shown through the window;
// it always ends by closing the window. A package list is read and checked
// whole first (CheckPackageList): a list it refuses uploads nothing and
// shows the one reason. A single file is the user's own choice and may lie
// anywhere, but must be a regular file.
//
// A file counts as stored only when the unit then gives its size as the
// local file's (where it can tell a size at all). The upgrade succeeds only
// when every file is stored.
// Where the server can rename, each file goes up under a temporary name and
// its size is checked; only when all are complete are they renamed into
// place, so a failure or a cancel leaves the old files whole. A failed
// transfer ends with one box naming the files that failed; a cancelled one
// with one that says so.
TransferReport TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                                const TransferOptions& options);

// The fewer bytes a text for the user can show: "12,345,678 bytes".
std::string ByteCountText(uint64_t bytes);

}  // namespace corvane
