#include "firmware/FirmwareTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

std::optional<std::string> FtpUploader::ReadFile(const std::string& remoteName, uint64_t maxBytes) {
  std::string content;
  if (!connection_ || !connection_->ReadFile(remoteName, maxBytes, &content)) return std::nullopt;
  return content;
}

namespace {

// Replies that say the server does not know the command at all.
bool IsUnknownCommandReply(int code) { return code == 500 || code == 502 || code == 504; }

}  // namespace

bool FtpUploader::CanRename() {
  if (!connection_) return false;
  // A name nobody uses: a server that renames answers that it is missing.
  const int code = connection_->TryRenameFrom(TemporaryName(9999));
  return code != 0 && !IsUnknownCommandReply(code);
}

RenameOutcome FtpUploader::Rename(const std::string& fromName, const std::string& toName) {
  if (!connection_) return RenameOutcome::kFailed;
  if (connection_->Rename(fromName, toName)) return RenameOutcome::kRenamed;
  if (connection_->LastFailure() != FtpFailure::Refused) return RenameOutcome::kFailed;
  return IsUnknownCommandReply(connection_->LastReplyCode()) ? RenameOutcome::kUnsupported : RenameOutcome::kRefused;
}

bool FtpUploader::Remove(const std::string& remoteName) { return connection_ && connection_->DeleteFile(remoteName); }

void FtpUploader::IgnoreCancel(bool ignore) {
  if (!connection_ || ignore == ignoring_) return;
  if (ignore) {
    heldCancel_ = connection_->GetCancelToken();
    connection_->SetCancelToken(nullptr);
  } else {
    connection_->SetCancelToken(heldCancel_);
    heldCancel_ = nullptr;
  }
  ignoring_ = ignore;
}

void FtpUploader::Note(const std::string& text) {
  if (connection_) connection_->TraceNote(text);
}

std::string TemporaryName(size_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "CVUP%04u.TMP", static_cast<unsigned>(index % 10000));
  return name;
}

std::string UpgradeFailedText(const std::vector<std::string>& failedNames, bool oldFilesKept) {
  std::string names;
  for (size_t i = 0; i < failedNames.size(); ++i) {
    if (i > 0) names += i + 1 == failedNames.size() ? " and " : ", ";
    names += failedNames[i];
  }
  std::string text = "Upgrading Corvane firmware failed: " + names + (failedNames.size() == 1 ? " was" : " were") +
                     " not stored.\nCorvane was not reset.";
  if (oldFilesKept) return text + " Its firmware files are unchanged, so the upgrade can simply be started again.";
  return text +
         " A file that failed may be incomplete on Corvane: start the upgrade again, and do not reset Corvane "
         "before an upgrade has succeeded.";
}

std::string UpgradeCancelledText(bool oldFilesKept) {
  if (oldFilesKept) return "The upgrade was cancelled. Corvane was not reset; its firmware files are unchanged.";
  return "The upgrade was cancelled. Corvane was not reset; the file in transfer may be incomplete on it: start the "
         "upgrade again, and do not reset Corvane before an upgrade has succeeded.";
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

// What the unit holds under name is the whole file: a server that says it
// stored a file of another size has not stored this one.
bool HoldsWhole(FirmwareUploader& ftp, const std::string& name, uint64_t size) {
  const std::optional<uint64_t> stored = ftp.RemoteSize(name);
  return !stored || *stored == size;
}

// Why an upload of localPath failed, for the user: the local file first,
// then what the server or the connection said.
std::string PutFailure(FirmwareUploader& ftp, const std::string& localPath) {
  switch (RegularFile::Open(localPath).Status()) {
    case OpenStatus::kMissing: return "The file is missing from the package folder.";
    case OpenStatus::kOpened: break;
    default: return "The file cannot be read.";
  }
  const std::string why = ftp.LastFailureText();
  return why.empty() ? "Corvane did not store it." : why;
}

// Empty when the unit holds the whole file under name, else why not.
std::string WholeFailure(FirmwareUploader& ftp, const std::string& name, uint64_t size) {
  const std::optional<uint64_t> stored = ftp.RemoteSize(name);
  if (!stored || *stored == size) return {};
  return "Corvane holds " + ByteCountText(*stored) + " of it instead of " + ByteCountText(size) + ".";
}

// The free-storage question, when the caller asks one.
bool Fits(TransferWindow& window, const TransferOptions& options, uint64_t totalBytes) {
  if (!options.beforeFirstByte) return true;
  const std::string refusal = options.beforeFirstByte(totalBytes);
  if (refusal.empty()) return true;
  window.MessageBox(refusal, kMbIconStop);
  return false;
}

struct Job {
  std::string localPath;
  std::string remoteName;
  std::string tempName;  // where it goes up first, when the server renames
  uint64_t size = 0;
  bool uploaded = false;  // complete on the unit (under tempName while renaming)
  bool inPlace = false;   // complete on the unit under its own name
  bool failed = false;
};

class Transfer {
 public:
  Transfer(FirmwareUploader& ftp, TransferWindow& window, const TransferOptions& options, bool isList)
      : ftp_(ftp), window_(window), options_(options), isList_(isList) {}

  void Run(std::vector<Job> jobs, TransferReport& report) {
    jobs_ = std::move(jobs);
    for (const Job& job : jobs_) total_ += job.size;
    if (!Fits(window_, options_, total_)) return;
    NameTemporaries();
    renaming_ = ftp_.CanRename();
    if (!renaming_) NoteInPlace();
    Outcome outcome = UploadAll();
    if (outcome == Outcome::kDone && renaming_) {
      outcome = Commit();
      if (outcome == Outcome::kCannotRename) {
        // Told it could, then found it cannot: the files go again, in place.
        renaming_ = false;
        NoteInPlace();
        for (Job& job : jobs_) job.uploaded = job.inPlace = job.failed = false;
        outcome = UploadAll();
      }
    }
    report.oldFilesKept = renaming_ && !oldTouched_;
    std::vector<std::string> failedNames;
    for (const Job& job : jobs_) {
      if (!job.uploaded && !job.failed) continue;
      report.files.push_back({job.localPath, job.remoteName, job.inPlace && !job.failed});
      if (job.failed) failedNames.push_back(job.remoteName);
    }
    if (outcome == Outcome::kCancelled) {
      report.cancelled = true;
      window_.MessageBox(UpgradeCancelledText(report.oldFilesKept), kMbIconInformation);
      return;
    }
    if (outcome == Outcome::kDone) {
      report.succeeded = true;
      return;
    }
    window_.MessageBox(UpgradeFailedText(failedNames, report.oldFilesKept), kMbIconStop);
  }

 private:
  enum class Outcome { kDone, kFailed, kCancelled, kCannotRename };

  void NameTemporaries() {
    // Never a name the package itself uses.
    size_t next = 0;
    for (Job& job : jobs_) {
      for (;;) {
        std::string name = TemporaryName(next++);
        const bool taken = std::any_of(jobs_.begin(), jobs_.end(),
                                       [&](const Job& other) { return EqualsIgnoringCase(other.remoteName, name); });
        if (taken) continue;
        job.tempName = std::move(name);
        break;
      }
    }
  }

  void NoteInPlace() {
    ftp_.Note("The unit's FTP server cannot rename files: each file is uploaded in place, over the old one.");
  }

  // Every file up, and whole; the per-file boxes as each fails.
  Outcome UploadAll() {
    int failedInARow = 0;
    uint64_t before = 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      Job& job = jobs_[i];
      window_.BeginFile(i + 1, jobs_.size(), before, total_);
      before += job.size;
      window_.SetLabel(job.remoteName);
      // Lets the user read the name before the upload takes the line.
      if (!isList_) std::this_thread::sleep_for(std::chrono::milliseconds(kSingleUploadDelayMs));
      const std::string& target = renaming_ ? job.tempName : job.remoteName;
      std::string failure;
      if (!ftp_.PutFile(job.localPath, target))
        failure = PutFailure(ftp_, job.localPath);
      else
        failure = WholeFailure(ftp_, target, job.size);
      const bool stored = failure.empty();
      if (IsCancelled(options_)) {
        job.uploaded = stored;
        job.inPlace = stored && !renaming_;
        // Cut off part-way, the file may be there in part.
        if (!renaming_) oldTouched_ = true;
        if (!stored && renaming_) {
          ftp_.IgnoreCancel(true);
          ftp_.Remove(job.tempName);
          ftp_.IgnoreCancel(false);
        }
        RemoveTemporaries();
        return Outcome::kCancelled;
      }
      if (stored) {
        job.uploaded = true;
        job.inPlace = !renaming_;
        if (job.inPlace) oldTouched_ = true;
        failedInARow = 0;
        continue;
      }
      job.failed = true;
      // A part of it may be there under the temporary name, or over the old file.
      if (renaming_) ftp_.Remove(job.tempName);
      if (!renaming_) oldTouched_ = true;
      if (!isList_) {
        window_.MessageBox(LoadStringById(IDS_UPGRADE_FAILED), kMbIconStop);
        break;
      }
      // One file missing from the CD is worth a word each; a unit that has
      // gone away is not worth one box per file of the list.
      if (++failedInARow > kMaxFailedCopiesInARow) {
        window_.MessageBox(kErrorCopyFileText + job.localPath + "\n" + failure + "\n" + kCopiesStoppedText,
                           kMbIconStop);
        break;
      }
      window_.MessageBox(kErrorCopyFileText + job.localPath + "\n" + failure, kMbIconStop);
    }
    const bool allStored = std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.uploaded; });
    if (allStored) return Outcome::kDone;
    RemoveTemporaries();
    return Outcome::kFailed;
  }

  // Every file is on the unit under its temporary name: each is renamed into
  // place. Past the first rename the package is half in place, so a cancel
  // no longer stops it.
  Outcome Commit() {
    if (IsCancelled(options_)) {
      RemoveTemporaries();
      return Outcome::kCancelled;
    }
    ftp_.IgnoreCancel(true);
    Outcome outcome = Outcome::kDone;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      Job& job = jobs_[i];
      RenameOutcome renamed = ftp_.Rename(job.tempName, job.remoteName);
      if (renamed == RenameOutcome::kUnsupported && i == 0) {
        RemoveTemporaries();
        ftp_.IgnoreCancel(false);
        return Outcome::kCannotRename;
      }
      // A server that will not rename over a file: the old one goes first,
      // but only once the new one is known to be there whole.
      if (renamed == RenameOutcome::kRefused && HoldsWhole(ftp_, job.tempName, job.size)) {
        if (ftp_.Remove(job.remoteName)) {
          oldTouched_ = true;
          renamed = ftp_.Rename(job.tempName, job.remoteName);
          // The old file is gone: the new one stays, if only under its
          // temporary name, rather than nothing at all.
          if (renamed != RenameOutcome::kRenamed) job.uploaded = false;
        }
      }
      if (renamed == RenameOutcome::kRenamed) {
        job.inPlace = true;
        oldTouched_ = true;
      }
      const std::string notWhole = job.inPlace ? WholeFailure(ftp_, job.remoteName, job.size) : std::string();
      if (!job.inPlace || !notWhole.empty()) {
        job.failed = true;
        outcome = Outcome::kFailed;
        const std::string why = !notWhole.empty() ? notWhole : "Corvane did not put it in place of the old file.";
        window_.MessageBox(kErrorCopyFileText + job.localPath + "\n" + why, kMbIconStop);
        break;
      }
    }
    if (outcome != Outcome::kDone) RemoveTemporaries();
    ftp_.IgnoreCancel(false);
    return outcome;
  }

  // Removes what went up under a temporary name and is not in place.
  void RemoveTemporaries() {
    if (!renaming_) return;
    ftp_.IgnoreCancel(true);
    for (Job& job : jobs_) {
      if (job.uploaded && !job.inPlace) ftp_.Remove(job.tempName);
    }
    ftp_.IgnoreCancel(false);
  }

  FirmwareUploader& ftp_;
  TransferWindow& window_;
  const TransferOptions& options_;
  bool isList_;
  std::vector<Job> jobs_;
  uint64_t total_ = 0;
  bool renaming_ = false;
  bool oldTouched_ = false;  // an old file was replaced or removed
};

void SingleTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                    const std::string& firmwareFile, const TransferOptions& options, TransferReport& report) {
  // A FIFO or a device would stall the upload or never end. A file that is
  // missing or unreadable cannot stall anything: its upload fails at once,
  // names the file and the reason, and with nothing uploaded nothing is
  // replaced.
  const OpenStatus status = RegularFile::Open(firmwarePath).Status();
  if (status == OpenStatus::kNotRegular || status == OpenStatus::kFolder) {
    window.MessageBox(NotRegularFileText(firmwarePath), kMbIconStop);
    return;
  }
  Job job;
  job.localPath = firmwarePath;
  job.remoteName = firmwareFile;
  job.size = LocalSize(firmwarePath);
  Transfer(ftp, window, options, /*isList=*/false).Run({job}, report);
}

void ListTransfer(FirmwareUploader& ftp, TransferWindow& window, const std::string& firmwarePath,
                  const TransferOptions& options, TransferReport& report) {
  const CheckedPackage package = CheckPackageList(firmwarePath);
  if (!package.accepted) {
    window.MessageBox(package.refusal, kMbIconStop);
    return;
  }
  std::vector<Job> jobs;
  for (const PackageEntry& entry : package.entries) {
    Job job;
    job.localPath = entry.localPath;
    job.remoteName = entry.remoteName;
    job.size = LocalSize(entry.localPath);
    jobs.push_back(std::move(job));
  }
  Transfer(ftp, window, options, /*isList=*/true).Run(std::move(jobs), report);
}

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

}  // namespace corvane
