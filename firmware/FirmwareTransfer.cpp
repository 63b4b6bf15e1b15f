#include "firmware/FirmwareTransfer.h"

#include <chrono>
#include <thread>

#include "firmware/FirmwarePackage.h"
#include "platform/Cancel.h"
#include "platform/FtpConnection.h"
#include "platform/Prompter.h"
#include "platform/RegularFile.h"
#include "res/StringTable.h"

namespace corvane {

bool FtpUploader::SetCurrentDirectory(const std::string& directory) {
  return connection_ && connection_->SetCurrentDirectory(directory);
}

bool FtpUploader::PutFile(const std::string& localPath, const std::string& remoteName) {
  return connection_ && connection_->PutFile(localPath, remoteName, /*binary=*/true);
}

std::string FtpUploader::LastFailureText() const {
  if (!connection_) return "There is no FTP connection to Corvane.";
  switch (connection_->LastFailure()) {
    case FtpFailure::Refused:
      // The server's own line says why; it comes last.
      return connection_->LastError().empty() ? "Corvane refused it."
                                              : "Corvane refused it: " + connection_->LastError();
    case FtpFailure::ConnectionLost: return "The connection to Corvane broke off during the upload.";
    case FtpFailure::TimedOut: return "Corvane stopped answering during the upload.";
    case FtpFailure::CouldNotConnect: return "Corvane's FTP server could not be reached for the upload.";
    case FtpFailure::LocalFile: return "The file could not be read.";
    default: return connection_->LastError();
  }
}

std::optional<uint64_t> FtpUploader::RemoteSize(const std::string& remoteName) {
  uint64_t size = 0;
  if (!connection_ || !connection_->RemoteSize(remoteName, &size)) return std::nullopt;
  return size;
}

std::string ByteCountText(uint64_t bytes) {
  std::string digits = std::to_string(bytes);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits + (bytes == 1 ? " byte" : " bytes");
}

namespace {

bool IsCancelled(const TransferOptions& options) { return options.cancel && options.cancel->Cancelled(); }

uint64_t LocalSize(const std::string& path) {
  RegularFile file = RegularFile::Open(path);
  return file.IsOpen() ? static_cast<uint64_t>(file.Size()) : 0;
}

// Uploads one file and checks what the unit holds afterwards: a server that
// says it stored a file of another size has not stored this one. Empty when
// stored, else why not, for the user.
std::string Store(FirmwareUploader& ftp, const std::string& localPath, const std::string& remoteName) {
  if (!ftp.PutFile(localPath, remoteName)) {
    switch (RegularFile::Open(localPath).Status()) {
      case OpenStatus::kMissing: return "The file is missing from the package folder.";
      case OpenStatus::kOpened: break;
      default: return "The file cannot be read.";
    }
    const std::string why = ftp.LastFailureText();
    return why.empty() ? "Corvane did not store it." : why;
  }
  const std::optional<uint64_t> stored = ftp.RemoteSize(remoteName);
  const uint64_t size = LocalSize(localPath);
  if (stored && *stored != size) {
    return "Corvane holds " + ByteCountText(*stored) + " of it instead of " + ByteCountText(size) + ".";
  }
  return {};
}

// The free-storage question, when the caller asks one.
bool Fits(TransferWindow& window, const TransferOptions& options, uint64_t totalBytes) {
  if (!options.beforeFirstByte) return true;
  const std::string refusal = options.beforeFirstByte(totalBytes);
  if (refusal.empty()) return true;
  window.MessageBox(refusal, kMbIconStop);
  return false;
}

void SingleTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                    const std::string& firmwareFile, const TransferOptions& options, TransferReport& report) {
  // A FIFO or a device would stall the upload or never end. A file that is
  // missing or unreadable fails in the upload, as it always has.
  const OpenStatus status = RegularFile::Open(firmwarePath).Status();
  if (status == OpenStatus::kNotRegular || status == OpenStatus::kFolder) {
    window.MessageBox(NotRegularFileText(firmwarePath), kMbIconStop);
    return;
  }
  if (!Fits(window, options, LocalSize(firmwarePath))) return;
  window.SetLabel(firmwareFile);
  // Lets the user read the name before the upload takes the line.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSingleUploadDelayMs));
  const bool stored = Store(ftp, firmwarePath, firmwareFile).empty();
  report.files.push_back({firmwarePath, firmwareFile, stored});
  if (IsCancelled(options)) {
    report.cancelled = true;
    return;
  }
  if (stored) {
    report.succeeded = true;
  } else {
    window.MessageBox(LoadStringById(IDS_UPGRADE_FAILED), kMbIconStop);
  }
}

void ListTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                  const TransferOptions& options, TransferReport& report) {
  const CheckedPackage package = CheckPackageList(firmwarePath);
  if (!package.accepted) {
    window.MessageBox(package.refusal, kMbIconStop);
    return;
  }
  uint64_t total = 0;
  for (const PackageEntry& entry : package.entries) total += LocalSize(entry.localPath);
  if (!Fits(window, options, total)) return;
  int failedInARow = 0;
  for (const PackageEntry& entry : package.entries) {
    window.SetLabel(entry.remoteName);
    const std::string failure = Store(ftp, entry.localPath, entry.remoteName);
    const bool stored = failure.empty();
    report.files.push_back({entry.localPath, entry.remoteName, stored});
    if (IsCancelled(options)) {
      report.cancelled = true;
      return;
    }
    if (stored) {
      failedInARow = 0;
      continue;
    }
    // One file missing from the CD is worth a word each; a unit that has
    // gone away is not worth one box per file of the list.
    if (++failedInARow > kMaxFailedCopiesInARow) {
      window.MessageBox(kErrorCopyFileText + entry.localPath + "\n" + failure + "\n" + kCopiesStoppedText, kMbIconStop);
      return;
    }
    window.MessageBox(kErrorCopyFileText + entry.localPath + "\n" + failure, kMbIconStop);
  }
  report.succeeded = true;
}

}  // namespace

namespace {

// Everything but the close, which the callers make once their results stand.
TransferReport RunTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                           const TransferOptions& options) {
  TransferReport report;
  std::string firmwareFile;
  GetFileName(firmwarePath, firmwareFile);
  // The unit's own folder; a server without it keeps its current one.
  ftp.SetCurrentDirectory(kUnitRootDirectory);
  if (firmwareFile == kPackageListName) {
    ListTransfer(ftp, window, firmwarePath, options, report);
  } else {
    SingleTransfer(ftp, window, firmwarePath, firmwareFile, options, report);
  }
  return report;
}

}  // namespace

TransferReport TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                                const TransferOptions& options) {
  TransferReport report = RunTransfer(ftp, window, firmwarePath, options);
  window.Close();
  return report;
}

void TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                      std::string& firmwareFile, int& upgradeSucceeded) {
  const TransferReport report = RunTransfer(ftp, window, firmwarePath, TransferOptions{});
  if (!report.files.empty()) firmwareFile = report.files.back().remoteName;
  if (report.succeeded) upgradeSucceeded = 1;
  window.Close();
}

}  // namespace corvane
