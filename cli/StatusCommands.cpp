// corvanectl's status family: status (the About box's figures), upgrade
// (a firmware file or package list, with the firmware dialog's checks;
// --check and --compare upload nothing) and reset (and the wait for the
// unit to come back).

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/Input.h"
#include "cli/ProgressBar.h"
#include "firmware/CheckedPackage.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/UnitFileCompare.h"
#include "platform/Prompter.h"
#include "platform/RegularFile.h"
#include "res/StringTable.h"
#include "session/SettingsExchange.h"
#include "unit/UnitClient.h"

namespace corvane::cli {

namespace {

// status: the units.
struct StatusOptions {
  std::vector<std::string> units;
};

// After a reset: whether to wait for the unit to come back, and how long.
struct WaitOptions {
  // The count is later read as seconds by ResetAndWait, and AddWaitOptions limits values given on
  // the command line to 1 to 86400.
  bool noWait = false;
  int timeoutSeconds = static_cast<int>(kDefaultWaitAfterReset.count());
};

// upgrade: UNIT... PATH, and what to do instead of or after the upload.
struct UpgradeOptions {
  // Every unit followed by the path as the last element; DefineUpgrade requires at least two
  // values, so Upgrade can always split off one path and keep at least one unit.
  std::vector<std::string> args;
  bool reset = false;
  bool check = false;
  bool compare = false;
  WaitOptions wait;
};

// reset: the units, and the wait.
struct ResetOptions {
  std::vector<std::string> units;
  WaitOptions wait;
};

// Takes the window's message boxes as lines of text.
class CollectingPrompter : public Prompter {
 public:
  // Records the text and answers No to any yes/no box and OK to anything else, so a question asked
  // during a transfer is declined without anyone at the terminal.
  int MessageBox(const std::string& text, unsigned flags, CaptionKind) override {
    texts.push_back(text);
    return (flags & kMbButtonMask) == kMbYesNo ? kIdNo : kIdOk;
  }
  // Joins the texts with newlines between them and no leading newline; with no texts it returns an
  // empty string.
  std::string Joined() const {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : "\n") + t;
    return all;
  }
  // In the order the boxes were shown; UpgradeOne uses them as the failure reason.
  std::vector<std::string> texts;
};

// The unmerged files' keys, in the unit's order of the counts.
constexpr const char* kLogKeys[] = {"elog", "trend", "event", "waveform", "tsevent", "alarm"};

// The upgrade's window, without a window: its boxes become the unit's
// message, its progress the unit's bar.
class CliTransferWindow : public TransferWindow {
 public:
  // A null bars pointer means no display: every use of bars_ is guarded. Otherwise this unit's bar
  // is shown at 0 of the total at once.
  CliTransferWindow(ProgressBars* bars, size_t index, uint64_t totalBytes)
      : bars_(bars), index_(index), total_(totalBytes) {
    if (bars_) bars_->Update(index_, 0, total_);
  }
  // Keeps the bytes of the earlier files so per-file progress becomes progress through the whole
  // package.
  void BeginFile(size_t, size_t, uint64_t bytesBefore, uint64_t) override { done_ = bytesBefore; }
  void SetLabel(const std::string&) override {}
  // Example: files of 300 and 500 bytes, second file with 200 sent gives 300 + 200 = 500 of 800.
  // The min keeps a miscounted file from pushing the bar past the total.
  void SetProgress(uint64_t sent, uint64_t) override {
    if (bars_) bars_->Update(index_, std::min(total_, done_ + sent), total_);
  }
  // Goes through the collecting prompter so the text becomes part of the failure reason; the
  // answer follows the same No/OK rule.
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

// Loads the time-zone names once and shares them across all units. For each connected unit it
// queries the status and then the settings. A failure of either ends that unit with its error.
// Otherwise it fills the values named in StatusCommand's field set.
int Status(Invocation& run, const StatusOptions& options) {
  run.UseUnits(options.units);
  const std::vector<std::string> zones = LoadTimeZones();
  return run.RunOnUnits([&run, &zones](size_t, const std::string& address, const CancelToken& cancel) {
    return run.OnConnectedUnit(address, cancel, [&cancel, &zones](UnitClient& client, Outcome outcome) {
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
      // The zone name comes from the settings' time-zone index looked up in the loaded names, so
      // the start-up time is reported in the unit's own zone.
      outcome.values["startup_time"] = UnitTimeJson(s.startupRecord, ZoneName(zones, read.settings.timeZoneIndex));
      outcome.values["free_storage_bytes"] = s.freeStorageBytes;
      Json unmerged = Json::object();
      // Each count goes under the key at the same position in kLogKeys, e.g. count 0 under "elog".
      for (size_t i = 0; i < s.unmergedCounts.size(); ++i) unmerged[kLogKeys[i]] = s.unmergedCounts[i];
      outcome.values["unmerged_files"] = unmerged;
      outcome.values["time_zone"] = TimeZoneJson(read.settings.timeZoneIndex, zones);
      return outcome;
    });
  });
}

// Resets the unit and, unless told not to, waits until it has started
// again: a unit that never comes back is a failure, not a success.
Outcome ResetAndWait(Invocation& run, const WaitOptions& wait, UnitClient& client, const std::string& address,
                     const CancelToken& cancel, Outcome outcome, const std::string& reasonPrefix) {
  // Taken before the reset and handed to WaitUntilBack. It is optional, so a unit that does not
  // answer this query is still reset.
  const std::optional<StartupTime> startedBefore = client.QueryStartupTime(&cancel);
  const OperationError error = client.Reset(&cancel);
  if (error != OperationError::None) {
    // The failure keeps the values gathered so far, such as an upgrade's files, and its reason
    // gets the prefix, e.g. "reset: " when called from UpgradeOne.
    Outcome failed = OperationFailed(error);
    failed.reason = reasonPrefix + failed.reason;
    failed.values = outcome.values;
    return failed;
  }
  // Set before the wait so that a timeout or cancel still reports that the reset itself went
  // through.
  outcome.values["reset"] = true;
  if (!wait.noWait) {
    // The unit drops both connections as it restarts.
    client.Disconnect();
    const ComeBackResult back =
        WaitUntilBack(address, startedBefore, std::chrono::seconds(wait.timeoutSeconds), &cancel, run.Transport());
    if (!back.ok()) {
      // A cancel is reported as cancelled; only a real timeout becomes "did-not-come-back", with
      // the timeout in the message.
      Outcome failed =
          back.cancelled ? OperationFailed(OperationError::Cancelled)
                         : Failed("did-not-come-back", "Corvane did not come back within " +
                                                           std::to_string(wait.timeoutSeconds) + " s after the reset.");
      failed.values = outcome.values;
      return failed;
    }
    // Rounded to a tenth of a second: 12.34 s becomes 123.4, then 123, then 12.3.
    outcome.values["back"] = {{"seconds", std::round(back.seconds * 10) / 10}, {"version", VersionText(back.version)}};
  }
  outcome.ok = true;
  return outcome;
}

// upgrade --compare: whether the unit already holds the package, file by
// file, so a script can skip an upgrade (and its reset) that changes
// nothing.
Outcome CompareWithUnit(UnitClient& client, const std::string& path, const CancelToken& cancel, Outcome outcome) {
  // Refusal is tested before the generic ok() check so that a refused list reports its own reason,
  // prefixed with the path, instead of a bare error.
  const CompareResult compared = client.CompareFiles(path, &cancel);
  // The package was checked before any unit was touched; a list changed
  // since is refused with its reason.
  if (compared.error == OperationError::Refused) return Failed("refused", path + ": " + compared.refusal);
  if (!compared.ok()) return OperationFailed(compared.error);
  Json results = Json::array();
  for (const FileCompareResult& f : compared.files) {
    Json file = {{"name", f.remoteName}, {"same", f.Same()}};
    if (f.localBytes) file["local_bytes"] = *f.localBytes;
    if (f.unitBytes) file["unit_bytes"] = *f.unitBytes;
    // Six comparison outcomes collapse into four labels that tell how far the comparison could go.
    // Whether the file matched is in "same".
    switch (f.comparison) {
      case FileComparison::LocalUnreadable: file["compared"] = "local-file-unreadable"; break;
      case FileComparison::NoSize: file["compared"] = "no-size"; break;
      case FileComparison::SizeDiffers:
      case FileComparison::SameSize: file["compared"] = "size"; break;
      case FileComparison::ContentDiffers:
      case FileComparison::SameContent: file["compared"] = "content"; break;
    }
    results.push_back(std::move(file));
  }
  outcome.values["files"] = results;
  // The package-wide answer a script can test, alongside each file's own "same".
  outcome.values["same"] = compared.Same();
  outcome.ok = true;
  return outcome;
}

// Uses a fresh client per unit; if Connect fails, the outcome it filled is returned. Then
// --compare, else --check, else the upload, with an optional reset after a successful upload.
// Compare is tested first, so it wins over check.
Outcome UpgradeOne(Invocation& run, const UpgradeOptions& options, size_t index, const std::string& address,
                   const CancelToken& cancel, const std::string& path, uint64_t total, ProgressBars* bars) {
  UnitClient client(run.Internet(), run.Transport());
  Outcome outcome;
  if (!run.Connect(client, address, cancel, &outcome)) return outcome;
  if (options.compare) return CompareWithUnit(client, path, cancel, std::move(outcome));
  if (options.check) {
    const FitCheck fit = client.CheckFits(total, &cancel);
    // Cancellation is tested first, so a cancelled check is not reported as a storage failure.
    if (cancel.Cancelled()) return OperationFailed(OperationError::Cancelled);
    // Unanswered means the free storage could not be learned ("no-free-storage"); answered but too
    // small is "does-not-fit".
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
  // Only reported on failure, where it tells whether the unit still has its previous files.
  if (!result.succeeded) outcome.values["old_files_kept"] = result.oldFilesKept;
  if (!result.succeeded) {
    // The reason is every message box the transfer showed, joined, or the stock upgrade-failed
    // string when none was shown. The code is "cancelled" when the transfer was cancelled.
    Outcome failed =
        Failed(result.cancelled ? "cancelled" : "upgrade-failed",
               window.prompter.texts.empty() ? LoadStringById(IDS_UPGRADE_FAILED) : window.prompter.Joined());
    failed.values = outcome.values;
    return failed;
  }
  // ResetAndWait overwrites this with true once the reset command succeeds, so false stays only
  // without --reset or when the reset fails.
  outcome.values["reset"] = false;
  if (options.reset) return ResetAndWait(run, options.wait, client, address, cancel, std::move(outcome), "reset: ");
  outcome.ok = true;
  return outcome;
}

// Splits the arguments into units and the path. It then runs the firmware dialog's checks and sums
// the bytes to send, all before any unit is touched. A check that fails is thrown as a usage error
// rather than failing each unit. Then it upgrades the units through RunFleet and reports every
// outcome.
int Upgrade(Invocation& run, const UpgradeOptions& options) {
  run.UseUnits(std::vector<std::string>(options.args.begin(), options.args.end() - 1));
  const std::string path = options.args.back();
  // The firmware dialog's checks, before any unit is touched.
  const PackageCheck check = CheckPackageMember(path);
  if (!check.accepted) throw UsageError{path + ": " + check.message};
  uint64_t total = 0;
  std::string name;
  GetFileName(path, name);
  // Only a file named like the package list is read as a list; any other name is uploaded as a
  // single file.
  if (name == kPackageListName) {
    const CheckedPackage package = CheckPackageList(path);
    if (!package.accepted) throw UsageError{path + ": " + package.refusal};
    // Every member is looked at before any unit is touched: a package that
    // lacks one fails on every unit alike.
    const std::string problem = CheckPackageMembers(package);
    if (!problem.empty()) throw UsageError{path + ": " + problem};
    // For a list, the total is the sum of every member's size, so each unit's bar measures the
    // whole package.
    for (const PackageEntry& entry : package.entries) total += RegularFile::Open(entry.localPath).Size();
  } else {
    total = RegularFile::Open(path).Size();
  }
  std::unique_ptr<ProgressBars> bars;
  // Bars appear only when stderr is a terminal, the output is not JSON and nothing is being
  // checked. Otherwise bars stays null and CliTransferWindow skips every update.
  if (run.Context().errIsTerminal && run.Format() != OutputFormat::kJson && !options.check)
    bars = std::make_unique<ProgressBars>(run.Err(), run.Units());
  const std::vector<Outcome> outcomes =
      run.RunFleet(run.Jobs(), [&](size_t index, const std::string& address, const CancelToken& cancel) {
        Outcome outcome = UpgradeOne(run, options, index, address, cancel, path, total, bars.get());
        // Each unit's bar is closed with its own result, and the bars are closed once after
        // RunFleet has returned every outcome.
        if (bars) bars->Finish(index, outcome.ok ? "done" : "FAILED");
        return outcome;
      });
  if (bars) bars->Close();
  return run.Report(outcomes);
}

// Connects to each unit and resets it, waiting as --no-wait and --wait-timeout say. An empty
// prefix leaves reset failures' reasons unchanged.
int Reset(Invocation& run, const ResetOptions& options) {
  run.UseUnits(options.units);
  return run.RunOnUnits([&run, &options](size_t, const std::string& address, const CancelToken& cancel) {
    return run.OnConnectedUnit(address, cancel, [&](UnitClient& client, Outcome outcome) {
      return ResetAndWait(run, options.wait, client, address, cancel, std::move(outcome), "");
    });
  });
}

// Shared by upgrade and reset. Values outside 1 to 86400 seconds are rejected at parse time, and
// the help shows the default.
void AddWaitOptions(CLI::App& command, WaitOptions& wait) {
  command.add_flag("--no-wait", wait.noWait, "Do not wait for the unit to come back after the reset");
  command
      .add_option("--wait-timeout", wait.timeoutSeconds, "Seconds to wait for the unit to come back after the reset")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
}

void DefineUpgrade(CLI::App& upgrade, UpgradeOptions& o) {
  // expected(2, -1) demands at least one unit and the path, with no upper limit.
  upgrade.add_option("ARGS", o.args, "UNIT... PATH")->required()->expected(2, -1);
  upgrade.add_flag("--reset", o.reset, "Reset each unit whose upgrade succeeded");
  upgrade.add_flag("--check", o.check, "Only check the package and each unit's free storage; upload nothing")
      ->excludes("--reset");
  upgrade
      .add_flag("--compare", o.compare,
                "Only compare each file of the package with the unit's file of that name (size, then "
                "content where the unit lets it be read); upload nothing")
      ->excludes("--reset")
      ->excludes("--check");
  AddWaitOptions(upgrade, o.wait);
}

}  // namespace

// The options live in a shared_ptr so the lambda that binds them to the parser and the one that
// runs later work on the same object.
Command StatusCommand() {
  auto options = std::make_shared<StatusOptions>();
  return {"status", "The About box's status of each unit",
          [options](CLI::App& command) { AddUnitsArgument(command, options->units); },
          [] {
            // Every field status can print, followed by the subset printed when none are asked
            // for.
            return FieldSet{FieldsNamed({"unit", "address", "result", "version", "free_storage_bytes", "startup_time",
                                         "unmerged_files", "description", "memory.total_bytes", "memory.heap_bytes",
                                         "time_zone.index", "time_zone.name", "unmerged_files.elog",
                                         "unmerged_files.trend", "unmerged_files.event", "unmerged_files.waveform",
                                         "unmerged_files.tsevent", "unmerged_files.alarm"}),
                            {"unit", "result", "version", "free_storage_bytes", "startup_time", "unmerged_files"}};
          },
          [options](Invocation& run) { return Status(run, *options); }};
}

Command UpgradeCommand() {
  auto options = std::make_shared<UpgradeOptions>();
  return {"upgrade", "Upload a firmware file or package list, with the window's checks",
          [options](CLI::App& command) { DefineUpgrade(command, *options); },
          [options] {
            FieldSet set{FieldsNamed({"unit", "address", "result", "version", "files", "reset", "back.seconds",
                                      "back.version", "checked", "bytes", "old_files_kept"}),
                         {"unit", "result", "files", "reset"}};
            // Reads the parsed flag, so this must be called after parsing; with --check the
            // defaults show the check's figures instead of the files.
            if (options->check) set.defaults = {"unit", "result", "checked", "bytes"};
            return set;
          },
          [options](Invocation& run) { return Upgrade(run, *options); }};
}

Command ResetCommand() {
  auto options = std::make_shared<ResetOptions>();
  return {"reset", "Reset each unit and wait for it to come back",
          [options](CLI::App& command) {
            AddUnitsArgument(command, options->units);
            AddWaitOptions(command, options->wait);
          },
          [] {
            // The defaults include the wait's figures, which are absent when --no-wait is given.
            return FieldSet{
                FieldsNamed({"unit", "address", "result", "version", "reset", "back.seconds", "back.version"}),
                {"unit", "result", "reset", "back.seconds", "back.version"}};
          },
          [options](Invocation& run) { return Reset(run, *options); }};
}

}  // namespace corvane::cli
