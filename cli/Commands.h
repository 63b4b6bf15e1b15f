#pragma once
// What corvanectl's command families share: one run of the program (its
// streams, global options, units, log-on and the way to the units), the
// shape of a command in the command table, and the reasons and texts every
// family reports. The table itself, the global options and the reporting
// are in cli/Corvanectl.cpp; each family of commands in a file of its own:
// cli/SettingsCommands.cpp, cli/StatusCommands.cpp, cli/NetworkCommands.cpp.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Corvanectl.h"
#include "cli/Fleet.h"
#include "cli/Output.h"
#include "cli/Trace.h"
#include "platform/DateTime.h"
#include "platform/FtpConnection.h"
#include "platform/Sockets.h"
#include "unit/LogOn.h"
#include "unit/UnitClient.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace corvane::cli {

using Json = nlohmann::ordered_json;

inline constexpr const char* kProgram = "corvanectl";

struct GlobalOptions;

// One run of corvanectl: what every command works with once the command
// line is parsed.
class Invocation {
 public:
  explicit Invocation(CliContext& context);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  std::ostream& Out() { return *context_.out; }
  std::ostream& Err() { return *context_.err; }
  const CliContext& Context() const { return context_; }

  // A secret is in memory from now on: no core dump may carry it away.
  void HoldingSecret();

  // The global options, checked (a UsageError when not), with the columns
  // of the command that was parsed.
  void Apply(const GlobalOptions& globals, const FieldSet& commandFields);
  OutputFormat Format() const { return format_; }
  // --fields was given: columns are wanted, even of a command that speaks
  // in sentences.
  bool FieldsGiven() const { return fieldsGiven_; }
  bool Trace() const { return tracing_ != nullptr; }
  int Jobs() const { return jobs_; }

  // The units a command works on (UNIT arguments, @FILE expanded), with the
  // log-on for them; a wrong one is a UsageError before any unit is touched.
  void UseUnits(const std::vector<std::string>& given);
  const std::vector<std::string>& Units() const { return units_; }

  // An operation on one unit, given the address it is reached at.
  using UnitOperation = std::function<Outcome(size_t index, const std::string& address, const CancelToken& cancel)>;
  // Runs the operation on every unit, at most `jobs` at a time, the results
  // in the order the units were given. A host name is looked up as its
  // unit's work begins, within the unit's time limit.
  std::vector<Outcome> RunFleet(int jobs, const UnitOperation& operation);
  // Runs the operation on every unit, prints the results and gives the exit status.
  int RunOnUnits(const UnitOperation& operation) { return Report(RunFleet(jobs_, operation)); }

  // The log-on for a unit (the placeholders where none was given).
  LogOn UnitLogOn(const std::string& address) const;
  SocketTransport& Transport();
  InternetSession& Internet() { return internet_; }
  // Connects a new client; false with the outcome filled when it fails.
  bool Connect(UnitClient& client, const std::string& address, const CancelToken& cancel, Outcome* outcome);
  // A client connected to the unit, handed to the body with the outcome that
  // already holds the unit's version. A unit that cannot be reached fails
  // with the connect's reason and the body does not run.
  using ConnectedBody = std::function<Outcome(UnitClient& client, Outcome outcome)>;
  Outcome OnConnectedUnit(const std::string& address, const CancelToken& cancel, const ConnectedBody& body);

  // Records in the chosen form: the JSON array, or the selected columns.
  void WriteAll(const std::vector<Json>& records);
  // "corvanectl: <unit>: <message> (<reason>)" on the error stream.
  void PrintFailure(const std::string& unit, const Outcome& outcome);
  // Every unit's outcome, as records and (for those that failed) on the
  // error stream; the exit status.
  int Report(const std::vector<Outcome>& outcomes);

 private:
  void ResolveLogOn();
  std::string Password();
  void PrintPlans(const std::vector<Json>& all);

  CliContext& context_;
  InternetSession internet_;
  std::unique_ptr<TraceLog> traceLog_;
  std::unique_ptr<TracingSockets> tracing_;
  bool secretHeld_ = false;
  OutputFormat format_ = OutputFormat::kTable;
  bool fieldsGiven_ = false;
  std::vector<Field> fields_;
  int jobs_ = 8;
  double timeout_ = 0;
  std::string user_, password_, passwordFile_;
  std::vector<std::string> units_;
};

// A command of the table: its name and one line of help, how it adds its
// options (to a struct of its own) to its part of the command line, its
// columns, and what it does once the command line is parsed.
struct Command {
  std::string name;
  std::string help;
  std::function<void(CLI::App& command)> define;
  std::function<FieldSet()> fields;
  std::function<int(Invocation& run)> run;
};

// The commands, by family; cli/Corvanectl.cpp lists them in its table.
Command StatusCommand();  // cli/StatusCommands.cpp
Command UpgradeCommand();
Command ResetCommand();
Command SettingsCommand();  // cli/SettingsCommands.cpp
Command SetCommand();
Command SnapshotCommand();
Command RestoreCommand();
Command TimeZonesCommand();
Command DiscoverCommand();  // cli/NetworkCommands.cpp
Command PrivateNetworkCommand();

// Columns named as the record's keys they show.
std::vector<Field> FieldsNamed(std::initializer_list<const char*> names);
// UNIT...: dotted addresses, host names or @FILE, at least one.
void AddUnitsArgument(CLI::App& command, std::vector<std::string>& units);
// An option of one value whose absence is told apart from an empty value.
CLI::Option* AddOptional(CLI::App& command, const std::string& names, std::optional<std::string>& value,
                         const std::string& help);

// Reasons and texts every family reports.
std::string VersionText(uint16_t version);
std::string ConnectReason(const ConnectResult& result);
const char* OperationReason(OperationError error);
Outcome Failed(std::string reason, std::string message);
Outcome OperationFailed(OperationError error);

// This PC's time-zone list, and a unit's clock reading in its zone (the
// settings family has them; status shows them too).
std::vector<std::string> LoadTimeZones();
std::string ZoneName(const std::vector<std::string>& zones, int index);
Json UnitTimeJson(const DateTimeRecord& record, const std::string& zoneName);
Json TimeZoneJson(int index, const std::vector<std::string>& zones);

}  // namespace corvane::cli
