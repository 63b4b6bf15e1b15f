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
inline constexpr const char* kResetQuestionText =
    "Upgrading latest Corvane firmware succeeded.\nDo you want to reset Corvane now?";
inline constexpr int kSingleUploadDelayMs = 100;

// What the worker may ask of the progress window. The program's one carries
// each call over to the user-interface thread.
class TransferWindow {
 public:
  virtual ~TransferWindow() = default;
  // Shows the name of the file in transfer.
  virtual void SetLabel(const std::string& text) = 0;
  // Bytes of the file in transfer sent so far, of its size.
  virtual void SetProgress(uint64_t sent, uint64_t total) { (void)sent, (void)total; }
  // Shows a message box and returns once the user has answered it.
  virtual int MessageBox(const std::string& text, unsigned flags) = 0;
  // Ends the progress window; the last call the worker makes.
  virtual void Close() = 0;
};

// The unit's FTP server as the transfer uses it.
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
  // Why the last upload failed, in a sentence for the user; empty when the
  // uploader cannot tell.
  virtual std::string LastFailureText() const { return {}; }
};

// The session's FTP connection; without one every step fails.
class FtpUploader : public FirmwareUploader {
 public:
  explicit FtpUploader(FtpConnection* connection) : connection_(connection) {}
  bool SetCurrentDirectory(const std::string& directory) override;
  bool PutFile(const std::string& localPath, const std::string& remoteName) override;
  std::optional<uint64_t> RemoteSize(const std::string& remoteName) override;
  std::string LastFailureText() const override;

 private:
  FtpConnection* connection_;
};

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
  std::vector<FileResult> files;  // every file tried, in order
};

// The whole transfer with a report: as below, and a file counts as stored
// only when the unit then gives its size as the local file's (where it can
// tell a size at all).
TransferReport TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                                const TransferOptions& options);

// The fewer bytes a text for the user can show: "12,345,678 bytes".
std::string ByteCountText(uint64_t bytes);

// The whole transfer. firmwareFile holds the name part of firmwarePath on
// entry and is rewritten with each list entry's name; upgradeSucceeded is
// set to 1 when the transfer counts as succeeded, before the window is
// asked to close. Failures are shown through the window; it always ends by
// closing the window.
//
// A package list is read and checked whole first (CheckPackageList): a list
// it refuses uploads nothing and shows the one reason. A single file is the
// user's own choice and may lie anywhere, but must be a regular file.
void TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                      std::string& firmwareFile, int& upgradeSucceeded);

}  // namespace corvane
