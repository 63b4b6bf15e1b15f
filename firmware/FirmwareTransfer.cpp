#include "firmware/FirmwareTransfer.h"

#include <chrono>
#include <thread>

#include "firmware/FirmwarePackage.h"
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

namespace {

void SingleTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                    const std::string& firmwareFile, int& upgradeSucceeded) {
  // A FIFO or a device would stall the upload or never end. A file that is
  // missing or unreadable fails in the upload, as it always has.
  const OpenStatus status = RegularFile::Open(firmwarePath).Status();
  if (status == OpenStatus::kNotRegular || status == OpenStatus::kFolder) {
    window.MessageBox(NotRegularFileText(firmwarePath), kMbIconStop);
    return;
  }
  window.SetLabel(firmwareFile);
  // Lets the user read the name before the upload takes the line.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSingleUploadDelayMs));
  if (ftp.PutFile(firmwarePath, firmwareFile)) {
    upgradeSucceeded = 1;
  } else {
    window.MessageBox(LoadStringById(IDS_UPGRADE_FAILED), kMbIconStop);
  }
}

void ListTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                  std::string& firmwareFile, int& upgradeSucceeded) {
  const CheckedPackage package = CheckPackageList(firmwarePath);
  if (!package.accepted) {
    window.MessageBox(package.refusal, kMbIconStop);
    return;
  }
  int failedInARow = 0;
  for (const PackageEntry& entry : package.entries) {
    firmwareFile = entry.remoteName;
    window.SetLabel(firmwareFile);
    if (ftp.PutFile(entry.localPath, entry.remoteName)) {
      failedInARow = 0;
      continue;
    }
    // One file missing from the CD is worth a word each; a unit that has
    // gone away is not worth one box per file of the list.
    if (++failedInARow > kMaxFailedCopiesInARow) {
      window.MessageBox(kErrorCopyFileText + entry.localPath + "\n" + kCopiesStoppedText, kMbIconStop);
      return;
    }
    window.MessageBox(kErrorCopyFileText + entry.localPath, kMbIconStop);
  }
  upgradeSucceeded = 1;
}

}  // namespace

void TransferFirmware(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                      std::string& firmwareFile, int& upgradeSucceeded) {
  // The unit's own folder; a server without it keeps its current one.
  ftp.SetCurrentDirectory(kUnitRootDirectory);
  if (firmwareFile == kPackageListName) {
    ListTransfer(ftp, window, firmwarePath, firmwareFile, upgradeSucceeded);
  } else {
    SingleTransfer(ftp, window, firmwarePath, firmwareFile, upgradeSucceeded);
  }
  window.Close();
}

}  // namespace corvane
