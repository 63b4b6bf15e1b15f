/*
 * Talks to one unit over two channels: a device link for queries, settings and reset, and an FTP
 * connection for firmware upload and comparison. Connect opens the link, checks the version reply
 * and then logs on to FTP. Each later operation checks its channel (Guard), puts the caller's
 * cancel token on both channels for its duration (Watch), and turns an exchange failure into
 * Cancelled once the token fired (Failure). WaitUntilBack needs no client: it polls fresh links.
 */
#include "unit/UnitClient.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "platform/UrlParser.h"
#include "settings/SettingsValidation.h"

namespace corvane {

namespace {

constexpr size_t kVersionReplyBytes = 2;
constexpr size_t kResetReplyBytes = 1;
constexpr size_t kErrorTextLimit = 1024;

// Maps a refused settings field to the step that would send it; every field not listed belongs to
// the address step.
SettingsStep StepOf(SettingsField field) {
  switch (field) {
    case SettingsField::NewUserName:
    case SettingsField::NewPassword: return SettingsStep::Credentials;
    case SettingsField::SntpServer: return SettingsStep::TimeSync;
    case SettingsField::TimeZone: return SettingsStep::TimeZone;
    default: return SettingsStep::Addresses;
  }
}

}  // namespace

UnitAddress ParseUnitAddress(const std::string& text) {
  UnitAddress result;
  uint32_t serviceType = 0;
  std::string server, object;
  uint16_t port = 0;
  std::string host;
  if (ParseURL(text, &serviceType, &server, &object, &port)) {
    host = server;
  } else if (ParseURL("ftp://" + text, &serviceType, &server, &object, &port)) {
    // Without a scheme the whole text is the address: "10.0.0.5:99" or
    // "10.0.0.5/x" would be a URL's host with more behind it.
    host = text;
  } else {
    result.error = ConnectError::InvalidUrl;
    return result;
  }
  if (serviceType != kInetServiceFtp) {
    result.error = ConnectError::NotFtp;
    return result;
  }
  const std::optional<Ipv4Address> parsed = ParseIpv4(host);
  if (!parsed) {
    result.error = ConnectError::InvalidAddress;
    return result;
  }
  result.address = *parsed;
  return result;
}

// While a call runs, a cancel reaches whichever channel it is blocked in.
class UnitClient::Watch {
 public:
  // Puts the token on whichever channels exist for the watch's lifetime and clears it in the
  // destructor, on every return path.
  Watch(UnitClient& client, const CancelToken* cancel) : client_(client) { Set(cancel); }
  ~Watch() { Set(nullptr); }
  void Set(const CancelToken* cancel) {
    if (client_.link_) client_.link_->SetCancelToken(cancel);
    if (client_.ftp_) client_.ftp_->SetCancelToken(cancel);
  }

 private:
  UnitClient& client_;
};

UnitClient::UnitClient(InternetSession& internet, SocketTransport& transport)
    : internet_(internet), transport_(transport) {}

UnitClient::~UnitClient() { Disconnect(); }

void UnitClient::Disconnect() {
  if (ftp_) {
    ftp_->Close();
    ftp_.reset();
  }
  if (link_) {
    link_->Close();
    link_.reset();
  }
}

ConnectResult UnitClient::Connect(const LogOn& given, const CancelToken* cancel) {
  // Any earlier connection is closed first, so a failed Connect never leaves the old one open.
  Disconnect();
  ConnectResult result;
  const LogOn logOn = WithPlaceholders(given);

  // The address may be typed as a URL or as a bare address; both channels
  // go to the address read from it, written out again.
  const UnitAddress parsed = ParseUnitAddress(logOn.address);
  if (!parsed.ok()) {
    result.error = parsed.error;
    return result;
  }
  const std::string address = parsed.address.ToText();

  // Every failure goes through here: a fired cancel token turns any error into Cancelled, and
  // disconnect drops whatever was opened so far.
  auto fail = [&](ConnectError error, bool disconnect) {
    result.error = cancel && cancel->Cancelled() ? ConnectError::Cancelled : error;
    if (disconnect) Disconnect();
    return result;
  };

  link_ = std::make_unique<DeviceLink>(transport_);
  link_->SetCancelToken(cancel);
  // On a failed connect the link object is kept, with its token removed, so LastConnectFailure is
  // read from it and GetLinkState does not report None.
  if (!link_->Connect(address)) {
    result.linkFailure = link_->LastConnectFailure();
    link_->SetCancelToken(nullptr);
    return fail(ConnectError::LinkFailed, false);
  }

  DeviceMessage probe(kCmdQuery, kSubVersion, 0);
  // The version query must be answered before the FTP log-on is tried; the token is removed right
  // afterwards, so the link holds no caller token between calls.
  const bool answered = link_->Exchange(&probe, kVersionReplyBytes);
  link_->SetCancelToken(nullptr);
  if (!answered) return fail(ConnectError::ProbeFailed, true);
  result.version = probe.U16At(kHeaderSize);
  // A unit newer than kNewestUnitVersion is refused and disconnected, with its version still in
  // the result.
  if (result.version > kNewestUnitVersion) return fail(ConnectError::NewerUnit, true);

  // The parsed port is deliberately not used: the unit's FTP server is on 21.
  std::string errorText;
  FtpFailure failure = FtpFailure::None;
  // Active-mode FTP on the default port, with placeholder-filled credentials; the cancel token is
  // passed directly here.
  ftp_ = internet_.OpenFtpConnection(address, logOn.userName, logOn.password, kFtpDefaultPort,
                                     /*passive=*/false, &errorText, cancel, &failure);
  if (!ftp_) {
    // The server's error text is cut to kErrorTextLimit bytes before it goes into the result.
    if (errorText.size() > kErrorTextLimit) errorText.resize(kErrorTextLimit);
    result.detail = errorText;
    result.ftpFailure = failure;
    return fail(ConnectError::FtpFailed, true);
  }
  return result;
}

LinkState UnitClient::GetLinkState() const {
  if (!link_) return LinkState::None;
  switch (link_->State()) {
    case DeviceLink::kStateConnected: return LinkState::Open;
    case DeviceLink::kStateNew: return LinkState::NotOpened;
    default: return LinkState::Closed;
  }
}

OperationError UnitClient::Guard(Channel channel) const {
  // Each operation names the channel it needs: Link requires a connected link, and Ftp requires an
  // existing FTP connection.
  const bool open = channel == Channel::Link ? IsLinkConnected() : HasFtpConnection();
  return open ? OperationError::None : OperationError::NotConnected;
}

OperationError UnitClient::Failure(OperationError error, const CancelToken* cancel) {
  // Only an exchange failure becomes Cancelled; a refusal or a missing connection keeps its own
  // error even after a cancel.
  if (error == OperationError::Exchange && cancel && cancel->Cancelled()) return OperationError::Cancelled;
  return error;
}

bool CompareResult::Same() const {
  // An error or an empty file list is never reported as the same, so a comparison that found no
  // files cannot pass.
  if (!ok() || files.empty()) return false;
  for (const FileCompareResult& file : files) {
    if (!file.Same()) return false;
  }
  return true;
}

bool UnitClient::Exchange(DeviceMessage* message, size_t replyBytes) {
  return link_ != nullptr && link_->Exchange(message, replyBytes);
}

ReadSettingsResult UnitClient::ReadSettings(const CancelToken* cancel) {
  ReadSettingsResult result;
  result.error = Guard(Channel::Link);
  if (result.error != OperationError::None) return result;
  Watch watch(*this, cancel);
  auto failed = [&] {
    result.error = Failure(OperationError::Exchange, cancel);
    return result;
  };

  // Four queries run in order (addresses, time server, time zone, clock), and the first one that
  // fails ends the read.
  DeviceMessage ip(kCmdQuery, kSubIpSettings, 0);
  if (!Exchange(&ip, kIpSettingsReply)) return failed();
  result.settings.addresses = DecodeIpSettings(ip);

  DeviceMessage sntp(kCmdQuery, kSubSntp, 0);
  if (!Exchange(&sntp, kSntpReply)) return failed();
  result.settings.sntp = DecodeSntpSettings(sntp);

  DeviceMessage zone(kCmdQuery, kSubTimeZone, 0);
  if (!Exchange(&zone, kTimeZoneReply)) return failed();
  result.settings.timeZoneIndex = DecodeTimeZoneIndex(zone);

  DeviceMessage clock(kCmdQuery, kSubClock, 0);
  if (!Exchange(&clock, kClockReply)) return failed();
  result.settings.clockText = DecodeClockText(clock);
  result.settings.clock = DecodeDateTime(clock.Payload());
  return result;
}

ApplySettingsResult UnitClient::ApplySettings(const SettingsChanges& changes, const Clock& clock,
                                              const CancelToken* cancel) {
  ApplySettingsResult result;
  result.error = Guard(Channel::Link);
  if (result.error != OperationError::None) return result;
  // Every value is checked before the first request goes out, so a refused
  // one never leaves the unit half changed.
  if (const SettingsCheck refused = CheckSettingsChanges(changes)) {
    result.failed = StepOf(refused->field);
    result.error = OperationError::Refused;
    result.refusal = refused->message;
    return result;
  }
  Watch watch(*this, cancel);

  // Each step builds its request (which may refuse the value), sends it and
  // needs its one acknowledgement byte; nothing after a failed step runs.
  for (SettingsStep which : PlannedSteps(changes)) {
    DeviceMessage message(kCmdSet, 0, 0);
    std::string refusal;
    // The clock step takes the PC's time now, not when the change was asked for.
    const DateTimeRecord now = which == SettingsStep::Clock ? clock.GetLocalTime() : DateTimeRecord{};
    if (!BuildSettingsRequest(which, changes, now, &message, &refusal)) {
      result.failed = which;
      result.error = OperationError::Refused;
      result.refusal = refusal;
      return result;
    }
    // A step with no acknowledgement ends the loop; done lists only the steps acknowledged before
    // it, so the caller sees how far the unit was changed.
    if (!Exchange(&message, kAckReply)) {
      result.failed = which;
      result.error = Failure(OperationError::Exchange, cancel);
      return result;
    }
    result.done.push_back(which);
  }
  return result;
}

StatusResult UnitClient::QueryStatus(const CancelToken* cancel) {
  StatusResult result;
  result.error = Guard(Channel::Link);
  if (result.error != OperationError::None) return result;
  Watch watch(*this, cancel);
  result.status = QueryUnitStatus(link_.get());
  if (!result.status.complete) result.error = Failure(OperationError::Exchange, cancel);
  return result;
}

UpgradeResult UnitClient::Upgrade(const std::string& path, TransferWindow& window, const CancelToken* cancel) {
  UpgradeResult result;
  result.error = Guard(Channel::Ftp);
  if (result.error != OperationError::None) {
    // The window waits for its end whatever happened.
    window.Close();
    return result;
  }
  Watch watch(*this, cancel);
  // Progress goes to the window no more often than it can show it.
  uint64_t lastShown = 0;
  // The connection's own callback is saved, still called from the wrapper, and put back after the
  // transfer.
  const FtpConnection::ProgressCallback previous = ftp_->GetProgressCallback();
  ftp_->SetProgressCallback([&window, &lastShown, &previous](uint64_t sent, uint64_t total) {
    if (previous) previous(sent, total);
    // Shows roughly every 0.5% plus the end. With total 2,000,000 the step is 10,000, so after
    // 30,000 is shown, the next shown value is at least 40,000 unless it is 2,000,000.
    if (sent == lastShown || (sent - lastShown < total / 200 && sent != total)) return;
    lastShown = sent;
    window.SetProgress(sent, total);
  });
  FtpUploader uploader(ftp_.get());
  TransferOptions options;
  options.cancel = cancel;
  // Gives TransferFirmware a free-storage check for the package's total bytes; it returns text
  // only when the unit answered and the total does not fit.
  options.beforeFirstByte = [this](uint64_t totalBytes) { return FreeStorageRefusal(totalBytes); };
  const TransferReport report = TransferFirmware(uploader, window, path, options);
  // Restored before returning, because the wrapper captured this function's locals by reference.
  ftp_->SetProgressCallback(previous);
  // A cancel that came at all leaves no upgrade to report, even when the
  // last file had gone up: the user gave up on it.
  const bool whole = report.succeeded && !(cancel && cancel->Cancelled());
  result.error = Failure(whole ? OperationError::None : OperationError::Exchange, cancel);
  result.cancelled = result.error == OperationError::Cancelled;
  result.succeeded = result.error == OperationError::None;
  result.oldFilesKept = report.oldFilesKept;
  result.files = report.files;
  return result;
}

std::string UnitClient::FreeStorageRefusal(uint64_t totalBytes) {
  // A unit that does not answer is not refused here: the upload then says
  // what is wrong.
  DeviceMessage query(kCmdQuery, kSubFreeStorage, 0);
  if (!Exchange(&query, kFreeStorageReplyBytes)) return {};
  const uint64_t freeBytes = query.U32At(kHeaderSize);
  // A total equal to the free space fits. For example, 5,000,000 needed with 3,000,000 free gives
  // a text naming 2,000,000 missing.
  if (totalBytes <= freeBytes) return {};
  return "The firmware does not fit on Corvane: it needs " + ByteCountText(totalBytes) + ", Corvane has " +
         ByteCountText(freeBytes) + " free, " + ByteCountText(totalBytes - freeBytes) + " are missing.";
}

FitCheck UnitClient::CheckFits(uint64_t totalBytes, const CancelToken* cancel) {
  FitCheck check;
  // The refusal starts as the no-answer text and is cleared only once the unit answers, so every
  // early return carries it.
  check.refusal = "Corvane did not answer the free-storage query, so nothing tells whether " +
                  ByteCountText(totalBytes) + " fit on it.";
  check.error = Guard(Channel::Link);
  if (check.error != OperationError::None) return check;
  Watch watch(*this, cancel);
  DeviceMessage query(kCmdQuery, kSubFreeStorage, 0);
  if (!Exchange(&query, kFreeStorageReplyBytes)) {
    check.error = Failure(OperationError::Exchange, cancel);
    return check;
  }
  check.answered = true;
  check.refusal.clear();
  const uint64_t freeBytes = query.U32At(kHeaderSize);
  if (totalBytes > freeBytes) check.refusal = FreeStorageRefusal(totalBytes);
  return check;
}

namespace {

bool ReadStartupTime(DeviceLink& link, StartupTime* time) {
  DeviceMessage query(kCmdQuery, kSubStartupTime, 0);
  if (!link.Exchange(&query, kStartupTimeReplyBytes)) return false;
  // One 16-bit value per StartupTime field, each two bytes apart after the header.
  for (size_t i = 0; i < time->size(); ++i) (*time)[i] = query.U16At(kHeaderSize + 2 * i);
  return true;
}

// A cancel token that cancels itself at a deadline, and when the caller's
// token is cancelled.
class Deadline {
 public:
  // The outer registration cancels token_ when the caller's token fires; the timer thread cancels
  // it at the deadline unless the destructor set done_ first.
  Deadline(std::chrono::steady_clock::time_point at, const CancelToken* outer)
      : outer_(CancelToken::Watch(outer, [this] { token_.Cancel(); })), timer_([this, at] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_until(lock, at, [this] { return done_; })) token_.Cancel();
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
  }
  const CancelToken* Token() const { return &token_; }
  // Waits up to `pause`; false once the time is up or the caller cancelled.
  bool Pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, pause, [this] { return token_.Cancelled(); });
    return !token_.Cancelled();
  }

 private:
  // These are declared before outer_ and timer_, so they exist before the callbacks that use them
  // start and are destroyed after the thread is joined.
  CancelToken token_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  CancelToken::Registration outer_;
  std::thread timer_;
};

// A failed round waits this long before the next, so the unit is asked about twice a second.
constexpr std::chrono::milliseconds kComeBackPollInterval{500};

}  // namespace

bool StartedLater(const StartupTime& a, const StartupTime& b) {
  // Year, month, day, hour, minute, second, milliseconds; not the weekday.
  for (size_t i : {0, 1, 3, 4, 5, 6, 7}) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

ComeBackResult WaitUntilBack(const std::string& address, const std::optional<StartupTime>& startedBefore,
                             std::chrono::milliseconds within, const CancelToken* cancel, SocketTransport& transport) {
  ComeBackResult result;
  const auto start = std::chrono::steady_clock::now();
  Deadline deadline(start + within, cancel);
  for (;;) {
    // Each round opens a fresh link on the deadline's token, so a stalled connect or exchange ends
    // at the deadline.
    DeviceLink link(transport);
    link.SetCancelToken(deadline.Token());
    DeviceMessage probe(kCmdQuery, kSubVersion, 0);
    StartupTime started{};
    if (link.Connect(address) && link.Exchange(&probe, kVersionReplyBytes) && ReadStartupTime(link, &started) &&
        (!startedBefore || StartedLater(started, *startedBefore))) {
      result.back = true;
      result.version = probe.U16At(kHeaderSize);
      result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      link.Close();
      return result;
    }
    link.Close();
    if (!deadline.Pause(kComeBackPollInterval)) break;
  }
  // Cancelled only when the caller's token fired; running out of time leaves both back and
  // cancelled false.
  result.cancelled = cancel && cancel->Cancelled();
  return result;
}

std::optional<StartupTime> UnitClient::QueryStartupTime(const CancelToken* cancel) {
  if (Guard(Channel::Link) != OperationError::None) return std::nullopt;
  Watch watch(*this, cancel);
  StartupTime time{};
  if (!ReadStartupTime(*link_, &time)) return std::nullopt;
  return time;
}

OperationError UnitClient::Reset(const CancelToken* cancel) {
  if (const OperationError refused = Guard(Channel::Link); refused != OperationError::None) return refused;
  Watch watch(*this, cancel);
  DeviceMessage message(kCmdReset, kSubReset, 0);
  // The reply byte only acknowledges; its value means nothing.
  if (!Exchange(&message, kResetReplyBytes)) return Failure(OperationError::Exchange, cancel);
  return OperationError::None;
}

CompareResult UnitClient::CompareFiles(const std::string& path, const CancelToken* cancel) {
  CompareResult result;
  result.error = Guard(Channel::Ftp);
  if (result.error != OperationError::None) return result;
  Watch watch(*this, cancel);
  FtpUploader uploader(ftp_.get());
  PackageCompareResult compared = CompareWithUnitFiles(uploader, path, cancel);
  result.files = std::move(compared.files);
  // A refusal takes precedence over a cancel, and the files compared before either one are kept.
  if (!compared.refusal.empty()) {
    result.error = OperationError::Refused;
    result.refusal = compared.refusal;
  } else if (compared.cancelled) {
    result.error = Failure(OperationError::Exchange, cancel);
  }
  return result;
}

}  // namespace corvane
