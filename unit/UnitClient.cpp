#include "unit/UnitClient.h"

#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "platform/UrlParser.h"
#include "settings/SettingsValidation.h"

namespace corvane {

namespace {

constexpr size_t kVersionReplyBytes = 2;
constexpr size_t kResetReplyBytes = 1;
constexpr size_t kErrorTextLimit = 1024;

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

  auto fail = [&](ConnectError error, bool disconnect) {
    result.error = cancel && cancel->Cancelled() ? ConnectError::Cancelled : error;
    if (disconnect) Disconnect();
    return result;
  };

  link_ = std::make_unique<DeviceLink>(transport_);
  link_->SetCancelToken(cancel);
  if (!link_->Connect(address)) {
    result.linkFailure = link_->LastConnectFailure();
    link_->SetCancelToken(nullptr);
    return fail(ConnectError::LinkFailed, false);
  }

  DeviceMessage probe(kCmdQuery, kSubVersion, 0);
  const bool answered = link_->Exchange(&probe, kVersionReplyBytes);
  link_->SetCancelToken(nullptr);
  if (!answered) return fail(ConnectError::ProbeFailed, true);
  result.version = probe.U16At(kHeaderSize);
  if (result.version > kNewestUnitVersion) return fail(ConnectError::NewerUnit, true);

  // The parsed port is deliberately not used: the unit's FTP server is on 21.
  std::string errorText;
  FtpFailure failure = FtpFailure::None;
  ftp_ = internet_.OpenFtpConnection(address, logOn.userName, logOn.password, kFtpDefaultPort,
                                     /*passive=*/false, &errorText, cancel, &failure);
  if (!ftp_) {
    if (errorText.size() > kErrorTextLimit) errorText.resize(kErrorTextLimit);
    result.detail = errorText;
    result.ftpFailure = failure;
    return fail(ConnectError::FtpFailed, true);
  }
  return result;
}

bool UnitClient::Exchange(DeviceMessage* message, size_t replyBytes) {
  return link_ != nullptr && link_->Exchange(message, replyBytes);
}

ReadSettingsResult UnitClient::ReadSettings(const CancelToken* cancel) {
  ReadSettingsResult result;
  if (!IsLinkConnected()) {
    result.error = OperationError::NotConnected;
    return result;
  }
  Watch watch(*this, cancel);
  auto failed = [&] {
    result.error = cancel && cancel->Cancelled() ? OperationError::Cancelled : OperationError::Exchange;
    return result;
  };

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
  return result;
}

ApplySettingsResult UnitClient::ApplySettings(const SettingsChanges& changes, const Clock& clock,
                                              const CancelToken* cancel) {
  ApplySettingsResult result;
  // Every value is checked before the first request goes out, so a refused
  // one never leaves the unit half changed.
  if (const SettingsCheck refused = CheckSettingsChanges(changes)) {
    result.failed = StepOf(refused->field);
    result.error = OperationError::Refused;
    result.refusal = refused->message;
    return result;
  }
  Watch watch(*this, cancel);

  // One step: build the request (which may refuse the value), send it, and
  // need its one acknowledgement byte.
  auto step = [&](SettingsStep which, auto build) {
    if (result.failed) return;
    DeviceMessage message(kCmdSet, 0, 0);
    std::string refusal;
    if (!build(&message, &refusal)) {
      result.failed = which;
      result.error = OperationError::Refused;
      result.refusal = refusal;
      return;
    }
    if (!Exchange(&message, kAckReply)) {
      result.failed = which;
      result.error = cancel && cancel->Cancelled() ? OperationError::Cancelled : OperationError::Exchange;
      return;
    }
    result.done.push_back(which);
  };

  if (changes.addresses) {
    step(SettingsStep::Addresses, [&](DeviceMessage* m, std::string*) {
      const IpSettings& a = *changes.addresses;
      return MakeSetIpSettings(a.ipAddress, a.subnetMask, a.dns, a.gateway, m);
    });
  }
  if (changes.credentials) {
    step(SettingsStep::Credentials, [&](DeviceMessage* m, std::string* refusal) {
      *m = DeviceMessage(kCmdSet, kSubCredentials, 0);
      return MakeSetUserPassword(changes.credentials->userName, changes.credentials->password, m, refusal);
    });
  }
  if (changes.timeZone) {
    step(SettingsStep::TimeZone, [&](DeviceMessage* m, std::string* refusal) {
      *m = DeviceMessage(kCmdSet, kSubTimeZone, 0);
      return MakeSetTimeZone(changes.timeZone->index, changes.timeZone->name, m, refusal);
    });
  }
  if (changes.setClock) {
    step(SettingsStep::Clock, [&](DeviceMessage* m, std::string*) {
      // The PC's time now, not when the change was asked for.
      *m = MakeSetClock(clock.GetLocalTime());
      return true;
    });
  }
  if (changes.timeSync) {
    step(SettingsStep::TimeSync, [&](DeviceMessage* m, std::string*) {
      return MakeSetTimeSync(changes.timeSync->enabled, changes.timeSync->server, m);
    });
  }
  return result;
}

StatusResult UnitClient::QueryStatus(const CancelToken* cancel) {
  StatusResult result;
  if (!IsLinkConnected()) {
    result.error = OperationError::NotConnected;
    return result;
  }
  Watch watch(*this, cancel);
  result.status = QueryUnitStatus(link_.get());
  if (!result.status.complete) {
    result.error = cancel && cancel->Cancelled() ? OperationError::Cancelled : OperationError::Exchange;
  }
  return result;
}

UpgradeResult UnitClient::Upgrade(const std::string& path, TransferWindow& window, const CancelToken* cancel) {
  UpgradeResult result;
  Watch watch(*this, cancel);
  // Progress goes to the window no more often than it can show it.
  uint64_t lastShown = 0;
  FtpConnection::ProgressCallback previous;
  if (ftp_) {
    previous = ftp_->GetProgressCallback();
    ftp_->SetProgressCallback([&window, &lastShown, &previous](uint64_t sent, uint64_t total) {
      if (previous) previous(sent, total);
      if (sent == lastShown || (sent - lastShown < total / 200 && sent != total)) return;
      lastShown = sent;
      window.SetProgress(sent, total);
    });
  }
  FtpUploader uploader(ftp_.get());
  TransferOptions options;
  options.cancel = cancel;
  options.beforeFirstByte = [this](uint64_t totalBytes) { return FreeStorageRefusal(totalBytes); };
  const TransferReport report = TransferFirmware(uploader, window, path, options);
  if (ftp_) ftp_->SetProgressCallback(previous);
  result.cancelled = report.cancelled || (cancel && cancel->Cancelled());
  result.succeeded = report.succeeded && !result.cancelled;
  result.files = report.files;
  return result;
}

std::string UnitClient::FreeStorageRefusal(uint64_t totalBytes) {
  // A unit that does not answer is not refused here: the upload then says
  // what is wrong.
  DeviceMessage query(kCmdQuery, kSubFreeStorage, 0);
  if (!Exchange(&query, kFreeStorageReplyBytes)) return {};
  const uint64_t freeBytes = query.U32At(kHeaderSize);
  if (totalBytes <= freeBytes) return {};
  return "The firmware does not fit on Corvane: it needs " + ByteCountText(totalBytes) + ", Corvane has " +
         ByteCountText(freeBytes) + " free, " + ByteCountText(totalBytes - freeBytes) + " are missing.";
}

std::string UnitClient::CheckFits(uint64_t totalBytes, const CancelToken* cancel) {
  if (!IsLinkConnected()) return {};
  Watch watch(*this, cancel);
  return FreeStorageRefusal(totalBytes);
}

OperationError UnitClient::Reset(const CancelToken* cancel) {
  if (!IsLinkConnected()) return OperationError::NotConnected;
  Watch watch(*this, cancel);
  DeviceMessage message(kCmdReset, kSubReset, 0);
  // The reply byte only acknowledges; its value means nothing.
  if (!Exchange(&message, kResetReplyBytes)) {
    return cancel && cancel->Cancelled() ? OperationError::Cancelled : OperationError::Exchange;
  }
  return OperationError::None;
}

}  // namespace corvane
