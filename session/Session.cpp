#include "session/Session.h"

#include <optional>

#include "link/AddressHistory.h"
#include "res/StringTable.h"

namespace corvane {

namespace {

constexpr size_t kHistoryNameBuffer = 100;

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A server may answer with pages of text; a message box shows a few lines of
// a readable width, so longer lines and further lines are cut with "...".
constexpr size_t kDetailLineWidth = 100;
constexpr size_t kDetailLines = 6;

std::string CutForBox(const std::string& text) {
  std::string out;
  size_t lines = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines == kDetailLines) {
      out += "\n...";
      break;
    }
    if (line.size() > kDetailLineWidth) line = line.substr(0, kDetailLineWidth - 3) + "...";
    if (lines > 0) out += '\n';
    out += line;
    ++lines;
    start = end + 1;
  }
  return out;
}

// What happened to the log-on and what to try, in plain words; empty when
// the server's or the library's own text is all there is to say.
std::string LogOnFailureCause(FtpFailure failure, const std::string& detail) {
  switch (failure) {
    case FtpFailure::CouldNotConnect:
      return "Corvane's FTP server could not be reached. Check that nothing between this PC and Corvane blocks "
             "FTP (port 21), then connect again.";
    case FtpFailure::TimedOut: return "Corvane's FTP server did not answer in time. Wait a moment, then connect again.";
    case FtpFailure::Refused:
      if (BeginsWith(detail, "530")) {
        return "Corvane refused the user name or password. Check them (leave both empty for the factory log-on), "
               "then connect again.";
      }
      if (BeginsWith(detail, "421")) return "Corvane's FTP server is not taking a log-on now. Try again in a moment.";
      return "Corvane's FTP server refused the log-on.";
    case FtpFailure::ConnectionLost:
      return "The connection to Corvane's FTP server broke off during the log-on. Connect again.";
    default: return {};
  }
}

// Whether the server's or the library's text says more than the sentence:
// the server's reason for a refusal the sentence cannot name does; a 530 or
// 421 line, or the library's account of a connection (ports, milliseconds),
// does not.
bool DetailHelps(FtpFailure failure, const std::string& detail) {
  switch (failure) {
    case FtpFailure::Refused: return !BeginsWith(detail, "530") && !BeginsWith(detail, "421");
    case FtpFailure::CouldNotConnect:
    case FtpFailure::TimedOut:
    case FtpFailure::ConnectionLost: return false;
    default: return true;
  }
}

}  // namespace

std::string FtpLogOnFailureText(FtpFailure failure, const std::string& detail) {
  if (detail.empty()) return LoadStringById(IDS_FTP_EXCEPTION);
  const std::string cause = LogOnFailureCause(failure, detail);
  if (cause.empty()) return "The FTP log-on to Corvane failed.\n\nDetails: " + CutForBox(detail);
  if (!DetailHelps(failure, detail)) return cause;
  return cause + "\n\nCorvane's FTP server answered: " + CutForBox(detail);
}

std::string AddressRefusalText(const std::string& typed, ConnectError error) {
  if (error != ConnectError::InvalidAddress) return LoadStringById(IDS_INVALID_URL);
  return typed + ": Unrecognized IP address format. " + kIpv4FormatHint;
}

std::string ConnectFailureText(const ConnectResult& result) {
  switch (result.error) {
    case ConnectError::None:
    case ConnectError::Cancelled: return {};
    case ConnectError::InvalidUrl:
    case ConnectError::NotFtp: return LoadStringById(IDS_INVALID_URL);
    case ConnectError::InvalidAddress: return std::string("Unrecognized IP address format. ") + kIpv4FormatHint;
    case ConnectError::LinkFailed:
      if (result.linkFailure == DeviceLink::ConnectFailure::NoAnswer) {
        return std::string(LoadStringById(IDS_TCP_FAILED)) + "\n\nThe unit did not answer within " +
               std::to_string(DeviceLink::kConnectTimeout.count()) + " s.";
      }
      return LoadStringById(IDS_TCP_FAILED);
    case ConnectError::ProbeFailed: return LoadStringById(IDS_VERSION_REPLY_LATE);
    case ConnectError::NewerUnit: return LoadStringById(IDS_TOOL_TOO_OLD);
    case ConnectError::FtpFailed: return FtpLogOnFailureText(result.ftpFailure, result.detail);
  }
  return {};
}

Session::Session(Prompter& prompter, RegistryStore& registry, InternetSession& internet)
    : prompter_(prompter), registry_(registry), client_(internet) {}

Session::~Session() = default;

AddressBoxContents Session::StartDialog() {
  AddressBoxContents box;
  box.entries = {kDefaultUnitAddress, ""};
  box.selected = 0;
  box.fieldText = box.entries[0];

  logOn_.usePrivateNetwork = privateNetworkActive_;

  logOn_.userName.clear();
  logOn_.password.clear();

  // The address used last: the first entry it begins, else the text itself.
  box.selected = -1;
  box.fieldText = logOn_.address;
  for (size_t i = 0; i < box.entries.size(); ++i) {
    if (BeginsWith(box.entries[i], logOn_.address)) {
      box.selected = static_cast<int>(i);
      box.fieldText = box.entries[i];
      break;
    }
  }

  // Once a connection has succeeded, the list shows only the history.
  if (registry_.KeyExists(kAddressHistoryKey)) {
    box.entries.clear();
    box.selected = -1;
    box.fieldText.clear();
    // A name too long for the buffer is left out rather than shown cut.
    registry_.EnumSubkeys(kAddressHistoryKey, kHistoryNameBuffer, &box.entries);
  }
  return box;
}

bool Session::OnDialogOk(const LogOn& entered) {
  logOn_ = MakeLogOn(entered.address, entered.userName, entered.password, entered.usePrivateNetwork);

  // A change of the private-network choice is handled by the caller instead;
  // the PC is not moved for an address the connect after it would refuse.
  if (logOn_.usePrivateNetwork != privateNetworkActive_) {
    if (logOn_.usePrivateNetwork && !logOn_.address.empty()) {
      const UnitAddress parsed = ParseUnitAddress(logOn_.address);
      if (!parsed.ok()) {
        AppMessageBox(prompter_, AddressRefusalText(logOn_.address, parsed.error), kMbIconStop);
        return false;
      }
    }
    return true;
  }

  ConnectToUnit();
  return HasFtpConnection() && IsLinkConnected();
}

bool Session::ConnectToUnit() {
  // The unit's FTP server needs some log-on; the session keeps what it used,
  // which a later change of only the password sends with it.
  logOn_ = WithPlaceholders(MakeLogOn(logOn_.address, logOn_.userName, logOn_.password, logOn_.usePrivateNetwork));

  Disconnect();

  // A text that is no address at all needs no wait.
  const UnitAddress parsed = ParseUnitAddress(logOn_.address);
  if (!parsed.ok()) {
    AppMessageBox(prompter_, AddressRefusalText(logOn_.address, parsed.error), kMbIconStop);
    return false;
  }

  ConnectResult result;
  {
    // The cursor goes back to normal before any box, so the user is not
    // shown an hourglass over a question that waits for them.
    std::optional<WaitCursor> waitCursor(std::in_place, prompter_);
    const LogOn logOn = logOn_;
    if (!runner_->Run([&](const CancelToken& cancel) { result = client_.Connect(logOn, &cancel); })) {
      result.error = ConnectError::Cancelled;
    }
  }
  if (runner_->LastRunCancelled()) {
    // The user gave up (a Cancel, or the dialog closed) just as the connect
    // came through: it is not kept, not remembered and not announced.
    if (result.ok()) Disconnect();
    return false;
  }
  if (!result.ok()) {
    const std::string text = ConnectFailureText(result);
    if (!text.empty()) AppMessageBox(prompter_, text, kMbIconStop);
    return false;
  }

  // Remembered for the next opening of the dialog; a failure costs only
  // that, and the user hears of it once.
  RememberAddress(registry_, prompter_, kAddressHistoryKey, logOn_.address, &historyFailureTold_);
  return true;
}

bool Session::Disconnect() {
  runner_->Run([&](const CancelToken&) { client_.Disconnect(); });
  return true;
}

void Session::TellIfCancelClosedLink() {
  if (!IsLinkConnected()) AppMessageBox(prompter_, LoadStringById(IDS_LINK_DROPPED_BY_CANCEL), kMbIconInformation);
}

bool Session::PrivateNetworkOffered() const { return hostAddresses_ && hostAddresses_->Answers(); }

NetworkRequest Session::PrivateNetworkRequest() const {
  const bool use = logOn_.usePrivateNetwork;
  const bool active = privateNetworkActive_;
  if (use && !active) return NetworkRequest::SwitchToPrivateNetwork;
  if (!use && active) return NetworkRequest::SwitchBack;
  return NetworkRequest::None;
}

}  // namespace corvane
