#pragma once
// Every operation on one unit, without a window: connect and log on, read
// and change its settings, ask its status, upgrade its firmware, reset it.
// Plain values in, plain results out; nothing here shows a message. Each
// call blocks, so callers run it off the window's thread (see
// OperationRunner); each takes a cancel token, and a cancelled call says so
// in its result, never success.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "about/UnitStatus.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/UnitFileCompare.h"
#include "link/DeviceLink.h"
#include "platform/Cancel.h"
#include "platform/DateTime.h"
#include "platform/FtpConnection.h"
#include "platform/Ipv4Address.h"
#include "settings/SettingsPayloads.h"
#include "settings/SettingsPlan.h"
#include "unit/LogOn.h"

namespace corvane {

// The newest unit this tool knows how to talk to.
inline constexpr uint16_t kNewestUnitVersion = 0x0201;

enum class ConnectError {
  None,
  InvalidUrl,      // the address is no URL at all, even with "ftp://" in front
  InvalidAddress,  // its host is no dotted IPv4 address (see ParseIpv4)
  LinkFailed,      // the control channel did not open (see linkFailure)
  ProbeFailed,     // connected, but the version probe got no answer
  NewerUnit,       // the unit is newer than this tool (see version)
  NotFtp,          // the address names another service than FTP
  FtpFailed,       // the FTP log-on failed (see ftpFailure and detail)
  Cancelled,
};

struct ConnectResult {
  ConnectError error = ConnectError::None;
  DeviceLink::ConnectFailure linkFailure = DeviceLink::ConnectFailure::None;
  FtpFailure ftpFailure = FtpFailure::None;
  uint16_t version = 0;  // the probe's answer, when it came
  std::string detail;    // the FTP server's or libcurl's text
  bool ok() const { return error == ConnectError::None; }
};

enum class OperationError {
  None,
  NotConnected,
  Exchange,  // a request got no (whole) answer
  Refused,   // a value cannot be sent faithfully; see refusal
  Cancelled,
};

struct ReadSettingsResult {
  OperationError error = OperationError::None;
  UnitSettings settings;
  bool ok() const { return error == OperationError::None; }
};

struct ApplySettingsResult {
  std::vector<SettingsStep> done;      // the steps the unit acknowledged, in order
  std::optional<SettingsStep> failed;  // the first that failed; nothing after it ran
  OperationError error = OperationError::None;
  std::string refusal;  // why the failed step's value cannot be sent
  bool ok() const { return error == OperationError::None; }
};

struct StatusResult {
  OperationError error = OperationError::None;
  UnitStatus status;
  bool ok() const { return error == OperationError::None; }
};

struct UpgradeResult {
  // NotConnected: no FTP connection, nothing was tried; Exchange: the
  // transfer failed (the window was told why); Cancelled.
  OperationError error = OperationError::None;
  bool succeeded = false;
  bool cancelled = false;
  bool oldFilesKept = false;      // on a failure: the unit's files are as they were
  std::vector<FileResult> files;  // every file tried, in order, and whether the unit holds it whole
};

struct FitCheck {
  // NotConnected, Cancelled, or Exchange when the unit did not tell its free
  // storage; None when it did (refusal says whether the files fit).
  OperationError error = OperationError::None;
  bool answered = false;  // the unit told its free storage
  std::string refusal;    // why the files do not fit, or why that cannot be told
  bool ok() const { return answered && refusal.empty(); }
};

struct CompareResult {
  // NotConnected; Refused: the package cannot be compared (see refusal);
  // Cancelled: the files compared before the cancel stay in files.
  OperationError error = OperationError::None;
  std::string refusal;
  std::vector<FileCompareResult> files;  // every file compared, in the package's order
  bool ok() const { return error == OperationError::None; }
  bool Same() const;  // compared whole, and every file the same
};

// Where the control channel stands.
enum class LinkState {
  None,       // no connect tried since the last Disconnect
  NotOpened,  // the last connect did not open it
  Open,
  Closed,  // it was open: the unit closed it, or a cancel cut a request half sent
};

// The unit's start-up time: year, month, day of week, day, hour, minute,
// second, milliseconds.
using StartupTime = std::array<uint16_t, 8>;

// True when a started later than b (the day of the week aside).
bool StartedLater(const StartupTime& a, const StartupTime& b);

inline constexpr std::chrono::seconds kDefaultWaitAfterReset{180};

struct ComeBackResult {
  bool back = false;
  bool cancelled = false;
  uint16_t version = 0;  // the probe's answer once it is back
  double seconds = 0;    // from the start of the wait until it was back
  bool ok() const { return back; }
};

// After a reset: asks the unit at address (the version probe, then its
// start-up time) every half second until it answers and has started later
// than startedBefore (when known), for at most `within`. A unit that takes
// connections but never answers is given up at the same time limit.
ComeBackResult WaitUntilBack(const std::string& address, const std::optional<StartupTime>& startedBefore,
                             std::chrono::milliseconds within, const CancelToken* cancel,
                             SocketTransport& transport = PosixSockets());

// The address as the user may type it: a dotted IPv4 address, or a URL
// ("ftp://192.168.1.2/") whose host is one. Both channels go to the
// address parsed here, never to the text, so no other reader can take the
// text for another unit.
struct UnitAddress {
  ConnectError error = ConnectError::None;  // InvalidUrl, InvalidAddress or NotFtp when refused
  Ipv4Address address;
  bool ok() const { return error == ConnectError::None; }
};
UnitAddress ParseUnitAddress(const std::string& text);

class UnitClient {
 public:
  // transport: the control channel's socket operations (a tracing one, say).
  explicit UnitClient(InternetSession& internet, SocketTransport& transport = PosixSockets());
  ~UnitClient();
  UnitClient(const UnitClient&) = delete;
  UnitClient& operator=(const UnitClient&) = delete;

  // Drops any connection first. An empty user name or password logs on with
  // the unit's factory defaults. On a failure after the control channel
  // opened, everything is closed again; a channel that did not open stays
  // as it is until the next Disconnect.
  ConnectResult Connect(const LogOn& logOn, const CancelToken* cancel);
  void Disconnect();

  bool IsConnected() const { return HasFtpConnection() && IsLinkConnected(); }
  bool IsLinkConnected() const { return link_ != nullptr && link_->IsConnected(); }
  bool HasFtpConnection() const { return ftp_ != nullptr; }
  LinkState GetLinkState() const;

  // Every operation below works on one channel; without it, it reports
  // NotConnected and sends nothing. A failure a cancel caused reports
  // Cancelled, never an exchange failure.

  // Four gets, in order; the first that fails ends the read.
  ReadSettingsResult ReadSettings(const CancelToken* cancel);
  // Sends the changes given, in the fixed order, stopping at the first
  // failure; clock: read when the clock step runs.
  ApplySettingsResult ApplySettings(const SettingsChanges& changes, const Clock& clock, const CancelToken* cancel);
  StatusResult QueryStatus(const CancelToken* cancel);
  // path: a firmware file or a package list. The window hears of every step
  // (labels, progress, per-file failures, the end) as it happens. Nothing is
  // sent when the unit says it has too little free storage for the files.
  UpgradeResult Upgrade(const std::string& path, TransferWindow& window, const CancelToken* cancel);
  OperationError Reset(const CancelToken* cancel);
  // The unit's start-up time; nothing when it does not answer.
  std::optional<StartupTime> QueryStartupTime(const CancelToken* cancel);
  // The upgrade's check before its first byte, on its own. A unit that does
  // not answer the free-storage query fails it: nothing says the files fit.
  FitCheck CheckFits(uint64_t totalBytes, const CancelToken* cancel);
  // Whether the unit already holds the package member at path (one file,
  // or every file a package list names), file by file: see
  // CompareWithUnitFiles. Changes nothing on the unit.
  CompareResult CompareFiles(const std::string& path, const CancelToken* cancel);

 private:
  // Puts the token on both channels for the length of one call.
  class Watch;
  enum class Channel { Link, Ftp };
  // The one check before an operation: NotConnected when the channel it
  // works on is not open, else None.
  OperationError Guard(Channel channel) const;
  // The one reading of a failure: Cancelled when the caller's token fired,
  // else the failure as it is.
  static OperationError Failure(OperationError error, const CancelToken* cancel);
  bool Exchange(DeviceMessage* message, size_t replyBytes);
  // Why the unit cannot take totalBytes more, or empty.
  std::string FreeStorageRefusal(uint64_t totalBytes);

  InternetSession& internet_;
  SocketTransport& transport_;
  std::unique_ptr<DeviceLink> link_;
  std::unique_ptr<FtpConnection> ftp_;

  // Tests reach a channel beneath the client only through this
  // (tests/support/UnitClientTestAccess.h), to hold it at a chosen byte.
  friend struct UnitClientTestAccess;
};

}  // namespace corvane
