/*
 * Runs one corvanectl command line. RunCorvanectl refuses password options, then Parse builds the
 * CLI11 tree from the global options and the command table, parses, applies the global options and
 * runs the one chosen command. Unit commands go through UseUnits, then RunFleet or RunOnUnits,
 * which find each unit's address before its operation runs. Report then prints failures to the
 * error stream and every outcome as records. The log-on comes from options, environment, a file or
 * a prompt, and HoldingSecret is called before any secret enters memory. A failed write to
 * standard output raises the final status.
 */
#include "cli/Corvanectl.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/Input.h"
#include "cli/Output.h"
#include "cli/Trace.h"
#include "session/Session.h"
#include "platform/HostResolver.h"
#include "res/StringTable.h"
#include "settings/SettingsValidation.h"
#include "unit/UnitClient.h"

// corvanectl's command table, its global options and the reporting of every
// command's results. The commands themselves are in their families' files
// (see cli/Commands.h).

namespace corvane::cli {

// The options every command takes, before or after it.
struct GlobalOptions {
  // CLI11 checks this against table, json and tsv; Apply parses it only when --json is absent.
  std::string output = "table";
  bool json = false;
  // These are optionals so an option given empty can be told apart from one not given: --fields
  // with nothing is refused, while an empty -j or --timeout keeps the default.
  std::optional<std::string> fields;
  std::optional<std::string> user;
  std::optional<std::string> passwordFile;
  // jobs and timeout stay text until Apply hands them to ParseJobs and ParseTimeout.
  std::optional<std::string> jobs;
  std::optional<std::string> timeout;
  bool trace = false;
};

namespace {

constexpr const char* kVersion = CORVANE_VERSION;

// Whether everything meant for standard output got there (a full disk, a
// closed pipe); when not, says so: results that never arrived are no success.
bool OutputWritten(Invocation& run) {
  // errno is cleared first so that a value left over from earlier work is not reported as the
  // reason. A stream that fails without setting errno gets the message with no reason appended.
  errno = 0;
  run.Out().flush();
  if (run.Out().good()) return true;
  const int error = errno;
  run.Err() << kProgram << ": standard output could not be written"
            << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
  return false;
}

// Each named failure maps to a fixed hyphenated word used inside reasons such as link-failed:
// no-answer; the final return covers values outside the listed ones.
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

}  // namespace

// The high byte is printed in decimal and the low byte as two hex digits: 0x0312 gives 3.12 and
// 0x020A gives 2.0a. The longest result, 255.ff, fits the buffer.
std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02x", version >> 8, version & 0xFF);
  return text;
}

// None gives an empty reason. Link and FTP failures carry their sub-failure after a colon, and a
// newer unit names its version, e.g. newer-unit: version 4.01.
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

Outcome Failed(std::string reason, std::string message) {
  Outcome outcome;
  outcome.reason = std::move(reason);
  outcome.message = std::move(message);
  return outcome;
}

// A cancel gets a fixed English message; every other error gets the string table's
// communication-error text. The reason word comes from OperationReason either way.
Outcome OperationFailed(OperationError error) {
  return Failed(OperationReason(error),
                error == OperationError::Cancelled ? "Cancelled." : LoadStringById(IDS_COMM_ERROR));
}

namespace {

// A unit's address: the unit itself, or the one address its host name has.
// A name that gives none, or several, fails that unit alone.
Outcome FindUnitAddress(const std::string& unit, HostResolver& resolver, const CancelToken& cancel) {
  // Only kFound sets ok and the address; every other status becomes a failed outcome with its own
  // reason word.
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

}  // namespace

Invocation::Invocation(CliContext& context) : context_(context) {}

Invocation::~Invocation() = default;

// The context's callback runs at most once per Invocation however often this is called, and not at
// all when the context has none; secretHeld_ is set either way.
void Invocation::HoldingSecret() {
  if (context_.holdingSecret && !secretHeld_) context_.holdingSecret();
  secretHeld_ = true;
}

// --json wins over -o, and the -o text is only parsed when --json is absent.
void Invocation::Apply(const GlobalOptions& globals, const FieldSet& commandFields) {
  if (!globals.json && !ParseOutputFormat(globals.output, &format_)) throw UsageError{"-o " + Quoted(globals.output)};
  if (globals.json) format_ = OutputFormat::kJson;
  // When --fields is absent, SelectFields receives an empty text; fieldsGiven_ records whether it
  // was present at all.
  if (globals.fields && globals.fields->empty()) throw UsageError{"--fields: give field names, or all"};
  fieldsGiven_ = globals.fields.has_value();
  std::string error;
  if (!SelectFields(globals.fields.value_or(""), commandFields, &fields_, &error)) throw UsageError{error};
  // An empty -j or --timeout leaves the default.
  if (!globals.jobs.value_or("").empty()) jobs_ = ParseJobs(*globals.jobs);
  if (!globals.timeout.value_or("").empty()) timeout_ = ParseTimeout(*globals.timeout);
  user_ = globals.user.value_or("");
  passwordFile_ = globals.passwordFile.value_or("");
  // With --trace, one TraceLog on the error stream feeds both the socket wrapper that Transport
  // hands out and the FTP session's trace.
  if (globals.trace) {
    traceLog_ = std::make_unique<TraceLog>(Err());
    tracing_ = std::make_unique<TracingSockets>(*traceLog_);
    internet_.SetTrace(traceLog_->FtpSink());
  }
}

// The log-on is resolved once here, not per unit; every unit gets the same user name and password
// through UnitLogOn.
void Invocation::UseUnits(const std::vector<std::string>& given) {
  units_ = ExpandUnits(given);
  ResolveLogOn();
}

LogOn Invocation::UnitLogOn(const std::string& address) const {
  return WithPlaceholders(MakeLogOn(address, user_, password_));
}

// With --trace every connection goes through the tracing wrapper; otherwise it goes through the
// plain POSIX sockets.
SocketTransport& Invocation::Transport() {
  return tracing_ ? static_cast<SocketTransport&>(*tracing_) : PosixSockets();
}

// --user wins over CORVANE_USER, which is read only when --user was absent or empty. Both texts
// pass through ToUnitText before the checks, and the secret is declared held as soon as a
// non-empty password is known. The two pairing checks leave two cases: both given, or both empty,
// which UnitLogOn turns into the placeholders.
void Invocation::ResolveLogOn() {
  if (user_.empty() && context_.getEnv) {
    if (const char* u = context_.getEnv("CORVANE_USER")) user_ = u;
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

// Precedence is --password-file, then CORVANE_PASSWORD, then a prompt. A variable that is set
// returns here even when empty. The prompt runs only with a user name, a terminal on standard
// input and a way to ask. A prompt that gives nothing, or no source at all, yields an empty
// password.
std::string Invocation::Password() {
  if (!passwordFile_.empty()) {
    HoldingSecret();  // before the first byte is read
    return ReadSecretFile(passwordFile_, "The password file");
  }
  if (context_.getEnv) {
    if (const char* p = context_.getEnv("CORVANE_PASSWORD")) return p;
  }
  // Asked only when a user name says a log-on of one's own is meant.
  if (!user_.empty() && context_.inIsTerminal && context_.askPassword) {
    HoldingSecret();  // before a key is typed
    if (auto typed = context_.askPassword("Password for " + Printable(user_) + ": ")) return *typed;
  }
  return {};
}

// On success only the version is added to the outcome, and ok stays as the caller left it. On
// failure the whole outcome is replaced, and an empty failure text gets the message Cancelled.
bool Invocation::Connect(UnitClient& client, const std::string& address, const CancelToken& cancel, Outcome* outcome) {
  const ConnectResult result = client.Connect(UnitLogOn(address), &cancel);
  if (result.ok()) {
    outcome->values["version"] = VersionText(result.version);
    return true;
  }
  const std::string text = ConnectFailureText(result);
  *outcome = Failed(ConnectReason(result), text.empty() ? "Cancelled." : text);
  return false;
}

Outcome Invocation::OnConnectedUnit(const std::string& address, const CancelToken& cancel, const ConnectedBody& body) {
  // The client lives only for this call, so the body has to finish its work before returning. It
  // is built on this invocation's FTP session and transport, so tracing covers it.
  UnitClient client(internet_, Transport());
  Outcome outcome;
  if (!Connect(client, address, cancel, &outcome)) return outcome;
  return body(client, std::move(outcome));
}

std::vector<Outcome> Invocation::RunFleet(int jobs, const UnitOperation& operation) {
  // A resolver from the context is used when given, otherwise the system one.
  HostResolver& resolver = context_.resolver ? *context_.resolver : SystemResolver();
  Fleet fleet(jobs, timeout_, context_.interrupt);
  return fleet.Run(units_, [&](size_t index, const std::string& unit, const CancelToken& cancel) {
    // The operation is only called once an address is found, under the same cancel token. The
    // found address is then copied into its outcome so that Report can show it even when the
    // operation failed.
    Outcome found = FindUnitAddress(unit, resolver, cancel);
    if (!found.ok) return found;
    Outcome outcome = operation(index, *found.address, cancel);
    outcome.address = found.address;
    return outcome;
  });
}

void Invocation::WriteAll(const std::vector<Json>& records) {
  // JSON goes out as one array indented by two, and invalid UTF-8 is replaced with U+FFFD instead
  // of throwing. Table and tsv output go to WriteRecords with the selected columns.
  if (format_ == OutputFormat::kJson) {
    Out() << Json(records).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return;
  }
  WriteRecords(Out(), format_, fields_, records);
}

void Invocation::PrintFailure(const std::string& unit, const Outcome& o) {
  Err() << kProgram << ": " << unit << ": " << Printable(Indented(o.message, "  ")) << " (" << o.reason << ")\n";
}

int Invocation::Report(const std::vector<Outcome>& outcomes) {
  // Outcomes are matched to units_ by index, so they must come in the order of units_, as RunFleet
  // returns them.
  bool allOk = true;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    if (o.ok) continue;
    allOk = false;
    PrintFailure(units_[i], o);
  }
  // Every unit, failed or not, becomes one record: unit, address (null when none was found), ok,
  // then reason and message on failure. The operation's own values come after and overwrite any
  // key with the same name.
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
  // The plan and diff lines follow only the table form; JSON already carries them as keys of each
  // record.
  if (format_ == OutputFormat::kTable) PrintPlans(all);
  return allOk ? kExitOk : kExitUnitFailed;
}

// set --dry-run and --diff for people: below the table, each unit's
// requests and changes on lines of their own.
void Invocation::PrintPlans(const std::vector<Json>& all) {
  // A record with diff gets a heading and one line per changed field. A record with planned gets a
  // request count, singular or plural, and one line per request. Each line's step name plus colon
  // is padded to 14 characters with at least one space, e.g. "probe:" becomes 14 characters before
  // its bytes.
  for (const Json& one : all) {
    const std::string unit = one.value("unit", std::string());
    if (one.contains("diff")) {
      Out() << unit << ": " << (one["diff"].empty() ? "no field changes" : "changes") << "\n";
      for (const Json& d : one["diff"])
        Out() << "  " << Visible(d.value("field", std::string())) << ": " << Visible(d.value("current", std::string()))
              << " -> " << Visible(d.value("new", std::string())) << "\n";
    }
    if (one.contains("planned")) {
      Out() << unit << ": would send " << one["planned"].size() << " request" << (one["planned"].size() == 1 ? "" : "s")
            << "\n";
      for (const Json& p : one["planned"]) {
        std::string step = p.value("step", std::string()) + ":";
        step.resize(std::max<size_t>(step.size() + 1, 14), ' ');
        Out() << "  " << step << p.value("bytes", std::string()) << "\n";
      }
    }
  }
}

// Each name is used as both members of its Field.
std::vector<Field> FieldsNamed(std::initializer_list<const char*> names) {
  std::vector<Field> all;
  for (const char* name : names) all.push_back({name, name});
  return all;
}

void AddUnitsArgument(CLI::App& command, std::vector<std::string>& units) {
  command.add_option("UNIT", units, "Dotted IPv4 address, host name or @FILE")->required();
}

// The callback captures value by reference, so the optional has to outlive parsing. It stays empty
// unless the option appears, and takes the given text even when that text is empty.
CLI::Option* AddOptional(CLI::App& command, const std::string& names, std::optional<std::string>& value,
                         const std::string& help) {
  // A plain optional would take an empty value for none at all.
  return command.add_option_function<std::string>(
      names, [&value](const std::string& given) { value = given; }, help);
}

namespace {

// Plain table output without --fields gets one line of text; any other format or column choice
// gets a single record with program and version.
int Version(Invocation& run) {
  if (run.Format() == OutputFormat::kTable && !run.FieldsGiven()) {
    run.Out() << kProgram << " " << kVersion << "\n";
    return kExitOk;
  }
  run.WriteAll({Json{{"program", kProgram}, {"version", kVersion}}});
  return kExitOk;
}

Command VersionCommand() {
  return {"version", "This program's version", [](CLI::App&) {},
          [] {
            return FieldSet{FieldsNamed({"program", "version"}), {"program", "version"}};
          },
          Version};
}

// The script is written from the same table as --help, so the two never drift.
Command CompletionCommand(const CLI::App& app) {
  // The shell name sits in a shared string because the define and run lambdas are stored
  // separately in the Command and called at different times; both see the same value. app is
  // captured by reference, and Parse owns both app and the table for the whole run.
  auto shell = std::make_shared<std::string>();
  return {"completion", "The shell completion script for bash or zsh",
          [shell](CLI::App& command) {
            command.add_option("SHELL", *shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
          },
          nullptr,
          [shell, &app](Invocation& run) { return WriteCompletion(app, *shell, run.Out()) ? kExitOk : kExitUsage; }};
}

// Every command, in the order --help lists them, and what it runs.
std::vector<Command> CommandTable(const CLI::App& app) {
  return {StatusCommand(),    SettingsCommand(), SetCommand(),           SnapshotCommand(),
          RestoreCommand(),   UpgradeCommand(),  ResetCommand(),         DiscoverCommand(),
          TimeZonesCommand(), VersionCommand(),  CompletionCommand(app), PrivateNetworkCommand()};
}

// require_subcommand(1, 1) demands exactly one command. fallthrough lets options a command does
// not know fall back to the top level, which is how global options parse after the command.
int Parse(Invocation& run, const std::vector<std::string>& args) {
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
  GlobalOptions globals;
  app.add_option("-o,--output", globals.output, "table, json or tsv (tab-separated, with a header)")
      ->check(CLI::IsMember({"table", "json", "tsv"}))
      ->capture_default_str();
  app.add_flag("--json", globals.json, "The same as -o json: one JSON array on standard output");
  AddOptional(app, "--fields", globals.fields,
              "The columns of table and tsv output, comma-separated, or all (default: the command's "
              "usual ones; a wrong name lists them)");
  AddOptional(app, "--user", globals.user, "User name of the unit's log-on");
  AddOptional(app, "--password-file", globals.passwordFile, "File whose first line is the log-on password");
  AddOptional(app, "-j,--jobs", globals.jobs, "Units worked on at once (default 8, at most 256)");
  AddOptional(app, "--timeout", globals.timeout, "Give up on a unit after SECONDS (at most a week)");
  app.add_flag("--trace", globals.trace,
               "Control requests and replies in hex, and the FTP exchange, to standard error");

  // Each Command's define adds options to its own subcommand. parts keeps the table's order, so
  // the parsed command is found later by the same index.
  const std::vector<Command> table = CommandTable(app);
  std::vector<CLI::App*> parts;
  for (const Command& command : table) {
    CLI::App* part = app.add_subcommand(command.name, command.help);
    command.define(*part);
    parts.push_back(part);
  }

  // The global options work after the command too: each command's help says so.
  std::string globalsHelp = "Global options (before or after the command):\n";
  // Built from the top-level options once all are added, skipping the help ones. Type names appear
  // only for options that take a value. Names are padded to 30 columns with at least two spaces,
  // so "  --trace" becomes 30 characters and then its description.
  for (const CLI::Option* option : app.get_options()) {
    const std::string names = option->get_name(false, true);
    if (names.find("help") != std::string::npos) continue;
    std::string line = "  " + names;
    if (option->get_type_size() != 0) line += " " + option->get_type_name();
    line.resize(std::max<size_t>(line.size() + 2, 30), ' ');
    line += option->get_description();
    if (!option->get_default_str().empty()) line += " [default: " + option->get_default_str() + "]";
    globalsHelp += line + "\n";
  }
  // An empty filter gives every subcommand, so each one shows the same footer.
  for (CLI::App* command : app.get_subcommands({})) command->footer(globalsHelp);

  // The program name is dropped and the rest reversed, because CLI11's parse of a vector takes the
  // arguments last first and consumes them from the back.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::reverse(rest.begin(), rest.end());
  // Help and version requests print through app.exit and return its status.
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, run.Out(), run.Err());
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, run.Out(), run.Err());
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, run.Out(), run.Err());
  } catch (const CLI::ParseError& e) {
    // When no command was parsed and the first word left is not an option, it is reported as an
    // unknown command. Any other parse error prints CLI11's message and gives the usage status.
    const std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty() && left.front().compare(0, 1, "-") != 0) {
      run.Err() << kProgram << ": unknown command '" << Printable(left.front()) << "' (see " << kProgram
                << " --help)\n";
      return kExitUsage;
    }
    app.exit(e, run.Out(), run.Err());
    return kExitUsage;
  }

  // Only the command CLI11 marked as parsed runs, and a command without columns of its own gets a
  // single result column. Apply runs here, after parsing, so its UsageError is caught in
  // RunCorvanectl.
  for (size_t i = 0; i < table.size(); ++i) {
    if (!parts[i]->parsed()) continue;
    const Command& command = table[i];
    run.Apply(globals, command.fields ? command.fields() : FieldSet{FieldsNamed({"result"}), {"result"}});
    return command.run(run);
  }
  return kExitUsage;
}

}  // namespace

int RunCorvanectl(const std::vector<std::string>& args, CliContext& context) {
  Invocation run(context);
  // A password in the arguments is readable by every user of the machine
  // (ps, /proc) before this program could ever hide it.
  for (const std::string& arg : args) {
    // The scan stops at --, after which words are arguments. It matches the bare option and the
    // option followed by =, so --password-file is not caught: its eleventh character is - rather
    // than =.
    if (arg == "--") break;
    for (const char* name : {"--password", "--new-password"}) {
      const std::string n = name;
      if (arg == n || arg.compare(0, n.size() + 1, n + "=") == 0) {
        run.Err() << kProgram << ": there is no " << n
                  << " option: a password on the command line is visible to every user of this machine. "
                     "Give it in CORVANE_PASSWORD, in a file (--password-file FILE, --new-password-file FILE), "
                     "or type it at the prompt.\n";
        return kExitUsage;
      }
    }
  }
  // The environment's password is held from the start.
  if (context.getEnv) {
    // Only a non-empty variable counts as a held secret here; Password reads the variable again
    // later.
    const char* p = context.getEnv("CORVANE_PASSWORD");
    if (p && *p) run.HoldingSecret();
  }
  // The status starts as the usage status, so a UsageError thrown by parsing, Apply or a command's
  // run leaves it unchanged.
  int status = kExitUsage;
  try {
    status = Parse(run, args);
  } catch (const UsageError& e) {
    run.Err() << kProgram << ": " << Printable(e.text) << "\n";
  }
  // When output could not be written, the larger of the status and kExitUnitFailed is returned, so
  // success becomes a failure while any larger status stays.
  return OutputWritten(run) ? status : std::max(status, kExitUnitFailed);
}

}  // namespace corvane::cli
