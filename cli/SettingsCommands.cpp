// corvanectl's settings family: settings (read), set (change, check, plan),
// snapshot and restore (a unit's settings as a file and back), and
// timezones (the list a --timezone is looked up in). Every change goes
// through the settings dialog's checks and the same plan and requests as
// the window's.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Input.h"
#include "cli/Output.h"
#include "session/Session.h"
#include "platform/RegistryStore.h"
#include "res/StringTable.h"
#include "session/SettingsExchange.h"
#include "settings/SettingsPlan.h"
#include "settings/SettingsValidation.h"
#include "settings/SntpState.h"
#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "settings/UnitClock.h"
#include "settings/ZoneNames.h"
#include "unit/UnitClient.h"

namespace corvane::cli {

namespace {

// settings: the units.
struct SettingsOptions {
  std::vector<std::string> units;
};

// How set treats each unit: send, only check, or plan (and show the changes).
struct SetMode {
  bool check = false;
  bool dryRun = false;
  bool diff = false;
};

// set: each value given or not. An empty value is given, and the checks
// refuse or take it as the unit would.
struct SetOptions {
  std::vector<std::string> units;
  std::optional<std::string> ip, mask, dns, gateway;
  std::optional<std::string> sntp, sntpServer;
  std::optional<std::string> timezone, clock;
  std::optional<std::string> newUser, newPasswordFile;
  SetMode mode;
  bool AnyGiven() const {
    return ip || mask || dns || gateway || sntp || sntpServer || timezone || clock || newUser || newPasswordFile;
  }
};

// snapshot: one unit.
struct SnapshotOptions {
  std::vector<std::string> units;
};

// restore: UNIT... FILE.
struct RestoreOptions {
  std::vector<std::string> args;
  bool withAddresses = false;
};

// A clock that always says the time the user gave.
class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTimeRecord record) : record_(record) {}
  DateTimeRecord GetLocalTime() const override { return record_; }

 private:
  DateTimeRecord record_;
};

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

// This PC's list of time zones, as the settings dialog lists it, with each
// entry's zone id. Only read: the command line neither seeds the store nor
// moves a damaged one aside (the built-in list stands in, as the seeding
// would have given it).
std::vector<ListedTimeZone> LoadTimeZoneEntries() {
  RegistryStore registry(MachineHivePath());
  registry.LoadReadOnly();
  std::vector<ListedTimeZone> zones;
  if (ReadTimeZoneEntries(registry, &zones) == TimeZoneListResult::KeyMissing) {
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

Json SettingsJson(const UnitSettings& s, const std::vector<std::string>& zones) {
  Json j;
  j["addresses"] = {{"ip", s.addresses.ipAddress},
                    {"mask", s.addresses.subnetMask},
                    {"dns", s.addresses.dns},
                    {"gateway", s.addresses.gateway}};
  j["sntp"] = {{"enabled", s.sntp.enabled != 0},
               {"server", s.sntp.server},
               {"last_status", SntpStateWord(SntpStateOf(s.sntp.enabled, s.sntp.lastSyncGood))}};
  j["time_zone"] = TimeZoneJson(s.timeZoneIndex, zones);
  j["clock"] = UnitTimeJson(s.clock, ZoneName(zones, s.timeZoneIndex));
  return j;
}

// The unit's settings as the settings, snapshot and restore commands show them.
Outcome ReadSettingsOf(Invocation& run, const std::string& address, const CancelToken& cancel,
                       const std::vector<std::string>& zones) {
  return run.OnConnectedUnit(address, cancel, [&](UnitClient& client, Outcome outcome) {
    const ReadSettingsResult read = client.ReadSettings(&cancel);
    if (!read.ok()) return OperationFailed(read.error);
    outcome.ok = true;
    const Json settings = SettingsJson(read.settings, zones);  // named: items() only refers to it
    for (const auto& [key, value] : settings.items()) outcome.values[key] = value;
    return outcome;
  });
}

int Settings(Invocation& run, const SettingsOptions& options) {
  run.UseUnits(options.units);
  const std::vector<std::string> zones = LoadTimeZones();
  return run.RunOnUnits([&run, &zones](size_t, const std::string& address, const CancelToken& cancel) {
    return ReadSettingsOf(run, address, cancel, zones);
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
SettingsForm FormFor(const Requested& r, const UnitSettings& current) {
  SettingsForm form;
  form.ipChanged = r.AnyAddress();
  form.ipAddress = r.ip.value_or(current.addresses.ipAddress);
  form.subnetMask = r.mask.value_or(current.addresses.subnetMask);
  form.dns = r.dns.value_or(current.addresses.dns);
  form.gateway = r.gateway.value_or(current.addresses.gateway);
  form.sntpEnabled = r.sntpEnabled.value_or(current.sntp.enabled != 0);
  form.sntpServer = r.sntpServer.value_or(current.sntp.server);
  form.timeZoneChanged = r.timeZone.has_value();
  form.timeZoneIndex = r.timeZone ? r.timeZone->index : current.timeZoneIndex;
  form.timeZoneName = r.timeZone ? r.timeZone->name : std::string();
  form.changeUserName = r.newUser.has_value();
  form.newUserId = r.newUser.value_or("");
  form.changePassword = r.newPassword.has_value();
  form.newPassword = r.newPassword.value_or("");
  form.confirmPassword = form.newPassword;
  form.setClock = r.setClock;
  return form;
}

// The window's checks on the form; the message, or empty when it passes.
std::string Validate(const Requested& r, const UnitSettings& current) {
  const SettingsCheck refused = ValidateSettings(FormFor(r, current));
  return refused ? refused->message : std::string();
}

const char* OptionOf(SettingsField field) {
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

// What can be told without a unit, before any unit is touched: each value
// given, and the rules between the values given.
void CheckGiven(const Requested& r) {
  auto fail = [](const SettingsCheck& refused) {
    if (refused) throw UsageError{std::string(OptionOf(refused->field)) + ": " + refused->message};
  };
  fail(CheckAddresses({r.ip, r.mask, r.dns, r.gateway}));
  if (r.sntpServer) fail(CheckSntpServer(r.sntpEnabled.value_or(false), *r.sntpServer));
  if (r.newUser) fail(CheckNewCredential(SettingsField::NewUserName, *r.newUser));
  if (r.newPassword) fail(CheckNewCredential(SettingsField::NewPassword, *r.newPassword));
}

// The same plan as the window's: the unit's values where the user gave none,
// and the time synchronisation request last.
SettingsChanges ChangesFor(const Invocation& run, const Requested& r, const UnitSettings& current) {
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
  const LogOn logOn = run.UnitLogOn("");
  return PlanSettings(asked, current, logOn.userName, logOn.password);
}

std::string HexBytes(const uint8_t* bytes, size_t length) {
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
Json DiffOf(const Requested& r, const UnitSettings& current) {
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

// Reads the unit, checks the request against what it has, sends the
// changes and fills the outcome with the steps done.
Outcome ApplyOnUnit(Invocation& run, const SetMode& mode, const std::string& address, const CancelToken& cancel,
                    const Requested& requested) {
  UnitClient client(run.Internet(), run.Transport());
  Outcome outcome;
  if (!run.Connect(client, address, cancel, &outcome)) return outcome;
  const ReadSettingsResult read = client.ReadSettings(&cancel);
  if (!read.ok()) return OperationFailed(read.error);
  const std::string refusal = Validate(requested, read.settings);
  if (!refusal.empty()) return Failed("invalid", refusal);
  const SettingsChanges changes = ChangesFor(run, requested, read.settings);
  SystemClock systemClock;
  const Clock& pcClock = run.Context().clock ? *run.Context().clock : static_cast<const Clock&>(systemClock);
  std::unique_ptr<FixedClock> fixed;
  if (requested.clockAt) fixed = std::make_unique<FixedClock>(*requested.clockAt);
  if (mode.diff) outcome.values["diff"] = DiffOf(requested, read.settings);
  if (mode.check || mode.dryRun) {
    // The checks the send itself would run, so --check passes only what would go out.
    if (const SettingsCheck refused = CheckSettingsChanges(changes)) return Failed("invalid", refused->message);
    Json planned = Json::array();
    if (mode.dryRun) {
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
    if (mode.dryRun) outcome.values["planned"] = planned;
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
    message = applied.error == OperationError::Refused ? applied.refusal : std::string(LoadStringById(IDS_COMM_ERROR));
    if (applied.failed) message += std::string("\n") + SettingsStepFailureText(*applied.failed);
  }
  Outcome failed = Failed(std::string(OperationReason(applied.error)) +
                              (applied.failed ? std::string(": ") + StepName(*applied.failed) : std::string()),
                          message);
  failed.values["sent"] = done;
  return failed;
}

// set and restore: the same changes on every unit, one row each with the
// steps sent.
int ApplyOnUnits(Invocation& run, const SetMode& mode, const Requested& r) {
  return run.RunOnUnits([&run, &mode, &r](size_t, const std::string& address, const CancelToken& cancel) {
    return ApplyOnUnit(run, mode, address, cancel, r);
  });
}

int Set(Invocation& run, const SetOptions& o) {
  run.UseUnits(o.units);
  Requested r;
  if (o.ip) r.ip = ToUnitText(*o.ip, "--ip");
  if (o.mask) r.mask = ToUnitText(*o.mask, "--mask");
  if (o.dns) r.dns = ToUnitText(*o.dns, "--dns");
  if (o.gateway) r.gateway = ToUnitText(*o.gateway, "--gateway");
  if (o.sntp) r.sntpEnabled = *o.sntp == "on";
  if (o.sntpServer) r.sntpServer = ToUnitText(*o.sntpServer, "--sntp-server");
  if (o.timezone) {
    const std::vector<ListedTimeZone> zones = LoadTimeZoneEntries();
    const int index = FindTimeZone(zones, ToUnitText(*o.timezone, "--timezone"));
    r.timeZone = SettingsChanges::TimeZone{index, zones[static_cast<size_t>(index)].displayName};
  }
  if (o.clock) {
    r.setClock = true;
    if (*o.clock != "now") r.clockAt = ParseClock(*o.clock);
  }
  if (o.newUser) r.newUser = ToUnitText(*o.newUser, "--new-user");
  if (o.newPasswordFile) {
    run.HoldingSecret();
    r.newPassword = ToUnitText(ReadSecretFile(*o.newPasswordFile, "The new password file"), "The new password");
  }
  if (!o.AnyGiven()) throw UsageError{"set: nothing to set (see corvanectl set --help)"};
  // What can be told without a unit is told before any unit is touched;
  // the rest once each unit's own values stand in for the fields not given.
  CheckGiven(r);

  return ApplyOnUnits(run, o.mode, r);
}

int Snapshot(Invocation& run, const SnapshotOptions& options) {
  run.UseUnits(options.units);
  if (run.Units().size() != 1) throw UsageError{"snapshot takes one unit"};
  const std::vector<std::string> zones = LoadTimeZones();
  const std::vector<Outcome> outcomes =
      run.RunFleet(1, [&run, &zones](size_t, const std::string& address, const CancelToken& cancel) {
        return ReadSettingsOf(run, address, cancel, zones);
      });
  const Outcome& o = outcomes[0];
  if (!o.ok) {
    run.PrintFailure(run.Units()[0], o);
    return kExitUnitFailed;
  }
  Json doc;
  doc["corvane_snapshot"] = 1;
  doc["unit"] = run.Units()[0];
  doc["address"] = o.address.value_or(std::string());
  for (auto& [key, value] : o.values.items()) doc[key] = value;
  // The version and the last status are the unit's news, not settings.
  doc.erase("version");
  doc["sntp"].erase("last_status");
  run.Out() << Utf8Json(doc).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  return kExitOk;
}

// A snapshot file, read as the hostile input it may be.
Requested ReadSnapshot(const std::string& path, bool withAddresses) {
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
  if (withAddresses) {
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

int Restore(Invocation& run, const RestoreOptions& options) {
  run.UseUnits(std::vector<std::string>(options.args.begin(), options.args.end() - 1));
  if (options.withAddresses && run.Units().size() > 1)
    throw UsageError{"--with-addresses takes one unit: the same address on several units breaks the network"};
  const Requested r = ReadSnapshot(options.args.back(), options.withAddresses);
  UnitSettings stand;
  const std::string refusal = Validate(r, stand);
  if (!refusal.empty()) throw UsageError{refusal};
  return ApplyOnUnits(run, SetMode{}, r);
}

// The list a --timezone is looked up in, with the names scripts use.
int TimeZones(Invocation& run) {
  const std::vector<ListedTimeZone> zones = LoadTimeZoneEntries();
  std::vector<Json> all;
  for (size_t i = 0; i < zones.size(); ++i) {
    all.push_back(
        Json{{"index", i}, {"name", Latin1ToUtf8(zones[i].displayName)}, {"iana", IanaZonesOf(zones[i].keyName)}});
  }
  run.WriteAll(all);
  return kExitOk;
}

void DefineSet(CLI::App& set, SetOptions& o) {
  AddUnitsArgument(set, o.units);
  AddOptional(set, "--ip", o.ip, "IP address");
  AddOptional(set, "--mask", o.mask, "Subnet mask");
  AddOptional(set, "--dns", o.dns, "DNS server");
  AddOptional(set, "--gateway", o.gateway, "Gateway");
  AddOptional(set, "--sntp", o.sntp, "on or off")->check(CLI::IsMember({"on", "off"}));
  AddOptional(set, "--sntp-server", o.sntpServer, "SNTP server address");
  AddOptional(set, "--timezone", o.timezone,
              "Index in the time-zone list, a unique part of a name, or an IANA name such as "
              "Europe/Berlin (see corvanectl timezones)");
  AddOptional(set, "--clock", o.clock, "now, or YYYY-MM-DDTHH:MM:SS");
  AddOptional(set, "--new-user", o.newUser, "New log-on user name");
  AddOptional(set, "--new-password-file", o.newPasswordFile, "File whose first line is the new password");
  set.add_flag("--check", o.mode.check, "Only read each unit and check the values against it; send nothing");
  set.add_flag("--dry-run", o.mode.dryRun,
               "Read each unit, check the values and print the requests a set would send (step and bytes in "
               "hex); send nothing")
      ->excludes("--check");
  set.add_flag("--diff", o.mode.diff, "Show each field that changes, current -> new");
}

FieldSet SettingsFields() {
  return {FieldsNamed({"unit", "address", "result", "version", "addresses.ip", "addresses.mask", "addresses.dns",
                       "addresses.gateway", "sntp.enabled", "sntp.server", "sntp.last_status", "time_zone.index",
                       "time_zone.name", "clock"}),
          {"unit", "result", "addresses.ip", "addresses.gateway", "sntp.enabled", "sntp.last_status", "time_zone.index",
           "clock"}};
}

// set and restore show the same columns.
FieldSet ChangeFields() {
  return {FieldsNamed({"unit", "address", "result", "version", "sent", "checked", "planned"}),
          {"unit", "result", "sent"}};
}

}  // namespace

// The time-zone list and readings of a unit's clock, which status shows too.

std::vector<std::string> LoadTimeZones() {
  std::vector<std::string> names;
  for (const ListedTimeZone& zone : LoadTimeZoneEntries()) names.push_back(zone.displayName);
  return names;
}

std::string ZoneName(const std::vector<std::string>& zones, int index) {
  return index >= 0 && static_cast<size_t>(index) < zones.size() ? zones[static_cast<size_t>(index)] : std::string();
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

Command SettingsCommand() {
  auto options = std::make_shared<SettingsOptions>();
  return {"settings", "Addresses, SNTP (enabled, server, last status), time zone (index and name) and clock",
          [options](CLI::App& command) { AddUnitsArgument(command, options->units); }, SettingsFields,
          [options](Invocation& run) { return Settings(run, *options); }};
}

Command SetCommand() {
  auto options = std::make_shared<SetOptions>();
  return {"set", "Change settings; only the groups given are sent, in the fixed order",
          [options](CLI::App& command) { DefineSet(command, *options); }, ChangeFields,
          [options](Invocation& run) { return Set(run, *options); }};
}

Command SnapshotCommand() {
  auto options = std::make_shared<SnapshotOptions>();
  return {"snapshot", "The unit's settings as JSON on standard output",
          [options](CLI::App& command) {
            command.add_option("UNIT", options->units, "Dotted IPv4 address or host name")->required()->expected(1);
          },
          nullptr, [options](Invocation& run) { return Snapshot(run, *options); }};
}

Command RestoreCommand() {
  auto options = std::make_shared<RestoreOptions>();
  return {"restore", "Apply a snapshot (addresses only with --with-addresses)",
          [options](CLI::App& command) {
            command.add_option("ARGS", options->args, "UNIT... FILE")->required()->expected(2, -1);
            command.add_flag("--with-addresses", options->withAddresses,
                             "Also set the snapshot's addresses (one unit only)");
          },
          ChangeFields, [options](Invocation& run) { return Restore(run, *options); }};
}

Command TimeZonesCommand() {
  return {"timezones", "This PC's list of time zones: index, display name and the IANA names that map to it",
          [](CLI::App&) {},
          [] {
            return FieldSet{FieldsNamed({"index", "name", "iana"}), {"index", "name", "iana"}};
          },
          TimeZones};
}

}  // namespace corvane::cli
