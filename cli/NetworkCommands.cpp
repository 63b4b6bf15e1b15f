// corvanectl's network family: discover (which addresses of a range
// answer the version probe) and private-network (this PC on the units'
// private network, with the window's steps and profile keys).

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Input.h"
#include "cli/Output.h"
#include "hostnet/PrivateNetwork.h"
#include "platform/IniProfile.h"
#include "platform/NetworkManager.h"
#include "unit/Discovery.h"
#include "unit/UnitClient.h"

namespace corvane::cli {

namespace {

// discover: the ranges, and the bounds of the scan.
struct DiscoverOptions {
  std::vector<std::string> ranges;
  int maxInFlight = 256;
  double rate = 0;  // connects a second at most; 0: no cap
  bool jsonLines = false;
};

// private-network: on, off or status, and for on the device and the unit.
struct PrivateNetworkOptions {
  std::string action;
  std::optional<std::string> device;
  std::optional<std::string> unit;
};

int Discover(Invocation& run, const DiscoverOptions& o) {
  std::vector<uint32_t> addresses;
  std::string error;
  if (!ParseAddressRanges(o.ranges, &addresses, &error)) throw UsageError{error};
  DiscoveryOptions scan;
  scan.maxInFlight = static_cast<size_t>(o.maxInFlight);
  scan.rate = o.rate;
  scan.transport = &run.Transport();
  auto unitJson = [](const DiscoveredUnit& unit) {
    return Json{{"unit", unit.address}, {"ok", true}, {"version", VersionText(unit.version)}, {"newer", unit.newer}};
  };
  // Progress on a terminal only, on one line it rewrites, at most ten times a second.
  const bool showProgress = run.Context().errIsTerminal && !run.Trace();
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
    run.Err() << line << std::flush;
  };
  const std::vector<DiscoveredUnit> found =
      DiscoverUnits(addresses, scan, run.Context().interrupt, progress, [&](const DiscoveredUnit& unit) {
        ++foundSoFar;
        if (o.jsonLines) run.Out() << unitJson(unit).dump() << std::endl;
      });
  if (showProgress) run.Err() << "\n";
  if (o.jsonLines) return kExitOk;
  std::vector<Json> all;
  for (const DiscoveredUnit& unit : found) all.push_back(unitJson(unit));
  run.WriteAll(all);
  return kExitOk;
}

// The same steps and profile keys as the window's check box, so either can
// undo what the other did.
int PrivateNetwork(Invocation& run, const PrivateNetworkOptions& o) {
  if (o.unit && !o.unit->empty() && !ParseUnitAddress(*o.unit).ok())
    throw UsageError{"--unit '" + *o.unit + "' is no dotted IPv4 address"};
  NetworkManagerAddresses addresses;
  IniProfile profile(ApplicationProfilePath());
  // A look changes nothing: a damaged profile is moved aside only by a
  // command that goes on to write it.
  if (o.action == "status") {
    profile.LoadReadOnly();
  } else {
    profile.Load();
  }
  Json doc;
  bool ok = true;
  std::string message;
  // A sentence for people; columns only when asked for.
  const bool plainText = run.Format() == OutputFormat::kTable && !run.FieldsGiven();
  if (o.action == "status") {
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
      run.Out() << (status.active ? "on" : "off");
      // The device stays remembered after "off"; it says something only while on.
      if (status.active && !status.record.device.empty()) run.Out() << ", device " << Printable(status.record.device);
      if (unknown)
        run.Out() << ", "
                  << (status.record.address.empty() ? std::string("state") : status.record.address + " in place:")
                  << " unknown (NetworkManager could not be asked)";
      else if (!status.record.address.empty())
        run.Out() << ", " << status.record.address << (status.inPlace ? " in place" : " not in place now");
      run.Out() << "\n";
    }
  } else {
    PrivateNetworkStep step;
    if (!addresses.Answers()) {
      step.message = "NetworkManager does not answer on the system bus: nothing was changed.";
    } else {
      step = o.action == "on" ? PrivateNetworkOn(addresses, profile, o.device.value_or(""), o.unit.value_or(""))
                              : PrivateNetworkOff(addresses, profile);
    }
    ok = step.ok;
    message = step.message;
    doc = {{"device", step.device}, {"changed", step.changed}};
    if (plainText && ok) {
      run.Out() << (step.changed ? (o.action == "on" ? "added " : "removed ") + PrivateAddressText()
                                 : std::string("nothing to change"))
                << (step.device.empty() ? "" : " (" + Printable(step.device) + ")") << "\n";
    }
  }
  doc["ok"] = ok;
  if (!ok) {
    doc["reason"] = "private-network";
    doc["message"] = message;
    run.Err() << kProgram << ": " << Printable(message) << "\n";
  }
  // An array as every command gives, of the one PC this is about.
  if (!plainText) run.WriteAll({doc});
  return ok ? kExitOk : kExitUnitFailed;
}

}  // namespace

Command DiscoverCommand() {
  auto options = std::make_shared<DiscoverOptions>();
  return {"discover",
          "Which addresses answer the version probe on port 6164. -j and --timeout do not apply: they bound units "
          "worked on, while a scan waits a short, adapting time for each connect (one retry) and 2 s for a unit's "
          "reply; --max-in-flight and --rate bound it instead",
          [options](CLI::App& command) {
            command
                .add_option("RANGE", options->ranges,
                            "A.B.C.D/N (N >= 16) or A.B.C.D-A.B.C.E; several, or a comma-separated list (at most "
                            "65536 addresses in all)")
                ->required();
            command.add_option("--max-in-flight", options->maxInFlight, "Connects open at once (default 256)")
                ->check(CLI::Range(1, 4096));
            command.add_option("--rate", options->rate, "Connects started per second at most (default: no cap)")
                ->check(CLI::Range(1.0, 1000000.0));
            command.add_flag("--jsonl", options->jsonLines,
                             "One JSON object per unit on its own line, as each answers");
          },
          [] {
            return FieldSet{FieldsNamed({"unit", "version", "newer"}), {"unit", "version", "newer"}};
          },
          [options](Invocation& run) { return Discover(run, *options); }};
}

Command PrivateNetworkCommand() {
  auto options = std::make_shared<PrivateNetworkOptions>();
  return {"private-network",
          "Put this PC on the units' private network (192.168.1.2/24) live, take it off, or say its state",
          [options](CLI::App& command) {
            command.add_option("ACTION", options->action, "on, off or status")
                ->required()
                ->check(CLI::IsMember({"on", "off", "status"}));
            AddOptional(command, "--device", options->device,
                        "The device to use (default: the one with the default route)");
            AddOptional(command, "--unit", options->unit,
                        "The unit's address, refused when it is this PC's private address");
          },
          [] {
            return FieldSet{
                FieldsNamed({"result", "active", "device", "address", "in_place", "changed", "check_error"}),
                {"result", "active", "device", "address", "in_place", "changed"}};
          },
          [options](Invocation& run) { return PrivateNetwork(run, *options); }};
}

}  // namespace corvane::cli
