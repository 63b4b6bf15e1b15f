#include "firmware/FirmwareTransfer.h"

#include <chrono>
#include <thread>

#include "firmware/FirmwarePackage.h"
#include "firmware/PackageList.h"
#include "platform/FtpConnection.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

bool FtpUploader::SetCurrentDirectory(const std::string& directory) {
  return connection_ && connection_->SetCurrentDirectory(directory);
}

bool FtpUploader::PutFile(const std::string& localPath, const std::string& remoteName) {
  return connection_ && connection_->PutFile(localPath, remoteName, /*binary=*/true);
}

std::string ListEntryPath(const std::string& folder, const std::string& entry) {
  std::string path = folder + entry;
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

namespace {

void SingleTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                    const std::string& firmwareFile, int& upgradeSucceeded) {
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
  std::string folder;
  GetFileDirectory(firmwarePath, folder);
  PackageList list;
  if (!list.Open(firmwarePath)) {
    window.MessageBox(kErrorReadingFilesText, kMbIconStop);
    return;
  }
  std::string entry;
  while (list.ReadEntry(&entry)) {
    const std::string localPath = ListEntryPath(folder, entry);
    GetFileName(localPath, firmwareFile);
    window.SetLabel(firmwareFile);
    // A blank entry names the folder itself: no name to store it under, so
    // it fails like any other upload and the list goes on.
    const bool stored = !firmwareFile.empty() && ftp.PutFile(localPath, firmwareFile);
    if (!stored) window.MessageBox(kErrorCopyFileText + localPath, kMbIconStop);
  }
  // A list that broke off part-way has not been uploaded: that is no success.
  if (list.Failed()) {
    window.MessageBox(kErrorReadingFilesText, kMbIconStop);
    return;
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
