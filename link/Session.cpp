#include "link/Session.h"

#include <optional>

#include "link/AddressHistory.h"
#include "platform/UrlParser.h"
#include "res/StringTable.h"

namespace corvane {

namespace {

constexpr size_t kHistoryNameBuffer = 100;
constexpr size_t kErrorTextLimit = 1024;
constexpr uint16_t kNewestUnitVersion = 0x0201;  // newer units need a newer tool
constexpr size_t kVersionReplyBytes = 2;

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Session::Session(Prompter& prompter, RegistryStore& registry, InternetSession& internet,
                 const OsVersionInfo& osVersion)
    : prompter_(prompter), registry_(registry), internet_(internet), osVersion_(osVersion) {}

Session::~Session() { Disconnect(); }

AddressBoxContents Session::StartDialog(bool* checkBoxEnabled) {
  AddressBoxContents box;
  box.entries = {kDefaultUnitAddress, ""};
  box.selected = 0;
  box.fieldText = box.entries[0];

  m_bUsePrivateNetwork = m_bPrivateNetworkActive;
  if (checkBoxEnabled) *checkBoxEnabled = osVersion_.dwPlatformId == kVerPlatformWin32NT;

  m_strUserName.clear();
  m_strPassword.clear();

  // The address used last: the first entry it begins, else the text itself.
  box.selected = -1;
  box.fieldText = m_strAddress;
  for (size_t i = 0; i < box.entries.size(); ++i) {
    if (BeginsWith(box.entries[i], m_strAddress)) {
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

bool Session::OnDialogOk() {
  // The log-on fields take 8 characters; whatever reached the members past
  // that is not what the user could have seen.
  if (m_strUserName.size() > kCredentialLimit) m_strUserName.resize(kCredentialLimit);
  if (m_strPassword.size() > kCredentialLimit) m_strPassword.resize(kCredentialLimit);

  // A change of the private-network choice is handled by the caller instead.
  if ((m_bUsePrivateNetwork != 0) != (m_bPrivateNetworkActive != 0)) return true;

  ConnectToUnit();
  return HasFtpConnection() && IsLinkConnected();
}

bool Session::ConnectToUnit() {
  Disconnect();

  // The unit's FTP server needs some log-on; these are its factory defaults.
  if (m_strUserName.empty() || m_strPassword.empty()) {
    m_strUserName = kPlaceholderUserName;
    m_strPassword = kPlaceholderPassword;
  }

  if (!ParseURL(m_strAddress, &m_dwServiceType, &m_strServer, &m_strObject, &m_nPort) &&
      !ParseURL("ftp://" + m_strAddress, &m_dwServiceType, &m_strServer, &m_strObject, &m_nPort)) {
    AppMessageBox(prompter_, LoadStringById(IDS_INVALID_URL), kMbIconStop);
    return false;
  }

  // The cursor goes back to normal before any box, so the user is not shown
  // an hourglass over a question that waits for them.
  std::optional<WaitCursor> waitCursor(std::in_place, prompter_);
  auto fail = [&](const std::string& text, bool disconnect) {
    waitCursor.reset();
    AppMessageBox(prompter_, text, kMbIconStop);
    if (disconnect) Disconnect();
    return false;
  };

  // The control channel takes the text as typed, so it must be dotted IPv4.
  // An unconnected link stays until the next Disconnect.
  link_ = std::make_unique<DeviceLink>();
  if (!link_->Connect(m_strAddress)) return fail(LoadStringById(IDS_TCP_FAILED), false);

  DeviceMessage probe(kCmdQuery, kSubVersion, 0);
  if (!link_->Exchange(&probe, kVersionReplyBytes)) return fail(LoadStringById(IDS_TCP_FAILED), true);
  if (probe.U16At(kHeaderSize) > kNewestUnitVersion) return fail(LoadStringById(IDS_TOOL_TOO_OLD), true);

  if (m_dwServiceType != kInetServiceFtp || m_strServer.empty()) {
    return fail(LoadStringById(IDS_INVALID_URL), true);
  }

  // The parsed port is deliberately not used: the unit's FTP server is on 21.
  std::string errorText;
  ftp_ = internet_.OpenFtpConnection(m_strServer, m_strUserName, m_strPassword, kFtpDefaultPort,
                                     /*passive=*/false, &errorText);
  if (!ftp_) {
    if (errorText.size() > kErrorTextLimit) errorText.resize(kErrorTextLimit);
    return fail(errorText.empty() ? std::string(LoadStringById(IDS_FTP_EXCEPTION)) : errorText, true);
  }

  // Remembered for the next opening of the dialog; a failure costs only
  // that, and the user hears of it once.
  waitCursor.reset();
  RememberAddress(registry_, prompter_, kAddressHistoryKey, m_strAddress, &historyFailureTold_);
  return true;
}

bool Session::Disconnect() {
  if (ftp_) {
    ftp_->Close();
    ftp_.reset();
  }
  if (link_) {
    link_->Close();
    link_.reset();
  }
  return true;
}

int Session::PrivateNetworkRequest() const {
  const bool use = m_bUsePrivateNetwork != 0;
  const bool active = m_bPrivateNetworkActive != 0;
  if (use && !active) return kSwitchToPrivateNetwork;
  if (!use && active) return kSwitchBack;
  return 0;
}

}  // namespace corvane
