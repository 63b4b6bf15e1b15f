#include "cli/Corvanectl.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/Completion.h"
#include "cli/Output.h"
#include "cli/ProgressBar.h"
#include "cli/Trace.h"
#include "firmware/CheckedPackage.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "hostnet/PrivateNetwork.h"
#include "link/Session.h"
#include "platform/HostResolver.h"
#include "platform/IniProfile.h"
#include "platform/NetworkManager.h"
#include "platform/OsVersion.h"
#include "platform/RegistryStore.h"
#include "platform/RegularFile.h"
#include "res/StringTable.h"
#include "settings/SettingsExchange.h"
#include "settings/SettingsPlan.h"
#include "settings/SettingsValidation.h"
#include "settings/SntpState.h"
#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "settings/UnitClock.h"
#include "settings/ZoneNames.h"
#include "unit/Discovery.h"
#include "unit/UnitClient.h"

namespace corvane::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProgram = "corvanectl";
constexpr const char* kVersion = CORVANE_VERSION;
constexpr size_t kUnitFileLimit = 1024 * 1024;    // an address list, not a database
constexpr size_t kSecretFileLimit = 4096;         // a password file holds one line
constexpr size_t kSnapshotFileLimit = 64 * 1024;  // a snapshot is a few hundred bytes
constexpr int kMaxJobs = 256;
constexpr int kMaxTimeoutSeconds = 7 * 24 * 3600;

// A wrong command line: said once, exit 2, no unit touched.
struct UsageError {
  std::string text;
};

// Takes the window's message boxes as lines of text.
class CollectingPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, unsigned flags, CaptionKind) override {
    texts.push_back(text);
    return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : "\n") + t;
    return all;
  }
  std::vector<std::string> texts;
};

// A clock that always says the time the user gave.
class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTimeRecord record) : record_(record) {}
  DateTimeRecord GetLocalTime() const override { return record_; }

 private:
  DateTimeRecord record_;
};

// What one unit's operation came to.
struct Outcome {
  bool ok = false;
  std::optional<std::string> address;  // the unit's address, once known
  Json values = Json::object();        // the command's values, beside unit and ok
  std::string reason;                  // the operations API's reason, when it failed
  std::string message;                 // the window's words for it
};

std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02x", version >> 8, version & 0xFF);
  return text;
}

const char* LinkFailureName(DeviceLink::ConnectFailure failure) {
  switch (failure) {
    case DeviceLink::ConnectFailure::None: return "none";
    case DeviceLink::ConnectFailure::InvalidAddress: return "invalid-address";
    case DeviceLink::ConnectFailure::Refused: return "refused";
    case DeviceLink::ConnectFailure::NoAnswer: return "no-answer";
    case DeviceLink::ConnectFailure::Cancelled: return "cancelled";
    case DeviceLink::ConnectFailure::Other: return "other";
  }
  return "other";
}

const char* FtpFailureName(FtpFailure failure) {
  switch (failure) {
    case FtpFailure::None: return "none";
    case FtpFailure::Refused: return "refused";
    case FtpFailure::CouldNotConnect: return "could-not-connect";
    case FtpFailure::TimedOut: return "timed-out";
    case FtpFailure::ConnectionLost: return "connection-lost";
    case FtpFailure::Cancelled: return "cancelled";
    case FtpFailure::LocalFile: return "local-file";
    case FtpFailure::InvalidRequest: return "invalid-request";
    case FtpFailure::Other: return "other";
  }
  return "other";
}

std::string ConnectReason(const ConnectResult& result) {
  switch (result.error) {
    case ConnectError::None: return "";
    case ConnectError::InvalidUrl: return "invalid-url";
    case ConnectError::InvalidAddress: return "invalid-address";
    case ConnectError::LinkFailed: return std::string("link-failed: ") + LinkFailureName(result.linkFailure);
    case ConnectError::ProbeFailed: return "probe-failed";
    case ConnectError::NewerUnit: return "newer-unit: version " + VersionText(result.version);
    case ConnectError::NotFtp: return "not-ftp";
    case ConnectError::FtpFailed: return std::string("ftp-failed: ") + FtpFailureName(result.ftpFailure);
    case ConnectError::Cancelled: return "cancelled";
  }
  return "unknown";
}

const char* OperationReason(OperationError error) {
  switch (error) {
    case OperationError::None: return "";
    case OperationError::NotConnected: return "not-connected";
    case OperationError::Exchange: return "exchange";
    case OperationError::Refused: return "refused";
    case OperationError::Cancelled: return "cancelled";
  }
  return "unknown";
}

const char* StepName(SettingsStep step) {
  switch (step) {
    case SettingsStep::Addresses: return "addresses";
    case SettingsStep::Credentials: return "credentials";
    case SettingsStep::TimeZone: return "timezone";
    case SettingsStep::Clock: return "clock";
    case SettingsStep::TimeSync: return "sntp";
  }
  return "";
}

Outcome Failed(std::string reason, std::string message) {
  Outcome outcome;
  outcome.reason = std::move(reason);
  outcome.message = std::move(message);
  return outcome;
}

Outcome OperationFailed(OperationError error) {
  return Failed(OperationReason(error),
                error == OperationError::Cancelled ? "Cancelled." : LoadStringById(IDS_COMM_ERROR));
}

std::string ErrorText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// What a small file must be beyond regular: nothing, or a secret's file.
enum class FileKind { kPlain, kSecret };

// A small file the user names: a regular file of at most `limit` bytes,
// read through the descriptor that was checked (a name swapped for a FIFO
// meanwhile cannot stall the program) and never more than the limit, so a
// file that lies about its size (under /proc, say) cannot either.
std::string ReadSmallFile(const std::string& path, size_t limit, const std::string& what,
                          FileKind kind = FileKind::kPlain) {
  RegularFile file = RegularFile::Open(path);
  switch (file.Status()) {
    case OpenStatus::kOpened: break;
    case OpenStatus::kNotRegular:
    case OpenStatus::kFolder: throw UsageError{what + " " + path + " is no regular file"};
    default: throw UsageError{what + " " + path + " cannot be read: " + ErrorText(file.Error())};
  }
  const int fd = fileno(file.Stream());
  if (kind == FileKind::kSecret) {
    // As for a private key: a secret that others may read is no secret.
    struct stat st {};
    if (fstat(fd, &st) != 0) throw UsageError{what + " " + path + " cannot be read: " + ErrorText(errno)};
    if ((st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw UsageError{what + " " + path + " can be read by others (mode " + mode +
                       "): make it readable by its owner only (chmod 600)"};
    }
  }
  const std::string tooLarge = what + " " + path + " is larger than " + std::to_string(limit) + " bytes";
  if (file.Size() > limit) throw UsageError{tooLarge};
  std::string text;
  char buffer[4096];
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UsageError{what + " " + path + " cannot be read: " + ErrorText(errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > limit) throw UsageError{tooLarge};
  return text;
}

// The first line of a secret's file, without its line end. An empty one is
// refused: it would silently mean the unit's factory log-on.
std::string ReadSecretFile(const std::string& path, const std::string& what) {
  std::string text = ReadSmallFile(path, kSecretFileLimit, what, FileKind::kSecret);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) throw UsageError{what + " " + path + " holds no password (its first line is empty)"};
  return text;
}

// A number the user typed, shown in a message: a few characters at most.
std::string Quoted(const std::string& text) {
  constexpr size_t kShown = 24;
  return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
}

// -j, --jobs: a whole number from 1 to kMaxJobs, checked as text before it
// becomes one.
int ParseJobs(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  const int jobs = digits ? std::stoi(text) : 0;
  if (jobs < 1 || jobs > kMaxJobs)
    throw UsageError{"-j, --jobs " + Quoted(text) + ": give a whole number from 1 to " + std::to_string(kMaxJobs)};
  return jobs;
}

// --timeout SECONDS: digits with at most three decimals, above 0 and at most
// a week, checked as text first, so no form (1e10, nan, inf, a number of
// hundreds of digits) reaches the conversion or the clock arithmetic.
double ParseTimeout(const std::string& text) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  const bool shape =
      !whole.empty() && whole.size() <= 6 && whole.find_first_not_of("0123456789") == std::string::npos &&
      (dot == std::string::npos ||
       (!fraction.empty() && fraction.size() <= 3 && fraction.find_first_not_of("0123456789") == std::string::npos));
  const double seconds = shape ? std::strtod(text.c_str(), nullptr) : 0;
  if (!(seconds > 0 && seconds <= kMaxTimeoutSeconds))
    throw UsageError{"--timeout " + Quoted(text) + ": give seconds above 0 and at most " +
                     std::to_string(kMaxTimeoutSeconds) + " (a week), with at most three decimals"};
  return seconds;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Texts on the wire are Latin-1; the terminal and JSON speak UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A text the user gave, as the unit will get it: UTF-8 is taken to Latin-1
// (a character beyond it is refused, as the window refuses it); bytes that
// are no UTF-8 are taken as Latin-1 already.
std::string ToUnitText(const std::string& text, const std::string& what) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) return text;
    if (code > 0xFF)
      throw UsageError{what +
                       " holds characters that cannot be sent to Corvane. Use only letters, digits and signs "
                       "of the Western European (Latin-1) character set."};
    out += static_cast<char>(code);
    i += length;
  }
  return out;
}

// Every text of a JSON value from Latin-1 to UTF-8.
template <class J>
J Utf8Json(const J& value) {
  if (value.is_string()) return Latin1ToUtf8(value.template get<std::string>());
  if (value.is_array() || value.is_object()) {
    J copy = value;
    for (auto it = copy.begin(); it != copy.end(); ++it) *it = Utf8Json(J(*it));
    return copy;
  }
  return value;
}

// Why a UNIT as typed can be no unit, or nothing when it can be one. A
// host name is only looked up later, per unit, as the unit's work begins.
std::optional<std::string> UnitTextRefusal(const std::string& text) {
  if (IsAddressShaped(text)) {
    if (ParseIpv4(text)) return std::nullopt;
    return "'" + text + "' is no dotted IPv4 address: " + kIpv4FormatHint;
  }
  if (IsHostName(text)) return std::nullopt;
  return "'" + text + "' is no dotted IPv4 address or host name";
}

// UNIT arguments: dotted addresses, host names, and @FILE with one a line
// and # comments.
std::vector<std::string> ExpandUnits(const std::vector<std::string>& given) {
  std::vector<std::string> units;
  for (const std::string& arg : given) {
    if (!arg.empty() && arg[0] == '@') {
      const std::string path = arg.substr(1);
      std::istringstream lines(ReadSmallFile(path, kUnitFileLimit, "The unit list"));
      std::string line;
      int number = 0;
      while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (auto refusal = UnitTextRefusal(line))
          throw UsageError{path + ":" + std::to_string(number) + ": " + *refusal};
        units.push_back(line);
      }
      continue;
    }
    if (auto refusal = UnitTextRefusal(arg)) throw UsageError{*refusal + " (or @FILE)"};
    units.push_back(arg);
  }
  if (units.empty()) throw UsageError{"no unit given"};
  return units;
}

// A unit's address: the unit itself, or the one address its host name has.
// A name that gives none, or several, fails that unit alone.
Outcome FindUnitAddress(const std::string& unit, HostResolver& resolver, const CancelToken& cancel) {
  const ResolvedUnit found = ResolveUnitAddress(unit, resolver, &cancel);
  Outcome outcome;
  switch (found.status) {
    case ResolvedUnit::Status::kFound:
      outcome.ok = true;
      outcome.address = found.address.ToText();
      return outcome;
    case ResolvedUnit::Status::kNoAddressOrName: return Failed("invalid-address", *UnitTextRefusal(unit));
    case ResolvedUnit::Status::kNotFound:
      return Failed("unknown-host", "The host name " + unit + " was not found (it has no IPv4 address).");
    case ResolvedUnit::Status::kSeveral: {
      std::string list;
      for (const Ipv4Address& a : found.candidates) list += (list.empty() ? "" : ", ") + a.ToText();
      return Failed("several-addresses", "The host name " + unit + " has several IPv4 addresses: " + list +
                                             ". Give the address of the unit meant.");
    }
    case ResolvedUnit::Status::kFailed:
      return Failed("lookup-failed", "The host name " + unit + " could not be looked up: " + found.error + ".");
    case ResolvedUnit::Status::kCancelled: return OperationFailed(OperationError::Cancelled);
  }
  return Failed("invalid-address", "");
}

// This PC's list of time zones, as the settings dialog lists it, with each
// entry's zone id. Only read: the command line neither seeds the store nor
// moves a damaged one aside (the built-in list stands in, as the seeding
// would have given it).
std::vector<ListedTimeZone> LoadTimeZoneEntries() {
  RegistryStore registry(MachineHivePath());
  registry.LoadReadOnly();
  const uint32_t platformId = TheOsVersion().dwPlatformId;
  std::vector<ListedTimeZone> zones;
  if (ReadTimeZoneEntries(registry, platformId, &zones) == TimeZoneListResult::KeyMissing) {
    std::vector<std::string> names;
    for (const TimeZoneEntry& zone : BuiltInTimeZones()) names.push_back(zone.displayName);
    SortTimeZoneNames(&names);
    if (names.size() > kMaxTimeZones) names.resize(kMaxTimeZones);
    for (const std::string& name : names) {
      for (const TimeZoneEntry& zone : BuiltInTimeZones())
        if (zone.displayName == name) zones.push_back({zone.displayName, zone.keyName});
    }
  }
  return zones;
}

std::vector<std::string> LoadTimeZones() {
  std::vector<std::string> names;
  for (const ListedTimeZone& zone : LoadTimeZoneEntries()) names.push_back(zone.displayName);
  return names;
}

std::string ZoneName(const std::vector<std::string>& zones, int index) {
  return index >= 0 && static_cast<size_t>(index) < zones.size() ? zones[static_cast<size_t>(index)] : std::string();
}

// --timezone: a position in the list, a display name or a unique part of
// one, or an IANA name.
int FindTimeZone(const std::vector<ListedTimeZone>& zones, const std::string& given) {
  const ZoneMatch match = MatchTimeZone(zones, given);
  if (!match.ok()) throw UsageError{"--timezone " + match.refusal};
  return match.index;
}

// --clock YYYY-MM-DDTHH:MM:SS, every field exactly its digits: no signs,
// no blanks, nothing that a lenient number reader would let through.
DateTimeRecord ParseClock(const std::string& text) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  bool shaped = text.size() == sizeof kShape - 1;
  for (size_t i = 0; shaped && i < text.size(); ++i)
    shaped = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (shaped) {
    auto field = [&text](size_t at, size_t length) {
      return static_cast<unsigned>(std::stoul(text.substr(at, length)));
    };
    y = field(0, 4);
    mo = field(5, 2);
    d = field(8, 2);
    h = field(11, 2);
    mi = field(14, 2);
    s = field(17, 2);
  }
  if (!shaped || y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) {
    throw UsageError{"--clock " + Quoted(text) + ": give now or YYYY-MM-DDTHH:MM:SS"};
  }
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > days[mo - 1] + (mo == 2 && leap ? 1 : 0)) throw UsageError{"--clock " + Quoted(text) + ": no such day"};
  // Day of the week (0 Sunday), Sakamoto's method.
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const unsigned yy = mo < 3 ? y - 1 : y;
  const unsigned weekday = (yy + yy / 4 - yy / 100 + yy / 400 + offsets[mo - 1] + d) % 7;
  DateTimeRecord r;
  r.wYear = static_cast<uint16_t>(y);
  r.wMonth = static_cast<uint16_t>(mo);
  r.wDayOfWeek = static_cast<uint16_t>(weekday);
  r.wDay = static_cast<uint16_t>(d);
  r.wHour = static_cast<uint16_t>(h);
  r.wMinute = static_cast<uint16_t>(mi);
  r.wSecond = static_cast<uint16_t>(s);
  return r;
}

// A reading of the unit's clock as data: ISO 8601 with the standard offset
// of the zone the unit was given (its clock keeps no zone of its own); the
// wall time alone when the zone's name says no offset; null when the unit
// sent no real date.
Json UnitTimeJson(const DateTimeRecord& record, const std::string& zoneName) {
  const std::optional<std::string> iso = UnitTimeIso8601(record, zoneName);
  return iso ? Json(*iso) : Json();
}

Json TimeZoneJson(int index, const std::vector<std::string>& zones) {
  return {{"index", index}, {"name", ZoneName(zones, index)}};
}

Json SettingsJson(const UnitSettings& s, const std::vector<std::string>& zones) {
  Json j;
  j["addresses"] = {{"ip", s.addresses.ipAddress},
                    {"mask", s.addresses.subnetMask},
                    {"dns", s.addresses.dns},
                    {"gateway", s.addresses.gateway}};
  j["sntp"] = {{"enabled", s.sntp.enabled != 0},
               {"server", s.sntp.server},
               {"last_status", SntpStateWord(SntpStateOf(s.sntp.enabled != 0, s.sntp.status))}};
  j["time_zone"] = TimeZoneJson(s.timeZoneIndex, zones);
  j["clock"] = UnitTimeJson(s.clock, ZoneName(zones, s.timeZoneIndex));
  return j;
}

// The unmerged files' keys, in the unit's order of the counts.
constexpr const char* kLogKeys[] = {"elog", "trend", "event", "waveform", "tsevent", "alarm"};

// Runs one operation per unit, at most `jobs` at a time, each with its own
// cancel token that the time limit (when given) cancels.
class Fleet {
 public:
  using Operation = std::function<Outcome(size_t index, const std::string& unit, const CancelToken& cancel)>;

  Fleet(int jobs, double timeoutSeconds, const CancelToken* interrupt)
      : jobs_(jobs), timeout_(timeoutSeconds), interrupt_(interrupt) {}

  std::vector<Outcome> Run(const std::vector<std::string>& units, const Operation& operation) {
    std::vector<Outcome> outcomes(units.size());
    tokens_.clear();
    for (size_t i = 0; i < units.size(); ++i) tokens_.push_back(std::make_unique<CancelToken>());
    timedOut_.assign(units.size(), false);
    // An interrupt cancels every unit, those not begun yet included.
    CancelToken::Registration interrupted = CancelToken::Watch(interrupt_, [this] {
      for (auto& token : tokens_) token->Cancel();
    });
    std::thread watchdog;
    if (timeout_ > 0) watchdog = std::thread([this] { Watch(); });

    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < units.size(); i = next++) {
        Start(i);
        outcomes[i] = operation(i, units[i], *tokens_[i]);
        if (interrupt_ && interrupt_->Cancelled() && !outcomes[i].ok) {
          outcomes[i].reason = "interrupted";
          outcomes[i].message = "Interrupted.";
        }
        if (End(i)) {
          outcomes[i].ok = false;
          outcomes[i].reason = "timeout";
          outcomes[i].message = "Stopped: the unit did not finish within the time limit of " + SecondsText() + ".";
        }
      }
    };
    const size_t threads = std::min(units.size(), static_cast<size_t>(jobs_));
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    if (watchdog.joinable()) watchdog.join();
    return outcomes;
  }

 private:
  std::string SecondsText() const {
    std::ostringstream text;
    text << timeout_ << " s";
    return text.str();
  }
  void Start(size_t i) {
    if (timeout_ <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    deadlines_[i] = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeout_));
    wake_.notify_all();
  }
  // True when the time limit ended the unit's work.
  bool End(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    deadlines_.erase(i);
    return timedOut_[i];
  }
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
      if (deadlines_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = std::min_element(deadlines_.begin(), deadlines_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
      if (std::chrono::steady_clock::now() >= first->second) {
        const size_t i = first->first;
        timedOut_[i] = true;
        deadlines_.erase(first);
        lock.unlock();
        tokens_[i]->Cancel();
        lock.lock();
        continue;
      }
      // A copy: the entry may be erased while this waits on it.
      const std::chrono::steady_clock::time_point due = first->second;
      wake_.wait_until(lock, due);
    }
  }

  int jobs_;
  double timeout_;
  const CancelToken* interrupt_;
  std::vector<std::unique_ptr<CancelToken>> tokens_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<size_t, std::chrono::steady_clock::time_point> deadlines_;
  std::vector<bool> timedOut_;
  bool finished_ = false;
};

// The upgrade's window, without a window: its boxes become the unit's
// message, its progress the unit's bar.
class CliTransferWindow : public TransferWindow {
 public:
  CliTransferWindow(ProgressBars* bars, size_t index, uint64_t totalBytes)
      : bars_(bars), index_(index), total_(totalBytes) {
    if (bars_) bars_->Update(index_, 0, total_);
  }
  void BeginFile(size_t, size_t, uint64_t bytesBefore, uint64_t) override { done_ = bytesBefore; }
  void SetLabel(const std::string&) override {}
  void SetProgress(uint64_t sent, uint64_t) override {
    if (bars_) bars_->Update(index_, std::min(total_, done_ + sent), total_);
  }
  int MessageBox(const std::string& text, unsigned flags) override {
    prompter.MessageBox(text, flags, CaptionKind::Window);
    return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
  }
  void Close() override {}

  CollectingPrompter prompter;

 private:
  ProgressBars* bars_;
  size_t index_;
  uint64_t total_;
  uint64_t done_ = 0;  // bytes of the files before the one in transfer
};

// Output ------------------------------------------------------------------

std::string Indented(const std::string& text, const std::string& indent) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Text from a unit or the user goes to a terminal as plain characters.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c < 0xA0))
      out += '?';
    else if (c >= 0xA0)
      out += Latin1ToUtf8(std::string(1, static_cast<char>(c)));
    else
      out += static_cast<char>(c);
  }
  return out;
}

// UTF-8 text on one line, no control characters.
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

// The columns of each command's table; the first ones named are shown
// unless --fields says otherwise.
FieldSet FieldsOf(const std::string& command, bool checkOnly) {
  auto fields = [](std::initializer_list<const char*> names) {
    std::vector<Field> all;
    for (const char* name : names) all.push_back({name, name});
    return all;
  };
  if (command == "status")
    return {fields({"unit", "address", "result", "version", "free_storage_bytes", "startup_time", "unmerged_files",
                    "description", "memory.total_bytes", "memory.heap_bytes", "time_zone.index", "time_zone.name",
                    "unmerged_files.elog", "unmerged_files.trend", "unmerged_files.event", "unmerged_files.waveform",
                    "unmerged_files.tsevent", "unmerged_files.alarm"}),
            {"unit", "result", "version", "free_storage_bytes", "startup_time", "unmerged_files"}};
  if (command == "settings")
    return {fields({"unit", "address", "result", "version", "addresses.ip", "addresses.mask", "addresses.dns",
                    "addresses.gateway", "sntp.enabled", "sntp.server", "sntp.last_status", "time_zone.index",
                    "time_zone.name", "clock"}),
            {"unit", "result", "addresses.ip", "addresses.gateway", "sntp.enabled", "sntp.last_status",
             "time_zone.index", "clock"}};
  if (command == "set" || command == "restore")
    return {fields({"unit", "address", "result", "version", "sent", "checked", "planned"}), {"unit", "result", "sent"}};
  if (command == "upgrade") {
    FieldSet set{fields({"unit", "address", "result", "version", "files", "reset", "back.seconds", "back.version",
                         "checked", "bytes", "old_files_kept"}),
                 {"unit", "result", "files", "reset"}};
    if (checkOnly) set.defaults = {"unit", "result", "checked", "bytes"};
    return set;
  }
  if (command == "reset")
    return {fields({"unit", "address", "result", "version", "reset", "back.seconds", "back.version"}),
            {"unit", "result", "reset", "back.seconds", "back.version"}};
  if (command == "discover") return {fields({"unit", "version", "newer"}), {"unit", "version", "newer"}};
  if (command == "timezones") return {fields({"index", "name", "iana"}), {"index", "name", "iana"}};
  if (command == "version") return {fields({"program", "version"}), {"program", "version"}};
  if (command == "private-network")
    return {fields({"result", "active", "device", "address", "in_place", "changed", "check_error"}),
            {"result", "active", "device", "address", "in_place", "changed"}};
  return {fields({"result"}), {"result"}};
}

// --------------------------------------------------------------------------

class Corvanectl {
 public:
  explicit Corvanectl(CliContext& context) : c_(context) {}

  int Run(const std::vector<std::string>& args) {
    // A password in the arguments is readable by every user of the machine
    // (ps, /proc) before this program could ever hide it.
    for (const std::string& arg : args) {
      if (arg == "--") break;
      for (const char* name : {"--password", "--new-password"}) {
        const std::string n = name;
        if (arg == n || arg.compare(0, n.size() + 1, n + "=") == 0) {
          Err() << kProgram << ": there is no " << n
                << " option: a password on the command line is visible to every user of this machine. "
                   "Give it in CORVANE_PASSWORD, in a file (--password-file FILE, --new-password-file FILE), "
                   "or type it at the prompt.\n";
          return kExitUsage;
        }
      }
    }
    // The environment's password is held from the start.
    if (c_.getEnv) {
      const char* p = c_.getEnv("CORVANE_PASSWORD");
      if (p && *p) HoldingSecret();
    }
    int status = kExitUsage;
    try {
      status = Parse(args);
    } catch (const UsageError& e) {
      Err() << kProgram << ": " << Printable(e.text) << "\n";
    }
    return OutputWritten() ? status : std::max(status, kExitUnitFailed);
  }

 private:
  std::ostream& Out() { return *c_.out; }
  std::ostream& Err() { return *c_.err; }

  // A secret is in memory from now on: no core dump may carry it away.
  void HoldingSecret() {
    if (c_.holdingSecret && !secretHeld_) c_.holdingSecret();
    secretHeld_ = true;
  }

  // Whether everything meant for standard output got there (a full disk, a
  // closed pipe); when not, says so: results that never arrived are no success.
  bool OutputWritten() {
    errno = 0;
    Out().flush();
    if (Out().good()) return true;
    const int error = errno;
    Err() << kProgram << ": standard output could not be written"
          << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return false;
  }

  int Parse(const std::vector<std::string>& args) {
    CLI::App app{
        "Configure Corvane units: status, settings, snapshots, firmware upgrades and resets of many "
        "units at once, and finding units on a network.",
        kProgram};
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Every command's help");
    app.footer(
        "UNIT is a dotted IPv4 address, a host name (looked up for one IPv4 address) or @FILE (one unit a line,\n"
        "# comments).\n"
        "The user name comes from --user or CORVANE_USER; the password from CORVANE_PASSWORD, --password-file or\n"
        "a prompt on a terminal. Empty means the unit's factory log-on.\n"
        "Exit status: 0 every unit succeeded, 1 some unit failed, 2 a wrong command line, 130 interrupted.");
    app.set_version_flag("--version", std::string(kProgram) + " " + kVersion);
    app.add_option("-o,--output", outputText_, "table, json or tsv (tab-separated, with a header)")
        ->check(CLI::IsMember({"table", "json", "tsv"}))
        ->capture_default_str();
    app.add_flag("--json", json_, "The same as -o json: one JSON array on standard output");
    CLI::Option* fieldsOption =
        app.add_option("--fields", fieldsText_,
                       "The columns of table and tsv output, comma-separated, or all (default: the command's "
                       "usual ones; a wrong name lists them)");
    app.add_option("--user", user_, "User name of the unit's log-on");
    app.add_option("--password-file", passwordFile_, "File whose first line is the log-on password");
    app.add_option("-j,--jobs", jobsText_, "Units worked on at once (default 8, at most 256)");
    app.add_option("--timeout", timeoutText_, "Give up on a unit after SECONDS (at most a week)");
    app.add_flag("--trace", trace_, "Control requests and replies in hex, and the FTP exchange, to standard error");

    auto addUnits = [this](CLI::App* command) {
      command->add_option("UNIT", unitArgs_, "Dotted IPv4 address, host name or @FILE")->required();
    };
    CLI::App* status = app.add_subcommand("status", "The About box's status of each unit");
    addUnits(status);
    CLI::App* settings = app.add_subcommand(
        "settings", "Addresses, SNTP (enabled, server, last status), time zone (index and name) and clock");
    addUnits(settings);

    CLI::App* set = app.add_subcommand("set", "Change settings; only the groups given are sent, in the fixed order");
    addUnits(set);
    CLI::Option* ip = set->add_option("--ip", ip_, "IP address");
    CLI::Option* mask = set->add_option("--mask", mask_, "Subnet mask");
    CLI::Option* dns = set->add_option("--dns", dns_, "DNS server");
    CLI::Option* gateway = set->add_option("--gateway", gateway_, "Gateway");
    CLI::Option* sntp = set->add_option("--sntp", sntp_, "on or off")->check(CLI::IsMember({"on", "off"}));
    CLI::Option* sntpServer = set->add_option("--sntp-server", sntpServer_, "SNTP server address");
    CLI::Option* timezone =
        set->add_option("--timezone", timezone_,
                        "Index in the time-zone list, a unique part of a name, or an IANA name such as "
                        "Europe/Berlin (see corvanectl timezones)");
    CLI::Option* clock = set->add_option("--clock", clock_, "now, or YYYY-MM-DDTHH:MM:SS");
    CLI::Option* newUser = set->add_option("--new-user", newUser_, "New log-on user name");
    CLI::Option* newPassword =
        set->add_option("--new-password-file", newPasswordFile_, "File whose first line is the new password");
    set->add_flag("--check", checkOnly_, "Only read each unit and check the values against it; send nothing");
    set->add_flag("--dry-run", dryRun_,
                  "Read each unit, check the values and print the requests a set would send (step and bytes in "
                  "hex); send nothing")
        ->excludes("--check");
    set->add_flag("--diff", diff_, "Show each field that changes, current -> new");

    CLI::App* snapshot = app.add_subcommand("snapshot", "The unit's settings as JSON on standard output");
    snapshot->add_option("UNIT", unitArgs_, "Dotted IPv4 address or host name")->required()->expected(1);

    CLI::App* restore = app.add_subcommand("restore", "Apply a snapshot (addresses only with --with-addresses)");
    restore->add_option("ARGS", positionals_, "UNIT... FILE")->required()->expected(2, -1);
    restore->add_flag("--with-addresses", withAddresses_, "Also set the snapshot's addresses (one unit only)");

    CLI::App* upgrade =
        app.add_subcommand("upgrade", "Upload a firmware file or package list, with the window's checks");
    upgrade->add_option("ARGS", positionals_, "UNIT... PATH")->required()->expected(2, -1);
    upgrade->add_flag("--reset", resetAfter_, "Reset each unit whose upgrade succeeded");
    upgrade->add_flag("--check", checkOnly_, "Only check the package and each unit's free storage; upload nothing")
        ->excludes("--reset");
    upgrade
        ->add_flag("--compare", compareOnly_,
                   "Only compare each file of the package with the unit's file of that name (size, then "
                   "content where the unit lets it be read); upload nothing")
        ->excludes("--reset")
        ->excludes("--check");
    auto addWait = [this](CLI::App* command) {
      command->add_flag("--no-wait", noWait_, "Do not wait for the unit to come back after the reset");
      command->add_option("--wait-timeout", waitTimeout_, "Seconds to wait for the unit to come back after the reset")
          ->check(CLI::Range(1, 86400))
          ->capture_default_str();
    };
    addWait(upgrade);

    CLI::App* reset = app.add_subcommand("reset", "Reset each unit and wait for it to come back");
    addUnits(reset);
    addWait(reset);

    CLI::App* discover = app.add_subcommand(
        "discover",
        "Which addresses answer the version probe on port 6164. -j and --timeout do not apply: they bound units "
        "worked on, while a scan waits a short, adapting time for each connect (one retry) and 2 s for a unit's "
        "reply; --max-in-flight and --rate bound it instead");
    discover
        ->add_option("RANGE", ranges_,
                     "A.B.C.D/N (N >= 16) or A.B.C.D-A.B.C.E; several, or a comma-separated list (at most 65536 "
                     "addresses in all)")
        ->required();
    discover->add_option("--max-in-flight", discoverInFlight_, "Connects open at once (default 256)")
        ->check(CLI::Range(1, 4096));
    discover->add_option("--rate", discoverRate_, "Connects started per second at most (default: no cap)")
        ->check(CLI::Range(1.0, 1000000.0));
    discover->add_flag("--jsonl", jsonLines_, "One JSON object per unit on its own line, as each answers");

    CLI::App* timezones = app.add_subcommand(
        "timezones", "This PC's list of time zones: index, display name and the IANA names that map to it");
    CLI::App* version = app.add_subcommand("version", "This program's version");
    CLI::App* completion = app.add_subcommand("completion", "The shell completion script for bash or zsh");
    completion->add_option("SHELL", completionShell_, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));

    CLI::App* privateNetwork = app.add_subcommand(
        "private-network",
        "Put this PC on the units' private network (192.168.1.2/24) live, take it off, or say its state");
    privateNetwork->add_option("ACTION", privateAction_, "on, off or status")
        ->required()
        ->check(CLI::IsMember({"on", "off", "status"}));
    privateNetwork->add_option("--device", privateDevice_,
                               "The device to use (default: the one with the default route)");
    privateNetwork->add_option("--unit", privateUnit_,
                               "The unit's address, refused when it is this PC's private address");

    // The global options work after the command too: each command's help says so.
    std::string globals = "Global options (before or after the command):\n";
    for (const CLI::Option* option : app.get_options()) {
      const std::string names = option->get_name(false, true);
      if (names.find("help") != std::string::npos) continue;
      std::string line = "  " + names;
      if (option->get_type_size() != 0) line += " " + option->get_type_name();
      line.resize(std::max<size_t>(line.size() + 2, 30), ' ');
      line += option->get_description();
      if (!option->get_default_str().empty()) line += " [default: " + option->get_default_str() + "]";
      globals += line + "\n";
    }
    for (CLI::App* command : app.get_subcommands({})) command->footer(globals);

    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    std::reverse(rest.begin(), rest.end());
    try {
      app.parse(rest);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e, Out(), Err());
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e, Out(), Err());
    } catch (const CLI::CallForVersion& e) {
      return app.exit(e, Out(), Err());
    } catch (const CLI::ParseError& e) {
      const std::vector<std::string> left = app.remaining();
      if (app.get_subcommands().empty() && !left.empty() && left.front().compare(0, 1, "-") != 0) {
        Err() << kProgram << ": unknown command '" << Printable(left.front()) << "' (see " << kProgram << " --help)\n";
        return kExitUsage;
      }
      app.exit(e, Out(), Err());
      return kExitUsage;
    }

    if (!json_ && !ParseOutputFormat(outputText_, &format_)) throw UsageError{"-o " + Quoted(outputText_)};
    if (json_) format_ = OutputFormat::kJson;
    json_ = format_ == OutputFormat::kJson;
    if (fieldsOption->count() > 0 && fieldsText_.empty()) throw UsageError{"--fields: give field names, or all"};
    for (const CLI::App* command : app.get_subcommands()) {
      std::string error;
      if (!SelectFields(fieldsText_, FieldsOf(command->get_name(), checkOnly_), &fields_, &error))
        throw UsageError{error};
    }
    if (!jobsText_.empty()) jobs_ = ParseJobs(jobsText_);
    if (!timeoutText_.empty()) timeout_ = ParseTimeout(timeoutText_);

    if (trace_) {
      traceLog_ = std::make_unique<TraceLog>(Err());
      tracing_ = std::make_unique<TracingSockets>(*traceLog_);
      internet_.SetTrace(traceLog_->FtpSink());
    }

    if (version->parsed()) return Version();
    if (completion->parsed()) return WriteCompletion(app, completionShell_, Out()) ? kExitOk : kExitUsage;
    if (timezones->parsed()) return TimeZones();
    if (discover->parsed()) return Discover();
    if (privateNetwork->parsed()) {
      if (!privateUnit_.empty() && !ParseUnitAddress(privateUnit_).ok())
        throw UsageError{"--unit '" + privateUnit_ + "' is no dotted IPv4 address"};
      return PrivateNetwork();
    }
    if (restore->parsed() || upgrade->parsed()) {
      last_ = positionals_.back();
      unitArgs_.assign(positionals_.begin(), positionals_.end() - 1);
    }
    units_ = ExpandUnits(unitArgs_);
    ResolveLogOn();
    if (status->parsed()) return Status();
    if (settings->parsed()) return Settings();
    if (set->parsed()) {
      setGiven_ = {ip->count() > 0,      mask->count() > 0,       dns->count() > 0,      gateway->count() > 0,
                   sntp->count() > 0,    sntpServer->count() > 0, timezone->count() > 0, clock->count() > 0,
                   newUser->count() > 0, newPassword->count() > 0};
      return Set();
    }
    if (snapshot->parsed()) return Snapshot();
    if (restore->parsed()) return Restore();
    if (upgrade->parsed()) return Upgrade();
    if (reset->parsed()) return Reset();
    return kExitUsage;
  }

  int Version() {
    if (format_ == OutputFormat::kTable && fieldsText_.empty()) {
      Out() << kProgram << " " << kVersion << "\n";
      return kExitOk;
    }
    WriteAll({Json{{"program", kProgram}, {"version", kVersion}}});
    return kExitOk;
  }

  // The list a --timezone is looked up in, with the names scripts use.
  int TimeZones() {
    const std::vector<ListedTimeZone> zones = LoadTimeZoneEntries();
    std::vector<Json> all;
    for (size_t i = 0; i < zones.size(); ++i) {
      all.push_back(
          Json{{"index", i}, {"name", Latin1ToUtf8(zones[i].displayName)}, {"iana", IanaZonesOf(zones[i].keyName)}});
    }
    WriteAll(all);
    return kExitOk;
  }

  // Records in the chosen form: the JSON array, or the selected columns.
  void WriteAll(const std::vector<Json>& records) {
    if (format_ == OutputFormat::kJson) {
      Out() << Json(records).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
      return;
    }
    WriteRecords(Out(), format_, fields_, records);
  }

  void ResolveLogOn() {
    if (user_.empty() && c_.getEnv) {
      if (const char* u = c_.getEnv("CORVANE_USER")) user_ = u;
    }
    user_ = ToUnitText(user_, "The user name");
    password_ = ToUnitText(Password(), "The password");
    if (!password_.empty()) HoldingSecret();
    // A log-on is taken whole or not at all: cut, or with one half left to
    // the factory log-on, it would be another log-on than the one given.
    if (auto bad = CheckLogOnCredential("The user name", user_)) throw UsageError{*bad};
    if (auto bad = CheckLogOnCredential("The password", password_)) throw UsageError{*bad};
    if (!user_.empty() && password_.empty())
      throw UsageError{
          "a user name without a password: give the password in CORVANE_PASSWORD, --password-file or "
          "at the prompt, or neither for the unit's factory log-on"};
    if (user_.empty() && !password_.empty())
      throw UsageError{
          "a password without a user name: give the user name with --user or CORVANE_USER, or neither "
          "for the unit's factory log-on"};
  }

  std::string Password() {
    if (!passwordFile_.empty()) {
      HoldingSecret();  // before the first byte is read
      return ReadSecretFile(passwordFile_, "The password file");
    }
    if (c_.getEnv) {
      if (const char* p = c_.getEnv("CORVANE_PASSWORD")) return p;
    }
    // Asked only when a user name says a log-on of one's own is meant.
    if (!user_.empty() && c_.inIsTerminal && c_.askPassword) {
      HoldingSecret();  // before a key is typed
      if (auto typed = c_.askPassword("Password for " + Printable(user_) + ": ")) return *typed;
    }
    return {};
  }

  LogOn UnitLogOn(const std::string& unit) const { return WithPlaceholders(MakeLogOn(unit, user_, password_)); }

  // Connects a new client; false with the outcome filled when it fails.
  bool Connect(UnitClient& client, const std::string& unit, const CancelToken& cancel, Outcome* outcome) {
    const ConnectResult result = client.Connect(UnitLogOn(unit), &cancel);
    if (result.ok()) {
      outcome->values["version"] = VersionText(result.version);
      return true;
    }
    const std::string text = ConnectFailureText(result);
    *outcome = Failed(ConnectReason(result), text.empty() ? "Cancelled." : text);
    return false;
  }

  // A client connected to the unit, handed to the body with the outcome that
  // already holds the unit's version. A unit that cannot be reached fails
  // with the connect's reason and the body does not run.
  using ConnectedBody = std::function<Outcome(UnitClient& client, Outcome outcome)>;
  Outcome OnConnectedUnit(const std::string& unit, const CancelToken& cancel, const ConnectedBody& body) {
    UnitClient client(internet_, Transport());
    Outcome outcome;
    if (!Connect(client, unit, cancel, &outcome)) return outcome;
    return body(client, std::move(outcome));
  }

  // The unit's settings as the settings, snapshot and restore commands show them.
  Outcome ReadSettingsOf(const std::string& unit, const CancelToken& cancel, const std::vector<std::string>& zones) {
    return OnConnectedUnit(unit, cancel, [&](UnitClient& client, Outcome outcome) {
      const ReadSettingsResult read = client.ReadSettings(&cancel);
      if (!read.ok()) return OperationFailed(read.error);
      outcome.ok = true;
      const Json settings = SettingsJson(read.settings, zones);  // named: items() only refers to it
      for (const auto& [key, value] : settings.items()) outcome.values[key] = value;
      return outcome;
    });
  }

  SocketTransport& Transport() { return tracing_ ? static_cast<SocketTransport&>(*tracing_) : PosixSockets(); }

  // An operation on one unit, given the address it is reached at.
  using UnitOperation = std::function<Outcome(size_t index, const std::string& address, const CancelToken& cancel)>;

  // Runs the operation on every unit, at most `jobs` at a time, the results
  // in the order the units were given. A host name is looked up as its
  // unit's work begins, within the unit's time limit.
  std::vector<Outcome> RunFleet(int jobs, const UnitOperation& operation) {
    HostResolver& resolver = c_.resolver ? *c_.resolver : SystemResolver();
    Fleet fleet(jobs, timeout_, c_.interrupt);
    return fleet.Run(units_, [&](size_t index, const std::string& unit, const CancelToken& cancel) {
      Outcome found = FindUnitAddress(unit, resolver, cancel);
      if (!found.ok) return found;
      Outcome outcome = operation(index, *found.address, cancel);
      outcome.address = found.address;
      return outcome;
    });
  }

  // Runs the operation on every unit, prints the results and gives the exit status.
  int RunOnUnits(const UnitOperation& operation) { return Report(RunFleet(jobs_, operation)); }

  // "corvanectl: <unit>: <message> (<reason>)" on the error stream.
  void PrintFailure(const std::string& unit, const Outcome& o) {
    Err() << kProgram << ": " << unit << ": " << Printable(Indented(o.message, "  ")) << " (" << o.reason << ")\n";
  }

  int Report(const std::vector<Outcome>& outcomes) {
    bool allOk = true;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      if (o.ok) continue;
      allOk = false;
      PrintFailure(units_[i], o);
    }
    std::vector<Json> all;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      Json one;
      one["unit"] = units_[i];
      one["address"] = outcomes[i].address ? Json(*outcomes[i].address) : Json();
      one["ok"] = outcomes[i].ok;
      if (!outcomes[i].ok) {
        one["reason"] = outcomes[i].reason;
        one["message"] = outcomes[i].message;
      }
      for (auto& [key, value] : outcomes[i].values.items()) one[key] = value;
      all.push_back(Utf8Json(one));
    }
    WriteAll(all);
    if (format_ == OutputFormat::kTable) PrintPlans(all);
    return allOk ? kExitOk : kExitUnitFailed;
  }

  // set --dry-run and --diff for people: below the table, each unit's
  // requests and changes on lines of their own.
  void PrintPlans(const std::vector<Json>& all) {
    for (const Json& one : all) {
      const std::string unit = one.value("unit", std::string());
      if (one.contains("diff")) {
        Out() << unit << ": " << (one["diff"].empty() ? "no field changes" : "changes") << "\n";
        for (const Json& d : one["diff"])
          Out() << "  " << Visible(d.value("field", std::string())) << ": "
                << Visible(d.value("current", std::string())) << " -> " << Visible(d.value("new", std::string()))
                << "\n";
      }
      if (one.contains("planned")) {
        Out() << unit << ": would send " << one["planned"].size() << " request"
              << (one["planned"].size() == 1 ? "" : "s") << "\n";
        for (const Json& p : one["planned"]) {
          std::string step = p.value("step", std::string()) + ":";
          step.resize(std::max<size_t>(step.size() + 1, 14), ' ');
          Out() << "  " << step << p.value("bytes", std::string()) << "\n";
        }
      }
    }
  }

  // --- the commands ---

  int Status() {
    const std::vector<std::string> zones = LoadTimeZones();
    return RunOnUnits([this, &zones](size_t, const std::string& unit, const CancelToken& cancel) {
      return OnConnectedUnit(unit, cancel, [&cancel, &zones](UnitClient& client, Outcome outcome) {
        const StatusResult status = client.QueryStatus(&cancel);
        if (!status.ok()) return OperationFailed(status.error);
        // The start-up time is wall time in the unit's zone: its offset
        // comes from the time-zone setting.
        const ReadSettingsResult read = client.ReadSettings(&cancel);
        if (!read.ok()) return OperationFailed(read.error);
        outcome.ok = true;
        // The figures as the unit meant them (unsigned): 0xFFFFFFFF
        // bytes free is no "-1 Bytes".
        const UnitStatus& s = status.status;
        outcome.values["description"] = s.description;
        outcome.values["memory"] = {{"total_bytes", s.memoryTotalBytes}, {"heap_bytes", s.memoryHeapBytes}};
        outcome.values["startup_time"] = UnitTimeJson(s.startupRecord, ZoneName(zones, read.settings.timeZoneIndex));
        outcome.values["free_storage_bytes"] = s.freeStorageBytes;
        Json unmerged = Json::object();
        for (size_t i = 0; i < s.unmergedCounts.size(); ++i) unmerged[kLogKeys[i]] = s.unmergedCounts[i];
        outcome.values["unmerged_files"] = unmerged;
        outcome.values["time_zone"] = TimeZoneJson(read.settings.timeZoneIndex, zones);
        return outcome;
      });
    });
  }

  int Settings() {
    const std::vector<std::string> zones = LoadTimeZones();
    return RunOnUnits([this, &zones](size_t, const std::string& unit, const CancelToken& cancel) {
      return ReadSettingsOf(unit, cancel, zones);
    });
  }

  // The values a change was asked with, checked by the window's rules.
  struct Requested {
    std::optional<std::string> ip, mask, dns, gateway;
    std::optional<bool> sntpEnabled;
    std::optional<std::string> sntpServer;
    std::optional<SettingsChanges::TimeZone> timeZone;
    std::optional<std::string> newUser, newPassword;
    bool setClock = false;
    std::optional<DateTimeRecord> clockAt;  // empty with setClock: the PC's time
    bool AnyAddress() const { return ip || mask || dns || gateway; }
    bool AnySntp() const { return sntpEnabled || sntpServer; }
  };

  // The settings form as the window would hold it after the user's edits:
  // `current` is what the unit has.
  static SettingsForm FormFor(const Requested& r, const UnitSettings& current) {
    SettingsForm form;
    form.m_bIPChanged = r.AnyAddress() ? 1 : 0;
    form.m_strIPAddress = r.ip.value_or(current.addresses.ipAddress);
    form.m_strSubnetMask = r.mask.value_or(current.addresses.subnetMask);
    form.m_strDns = r.dns.value_or(current.addresses.dns);
    form.m_strGateway = r.gateway.value_or(current.addresses.gateway);
    form.m_bEnableSntp = r.sntpEnabled.value_or(current.sntp.enabled != 0) ? 1 : 0;
    form.m_strSntpServer = r.sntpServer.value_or(current.sntp.server);
    form.m_bTimeZoneChanged = r.timeZone ? 1 : 0;
    form.m_nTimeZone = r.timeZone ? r.timeZone->index : current.timeZoneIndex;
    form.m_strTimeZone = r.timeZone ? r.timeZone->name : std::string();
    form.m_bChangeUserName = r.newUser ? 1 : 0;
    form.m_strNewUserID = r.newUser.value_or("");
    form.m_bChangePassword = r.newPassword ? 1 : 0;
    form.m_strNewPassword = r.newPassword.value_or("");
    form.m_strConfirmPassword = form.m_strNewPassword;
    form.m_bSetPCTime = r.setClock ? 1 : 0;
    return form;
  }

  // The window's checks on the form; the message, or empty when it passes.
  static std::string Validate(const Requested& r, const UnitSettings& current) {
    const SettingsCheck refused = ValidateSettings(FormFor(r, current));
    return refused ? refused->message : std::string();
  }

  // What can be told without a unit, before any unit is touched: each value
  // given, and the rules between the values given.
  static void CheckGiven(const Requested& r) {
    auto fail = [](const SettingsCheck& refused) {
      if (refused) throw UsageError{std::string(OptionOf(refused->field)) + ": " + refused->message};
    };
    fail(CheckAddresses({r.ip, r.mask, r.dns, r.gateway}));
    if (r.sntpServer) fail(CheckSntpServer(r.sntpEnabled.value_or(false), *r.sntpServer));
    if (r.newUser) fail(CheckNewCredential(SettingsField::NewUserName, *r.newUser));
    if (r.newPassword) fail(CheckNewCredential(SettingsField::NewPassword, *r.newPassword));
  }

  static const char* OptionOf(SettingsField field) {
    switch (field) {
      case SettingsField::NewUserName: return "--new-user";
      case SettingsField::NewPassword: return "--new-password-file";
      case SettingsField::IpAddress: return "--ip";
      case SettingsField::SubnetMask: return "--mask";
      case SettingsField::Dns: return "--dns";
      case SettingsField::Gateway: return "--gateway";
      case SettingsField::SntpServer: return "--sntp-server";
      case SettingsField::TimeZone: return "--timezone";
    }
    return "set";
  }

  // The same plan as the window's: the unit's values where the user gave none,
  // and the time synchronisation request last.
  SettingsChanges ChangesFor(const Requested& r, const UnitSettings& current) const {
    SettingsRequest asked;
    asked.ipAddress = r.ip;
    asked.subnetMask = r.mask;
    asked.dns = r.dns;
    asked.gateway = r.gateway;
    asked.newUserName = r.newUser;
    asked.newPassword = r.newPassword;
    asked.timeZone = r.timeZone;
    asked.setClock = r.setClock;
    asked.sntpEnabled = r.sntpEnabled;
    asked.sntpServer = r.sntpServer;
    const LogOn logOn = UnitLogOn("");
    return PlanSettings(asked, current, logOn.userName, logOn.password);
  }

  // Reads the unit, checks the request against what it has, sends the
  // changes and fills the outcome with the steps done.
  Outcome ApplyOnUnit(const std::string& unit, const CancelToken& cancel, const Requested& requested) {
    UnitClient client(internet_, Transport());
    Outcome outcome;
    if (!Connect(client, unit, cancel, &outcome)) return outcome;
    const ReadSettingsResult read = client.ReadSettings(&cancel);
    if (!read.ok()) return OperationFailed(read.error);
    const std::string refusal = Validate(requested, read.settings);
    if (!refusal.empty()) return Failed("invalid", refusal);
    const SettingsChanges changes = ChangesFor(requested, read.settings);
    SystemClock systemClock;
    const Clock& pcClock = c_.clock ? *c_.clock : static_cast<const Clock&>(systemClock);
    std::unique_ptr<FixedClock> fixed;
    if (requested.clockAt) fixed = std::make_unique<FixedClock>(*requested.clockAt);
    if (diff_) outcome.values["diff"] = DiffOf(requested, read.settings);
    if (checkOnly_ || dryRun_) {
      // The checks the send itself would run, so --check passes only what would go out.
      if (const SettingsCheck refused = CheckSettingsChanges(changes)) return Failed("invalid", refused->message);
      Json planned = Json::array();
      if (dryRun_) {
        // The very requests a set builds, by the same rule; the clock's with
        // the time it would take now.
        const DateTimeRecord now = (fixed ? *fixed : pcClock).GetLocalTime();
        for (SettingsStep step : PlannedSteps(changes)) {
          DeviceMessage message(kCmdSet, 0, 0);
          std::string notSendable;
          if (!BuildSettingsRequest(step, changes, now, &message, &notSendable)) return Failed("invalid", notSendable);
          planned.push_back({{"step", StepName(step)}, {"bytes", HexBytes(message.bytes, message.WireLength())}});
        }
      }
      outcome.ok = true;
      outcome.values["checked"] = true;
      outcome.values["sent"] = Json::array();
      if (dryRun_) outcome.values["planned"] = planned;
      // The list entry a time zone resolved to, so a script can tell whether
      // the unit already has it without matching zone names itself.
      if (changes.timeZone)
        outcome.values["time_zone"] = {{"index", changes.timeZone->index}, {"name", changes.timeZone->name}};
      return outcome;
    }
    const ApplySettingsResult applied = client.ApplySettings(changes, fixed ? *fixed : pcClock, &cancel);
    Json done = Json::array();
    for (SettingsStep step : applied.done) done.push_back(StepName(step));
    if (applied.ok()) {
      outcome.ok = true;
      outcome.values["sent"] = done;
      return outcome;
    }
    std::string message;
    if (applied.error == OperationError::Cancelled) {
      message = "Cancelled.";
    } else {
      // The window's two boxes, in their order.
      message =
          applied.error == OperationError::Refused ? applied.refusal : std::string(LoadStringById(IDS_COMM_ERROR));
      if (applied.failed) message += std::string("\n") + SettingsStepFailureText(*applied.failed);
    }
    Outcome failed = Failed(std::string(OperationReason(applied.error)) +
                                (applied.failed ? std::string(": ") + StepName(*applied.failed) : std::string()),
                            message);
    failed.values["sent"] = done;
    return failed;
  }

  static std::string HexBytes(const uint8_t* bytes, size_t length) {
    std::string text;
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
      std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", bytes[i]);
      text += hex;
    }
    return text;
  }

  // Each field the request changes: what the unit has and what it would get.
  // Secrets are never shown, only that they change.
  Json DiffOf(const Requested& r, const UnitSettings& current) const {
    Json diff = Json::array();
    auto add = [&diff](const char* field, const std::string& before, const std::string& after) {
      if (before != after) diff.push_back({{"field", field}, {"current", before}, {"new", after}});
    };
    const IpSettings& a = current.addresses;
    if (r.ip) add("addresses.ip", a.ipAddress, *r.ip);
    if (r.mask) add("addresses.mask", a.subnetMask, *r.mask);
    if (r.dns) add("addresses.dns", a.dns, *r.dns);
    if (r.gateway) add("addresses.gateway", a.gateway, *r.gateway);
    if (r.sntpEnabled) add("sntp.enabled", current.sntp.enabled ? "true" : "false", *r.sntpEnabled ? "true" : "false");
    if (r.sntpServer) add("sntp.server", current.sntp.server, *r.sntpServer);
    const std::vector<std::string> zones = LoadTimeZones();
    if (r.timeZone) add("time_zone", ZoneName(zones, current.timeZoneIndex), r.timeZone->name);
    if (r.setClock) {
      const Json before = UnitTimeJson(current.clock, ZoneName(zones, current.timeZoneIndex));
      add("clock", before.is_string() ? before.get<std::string>() : std::string(),
          r.clockAt ? UnitTimeJson(*r.clockAt, "").get<std::string>() : std::string("this PC's time"));
    }
    if (r.newUser) add("user_name", "(not shown)", *r.newUser);
    if (r.newPassword) add("password", "(not shown)", "(a new one)");
    return diff;
  }

  // set and restore: the same changes on every unit, one row each with the
  // steps sent.
  int ApplyOnUnits(const Requested& r) {
    return RunOnUnits([this, &r](size_t, const std::string& unit, const CancelToken& cancel) {
      return ApplyOnUnit(unit, cancel, r);
    });
  }

  int Set() {
    Requested r;
    const auto& g = setGiven_;
    if (g[0]) r.ip = ToUnitText(ip_, "--ip");
    if (g[1]) r.mask = ToUnitText(mask_, "--mask");
    if (g[2]) r.dns = ToUnitText(dns_, "--dns");
    if (g[3]) r.gateway = ToUnitText(gateway_, "--gateway");
    if (g[4]) r.sntpEnabled = sntp_ == "on";
    if (g[5]) r.sntpServer = ToUnitText(sntpServer_, "--sntp-server");
    if (g[6]) {
      const std::vector<ListedTimeZone> zones = LoadTimeZoneEntries();
      const int index = FindTimeZone(zones, ToUnitText(timezone_, "--timezone"));
      r.timeZone = SettingsChanges::TimeZone{index, zones[static_cast<size_t>(index)].displayName};
    }
    if (g[7]) {
      r.setClock = true;
      if (clock_ != "now") r.clockAt = ParseClock(clock_);
    }
    if (g[8]) r.newUser = ToUnitText(newUser_, "--new-user");
    if (g[9]) {
      HoldingSecret();
      r.newPassword = ToUnitText(ReadSecretFile(newPasswordFile_, "The new password file"), "The new password");
    }
    if (std::none_of(g.begin(), g.end(), [](bool b) { return b; }))
      throw UsageError{"set: nothing to set (see corvanectl set --help)"};
    // What can be told without a unit is told before any unit is touched;
    // the rest once each unit's own values stand in for the fields not given.
    CheckGiven(r);

    return ApplyOnUnits(r);
  }

  int Snapshot() {
    if (units_.size() != 1) throw UsageError{"snapshot takes one unit"};
    const std::vector<std::string> zones = LoadTimeZones();
    const std::vector<Outcome> outcomes =
        RunFleet(1, [this, &zones](size_t, const std::string& address, const CancelToken& cancel) {
          return ReadSettingsOf(address, cancel, zones);
        });
    const Outcome& o = outcomes[0];
    if (!o.ok) {
      PrintFailure(units_[0], o);
      return kExitUnitFailed;
    }
    Json doc;
    doc["corvane_snapshot"] = 1;
    doc["unit"] = units_[0];
    doc["address"] = o.address.value_or(std::string());
    for (auto& [key, value] : o.values.items()) doc[key] = value;
    // The version and the last status are the unit's news, not settings.
    doc.erase("version");
    doc["sntp"].erase("last_status");
    Out() << Utf8Json(doc).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return kExitOk;
  }

  // A snapshot file, read as the hostile input it may be.
  Requested ReadSnapshot(const std::string& path) {
    const std::string text = ReadSmallFile(path, kSnapshotFileLimit, "The snapshot");
    Json doc = Json::parse(text, nullptr, false);
    auto bad = [&](const std::string& why) { return UsageError{"The snapshot " + path + " " + why}; };
    if (doc.is_discarded() || !doc.is_object()) throw bad("is no JSON object");
    // Snapshots of earlier versions named their keys in camel case; files
    // people keep must go on working.
    auto keyOf = [&doc](const char* now, const char* before) { return doc.contains(now) ? now : before; };
    const char* marker = keyOf("corvane_snapshot", "corvaneSnapshot");
    if (!doc.contains(marker) || doc[marker] != 1) throw bad("is no Corvane snapshot (version 1)");
    auto text_at = [&](const Json& parent, const char* key, const std::string& where) {
      if (!parent.is_object() || !parent.contains(key) || !parent[key].is_string()) throw bad("lacks " + where);
      return ToUnitText(parent[key].get<std::string>(), "The snapshot's " + where);
    };
    Requested r;
    if (withAddresses_) {
      const Json& a = doc.contains("addresses") ? doc["addresses"] : Json();
      r.ip = text_at(a, "ip", "addresses.ip");
      r.mask = text_at(a, "mask", "addresses.mask");
      r.dns = text_at(a, "dns", "addresses.dns");
      r.gateway = text_at(a, "gateway", "addresses.gateway");
    }
    const Json& s = doc.contains("sntp") ? doc["sntp"] : Json();
    if (!s.is_object() || !s.contains("enabled") || !s["enabled"].is_boolean())
      throw bad("lacks sntp.enabled (true or false)");
    r.sntpEnabled = s["enabled"].get<bool>();
    r.sntpServer = text_at(s, "server", "sntp.server");
    const char* zoneKey = keyOf("time_zone", "timeZone");
    const Json& z = doc.contains(zoneKey) ? doc[zoneKey] : Json();
    const std::string name = text_at(z, "name", std::string(zoneKey) + ".name");
    // The unit keeps a position in the PC's list: the name says which zone,
    // and this PC's list where it stands.
    const std::vector<std::string> zones = LoadTimeZones();
    const auto at = std::find(zones.begin(), zones.end(), name);
    if (at == zones.end()) throw bad("names the time zone '" + name + "', which this PC's list lacks");
    r.timeZone = SettingsChanges::TimeZone{static_cast<int>(at - zones.begin()), name};
    return r;
  }

  int Restore() {
    if (withAddresses_ && units_.size() > 1)
      throw UsageError{"--with-addresses takes one unit: the same address on several units breaks the network"};
    const Requested r = ReadSnapshot(last_);
    UnitSettings stand;
    const std::string refusal = Validate(r, stand);
    if (!refusal.empty()) throw UsageError{refusal};
    return ApplyOnUnits(r);
  }

  int Upgrade() {
    const std::string path = last_;
    // The firmware dialog's checks, before any unit is touched.
    const PackageCheck check = CheckPackageMember(path);
    if (!check.accepted) throw UsageError{path + ": " + check.message};
    uint64_t total = 0;
    std::string name;
    GetFileName(path, name);
    if (name == kPackageListName) {
      const CheckedPackage package = CheckPackageList(path);
      if (!package.accepted) throw UsageError{path + ": " + package.refusal};
      // Every member is looked at before any unit is touched: a package that
      // lacks one fails on every unit alike.
      const std::string problem = CheckPackageMembers(package);
      if (!problem.empty()) throw UsageError{path + ": " + problem};
      for (const PackageEntry& entry : package.entries) total += RegularFile::Open(entry.localPath).Size();
    } else {
      total = RegularFile::Open(path).Size();
    }
    std::unique_ptr<ProgressBars> bars;
    if (c_.errIsTerminal && !json_ && !checkOnly_) bars = std::make_unique<ProgressBars>(Err(), units_);
    const std::vector<Outcome> outcomes =
        RunFleet(jobs_, [&](size_t index, const std::string& address, const CancelToken& cancel) {
          Outcome outcome = UpgradeOne(index, address, cancel, path, total, bars.get());
          if (bars) bars->Finish(index, outcome.ok ? "done" : "FAILED");
          return outcome;
        });
    if (bars) bars->Close();
    return Report(outcomes);
  }

  Outcome UpgradeOne(size_t index, const std::string& unit, const CancelToken& cancel, const std::string& path,
                     uint64_t total, ProgressBars* bars) {
    UnitClient client(internet_, Transport());
    Outcome outcome;
    if (!Connect(client, unit, cancel, &outcome)) return outcome;
    if (compareOnly_) return CompareWithUnit(client, path, cancel, std::move(outcome));
    if (checkOnly_) {
      const FitCheck fit = client.CheckFits(total, &cancel);
      if (cancel.Cancelled()) return OperationFailed(OperationError::Cancelled);
      if (!fit.answered) return Failed("no-free-storage", fit.refusal);
      if (!fit.ok()) return Failed("does-not-fit", fit.refusal);
      outcome.values["checked"] = true;
      outcome.values["bytes"] = total;
      outcome.ok = true;
      return outcome;
    }
    CliTransferWindow window(bars, index, total);
    const UpgradeResult result = client.Upgrade(path, window, &cancel);
    Json files = Json::array();
    for (const FileResult& f : result.files) files.push_back({{"name", f.remoteName}, {"stored", f.stored}});
    outcome.values["files"] = files;
    if (!result.succeeded) outcome.values["old_files_kept"] = result.oldFilesKept;
    if (!result.succeeded) {
      Outcome failed =
          Failed(result.cancelled ? "cancelled" : "upgrade-failed",
                 window.prompter.texts.empty() ? LoadStringById(IDS_UPGRADE_FAILED) : window.prompter.Joined());
      failed.values = outcome.values;
      return failed;
    }
    outcome.values["reset"] = false;
    if (resetAfter_) return ResetAndWait(client, unit, cancel, std::move(outcome), "reset: ");
    outcome.ok = true;
    return outcome;
  }

  // upgrade --compare: whether the unit already holds the package, file by
  // file, so a script can skip an upgrade (and its reset) that changes
  // nothing. The size decides when it differs; equal sizes are confirmed by
  // reading the file back where the unit's FTP server allows it.
  Outcome CompareWithUnit(UnitClient& client, const std::string& path, const CancelToken& cancel, Outcome outcome) {
    std::vector<std::pair<std::string, std::string>> files;  // local path, name on the unit
    std::string name;
    GetFileName(path, name);
    if (name == kPackageListName) {
      for (const PackageEntry& entry : CheckPackageList(path).entries)
        files.emplace_back(entry.localPath, entry.remoteName);
    } else {
      files.emplace_back(path, name);
    }
    FtpConnection* ftp = client.Ftp();
    if (!ftp) return OperationFailed(OperationError::NotConnected);
    ftp->SetCancelToken(&cancel);
    ftp->SetCurrentDirectory(kUnitRootDirectory);
    Json results = Json::array();
    bool allSame = true;
    for (const auto& [localPath, remoteName] : files) {
      Json file = CompareFile(*ftp, localPath, remoteName);
      if (cancel.Cancelled()) break;
      allSame = allSame && file.value("same", false);
      results.push_back(std::move(file));
    }
    ftp->SetCancelToken(nullptr);
    if (cancel.Cancelled()) return OperationFailed(OperationError::Cancelled);
    outcome.values["files"] = results;
    outcome.values["same"] = allSame;
    outcome.ok = true;
    return outcome;
  }

  static Json CompareFile(FtpConnection& ftp, const std::string& localPath, const std::string& remoteName) {
    Json file = {{"name", remoteName}, {"same", false}};
    RegularFile local = RegularFile::Open(localPath);
    if (!local.IsOpen()) {
      file["compared"] = "local-file-unreadable";
      return file;
    }
    const uint64_t localBytes = local.Size();
    file["local_bytes"] = localBytes;
    uint64_t unitBytes = 0;
    if (!ftp.RemoteSize(remoteName, &unitBytes)) {
      // No size: the file is missing, or the server cannot tell; either way
      // nothing shows the unit has it.
      file["compared"] = "no-size";
      return file;
    }
    file["unit_bytes"] = unitBytes;
    if (unitBytes != localBytes) {
      file["compared"] = "size";
      return file;
    }
    std::string theirs;
    if (!ftp.ReadFile(remoteName, localBytes, &theirs)) {
      // The unit will not hand the file out: the size is all there is.
      file["compared"] = "size";
      file["same"] = true;
      return file;
    }
    std::string ours;
    ours.resize(static_cast<size_t>(localBytes));
    const size_t read = localBytes == 0 ? 0 : fread(ours.data(), 1, ours.size(), local.Stream());
    file["compared"] = "content";
    file["same"] = read == ours.size() && theirs == ours;
    return file;
  }

  // Resets the unit and, unless told not to, waits until it has started
  // again: a unit that never comes back is a failure, not a success.
  Outcome ResetAndWait(UnitClient& client, const std::string& unit, const CancelToken& cancel, Outcome outcome,
                       const std::string& reasonPrefix) {
    const std::optional<StartupTime> startedBefore = client.QueryStartupTime(&cancel);
    const OperationError error = client.Reset(&cancel);
    if (error != OperationError::None) {
      Outcome failed = OperationFailed(error);
      failed.reason = reasonPrefix + failed.reason;
      failed.values = outcome.values;
      return failed;
    }
    outcome.values["reset"] = true;
    if (!noWait_) {
      // The unit drops both connections as it restarts.
      client.Disconnect();
      const ComeBackResult back =
          WaitUntilBack(unit, startedBefore, std::chrono::seconds(waitTimeout_), &cancel, Transport());
      if (!back.ok()) {
        Outcome failed = back.cancelled
                             ? OperationFailed(OperationError::Cancelled)
                             : Failed("did-not-come-back", "Corvane did not come back within " +
                                                               std::to_string(waitTimeout_) + " s after the reset.");
        failed.values = outcome.values;
        return failed;
      }
      outcome.values["back"] = {{"seconds", std::round(back.seconds * 10) / 10},
                                {"version", VersionText(back.version)}};
    }
    outcome.ok = true;
    return outcome;
  }

  int Reset() {
    return RunOnUnits([this](size_t, const std::string& unit, const CancelToken& cancel) {
      return OnConnectedUnit(unit, cancel, [&](UnitClient& client, Outcome outcome) {
        return ResetAndWait(client, unit, cancel, std::move(outcome), "");
      });
    });
  }

  int Discover() {
    std::vector<uint32_t> addresses;
    std::string error;
    if (!ParseAddressRanges(ranges_, &addresses, &error)) throw UsageError{error};
    DiscoveryOptions options;
    options.maxInFlight = static_cast<size_t>(discoverInFlight_);
    options.rate = discoverRate_;
    options.transport = &Transport();
    auto unitJson = [](const DiscoveredUnit& unit) {
      return Json{{"unit", unit.address}, {"ok", true}, {"version", VersionText(unit.version)}, {"newer", unit.newer}};
    };
    // Progress on a terminal only, on one line it rewrites, at most ten times a second.
    const bool showProgress = c_.errIsTerminal && !trace_;
    const auto start = std::chrono::steady_clock::now();
    auto lastShown = start - std::chrono::seconds(1);
    size_t foundSoFar = 0;
    auto progress = [&](size_t done, size_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (!showProgress || (done < total && now - lastShown < std::chrono::milliseconds(100))) return;
      lastShown = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
      const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
      char line[160];
      std::snprintf(line, sizeof line, "\r%zu/%zu addresses, %zu found, %.0f/s, %.0f s left  ", done, total, foundSoFar,
                    rate, left);
      Err() << line << std::flush;
    };
    const std::vector<DiscoveredUnit> found =
        DiscoverUnits(addresses, options, c_.interrupt, progress, [&](const DiscoveredUnit& unit) {
          ++foundSoFar;
          if (jsonLines_) Out() << unitJson(unit).dump() << std::endl;
        });
    if (showProgress) Err() << "\n";
    if (jsonLines_) return kExitOk;
    std::vector<Json> all;
    for (const DiscoveredUnit& unit : found) all.push_back(unitJson(unit));
    WriteAll(all);
    return kExitOk;
  }

  // The same steps and profile keys as the window's check box, so either can
  // undo what the other did.
  int PrivateNetwork() {
    NetworkManagerAddresses addresses;
    IniProfile profile(ApplicationProfilePath());
    // A look changes nothing: a damaged profile is moved aside only by a
    // command that goes on to write it.
    if (privateAction_ == "status") {
      profile.LoadReadOnly();
    } else {
      profile.Load();
    }
    Json doc;
    bool ok = true;
    std::string message;
    // A sentence for people; columns only when asked for.
    const bool plainText = format_ == OutputFormat::kTable && fieldsText_.empty();  // --fields "" is refused
    if (privateAction_ == "status") {
      const PrivateNetworkStatus status = ReadPrivateNetworkStatus(addresses, profile);
      // Something recorded that could not be checked: whether it is in
      // place is unknown, not "no".
      const bool unknown =
          !status.checked && !status.record.device.empty() && (status.active || !status.record.address.empty());
      doc = {{"active", status.active},
             {"device", status.record.device},
             {"address", status.record.address},
             {"in_place", unknown ? Json() : Json(status.inPlace)}};
      if (unknown) {
        ok = false;
        message = "Whether " +
                  (status.record.address.empty() ? std::string("the private network") : status.record.address) +
                  " is in place is unknown: NetworkManager could not be asked." +
                  (status.error.empty() ? std::string() : "\n\n" + status.error);
        doc["check_error"] = status.error;
      }
      if (plainText) {
        Out() << (status.active ? "on" : "off");
        // The device stays remembered after "off"; it says something only while on.
        if (status.active && !status.record.device.empty()) Out() << ", device " << Printable(status.record.device);
        if (unknown)
          Out() << ", " << (status.record.address.empty() ? std::string("state") : status.record.address + " in place:")
                << " unknown (NetworkManager could not be asked)";
        else if (!status.record.address.empty())
          Out() << ", " << status.record.address << (status.inPlace ? " in place" : " not in place now");
        Out() << "\n";
      }
    } else {
      PrivateNetworkStep step;
      if (!addresses.Answers()) {
        step.message = "NetworkManager does not answer on the system bus: nothing was changed.";
      } else {
        step = privateAction_ == "on" ? PrivateNetworkOn(addresses, profile, privateDevice_, privateUnit_)
                                      : PrivateNetworkOff(addresses, profile);
      }
      ok = step.ok;
      message = step.message;
      doc = {{"device", step.device}, {"changed", step.changed}};
      if (plainText && ok) {
        Out() << (step.changed ? (privateAction_ == "on" ? "added " : "removed ") + PrivateAddressText()
                               : std::string("nothing to change"))
              << (step.device.empty() ? "" : " (" + Printable(step.device) + ")") << "\n";
      }
    }
    doc["ok"] = ok;
    if (!ok) {
      doc["reason"] = "private-network";
      doc["message"] = message;
      Err() << kProgram << ": " << Printable(message) << "\n";
    }
    // An array as every command gives, of the one PC this is about.
    if (!plainText) WriteAll({doc});
    return ok ? kExitOk : kExitUnitFailed;
  }

  CliContext& c_;
  InternetSession internet_;
  std::unique_ptr<TraceLog> traceLog_;
  std::unique_ptr<TracingSockets> tracing_;

  bool json_ = false, trace_ = false;
  std::string outputText_ = "table", fieldsText_;
  OutputFormat format_ = OutputFormat::kTable;
  std::vector<Field> fields_;
  bool secretHeld_ = false;
  std::string user_, password_, passwordFile_;
  std::string jobsText_, timeoutText_;
  int jobs_ = 8;
  double timeout_ = 0;
  std::vector<std::string> unitArgs_, positionals_, units_;
  std::string last_;
  std::string ip_, mask_, dns_, gateway_, sntp_, sntpServer_, timezone_, clock_, newUser_, newPasswordFile_;
  std::array<bool, 10> setGiven_{};
  bool withAddresses_ = false, resetAfter_ = false, checkOnly_ = false, compareOnly_ = false, noWait_ = false;
  bool dryRun_ = false, diff_ = false;
  int waitTimeout_ = static_cast<int>(kDefaultWaitAfterReset.count());
  std::vector<std::string> ranges_;
  int discoverInFlight_ = 256;
  double discoverRate_ = 0;
  bool jsonLines_ = false;
  std::string completionShell_;
  std::string privateAction_, privateDevice_, privateUnit_;
};

}  // namespace

int RunCorvanectl(const std::vector<std::string>& args, CliContext& context) {
  Corvanectl program(context);
  return program.Run(args);
}

}  // namespace corvane::cli
