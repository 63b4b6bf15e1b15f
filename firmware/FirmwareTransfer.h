#pragma once
// The upload of a firmware package member, run on the worker thread: one
// file, or every file the package list names, into the unit's "C:\". It
// reaches the progress window and the user only through TransferWindow, and
// the unit only through FirmwareUploader, so it runs without a window or a
// unit in tests.

#include <cstdint>
#include <string>

namespace corvane {

class FtpConnection;

inline constexpr const char* kUnitRootDirectory = "C:\\";
inline constexpr const char* kErrorReadingFilesText = "Error reading files";
inline constexpr const char* kErrorCopyFileText = "Error copy file ";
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
};

// The session's FTP connection; without one every step fails.
class FtpUploader : public FirmwareUploader {
 public:
  explicit FtpUploader(FtpConnection* connection) : connection_(connection) {}
  bool SetCurrentDirectory(const std::string& directory) override;
  bool PutFile(const std::string& localPath, const std::string& remoteName) override;

 private:
  FtpConnection* connection_;
};

// The whole transfer. firmwareFile holds the name part of firmwarePath on
// entry and is rewritten with each list entry's name; upgradeSucceeded is
// set to 1 when the transfer counts as succeeded, before the window is
// asked to close. Failures are shown through the window; it always ends by
// closing the window.
void TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                      std::string& firmwareFile, int& upgradeSucceeded);

// A list entry's local path: the list's folder and the entry, whose
// backslashes separate folders like "/".
std::string ListEntryPath(const std::string& folder, const std::string& entry);

}  // namespace corvane
