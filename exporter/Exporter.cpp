/*
 * Serves the exporter's HTTP requests: /probe asks one allowed unit for its status and settings
 * and answers in the Prometheus text format, /metrics reports the exporter's own counters. A probe
 * first passes ParseTargetAddress, the allow list and the scraper's time limit, then waits in
 * Enter for a slot under both the overall and the per-unit limit, runs Probe and frees the slot in
 * Leave. Probe drives UnitClient with a CancelToken that a DeadlineWatch cancels at the deadline,
 * so one deadline bounds both the wait and the unit's work. Counters live under statsMutex_, the
 * slot counts under gateMutex_, and OwnMetrics reads both.
 */
#include "exporter/Exporter.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "exporter/Exposition.h"
#include "exporter/TargetAddress.h"
#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "settings/UnitClock.h"
#include "unit/UnitClient.h"

namespace corvane::exporter {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Upper bounds of the probe-duration histogram; durationBuckets_ has one more slot for probes
// longer than the last bound.
const double kDurationBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
// Each reason gets a counter at construction, so every series is exported at zero before its first
// failure.
const char* const kFailureReasons[] = {"connect", "no_answer", "newer_unit", "logon",
                                       "status",  "settings",  "timeout",    "busy"};
// Log labels for UnitStatus::unmergedCounts, matched by position.
const char* const kLogNames[] = {"elog", "trend", "event", "waveform", "tsevent", "alarm"};

double UnixNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Cancels the token when the deadline passes, unless the probe ended first;
// the unit's sockets then return at once instead of waiting out their limits.
class DeadlineWatch {
 public:
  DeadlineWatch(CancelToken& token, SteadyClock::time_point deadline)
      : thread_([this, &token, deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          // wait_until with a predicate returns false only when the deadline passes with done_
          // still false; a destructor that runs first wakes the thread with done_ true and the
          // token stays uncancelled.
          if (!ended_.wait_until(lock, deadline, [this] { return done_; })) token.Cancel();
        }) {}
  ~DeadlineWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    // Joined here, so the thread has finished before Probe goes on and cannot cancel a token that
    // has left scope.
    thread_.join();
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the members above
};

std::string VersionText(uint16_t version) {
  char text[16];
  // The high byte in decimal, the low byte as two hex digits: 0x0312 gives '3.12', 0x011A gives
  // '1.1a'.
  std::snprintf(text, sizeof text, "%u.%02x", static_cast<unsigned>(version >> 8),
                static_cast<unsigned>(version & 0xFF));
  return text;
}

// Maps a failed connection to one of kFailureReasons and fills the detail printed to standard
// error; any error not listed counts as 'connect'.
std::string ConnectFailure(const ConnectResult& result, std::string* detail) {
  switch (result.error) {
    case ConnectError::LinkFailed: *detail = "the control channel did not open"; return "connect";
    case ConnectError::ProbeFailed: *detail = "the unit did not answer the version probe"; return "no_answer";
    case ConnectError::NewerUnit:
      *detail = "the unit is newer than this exporter (version " + VersionText(result.version) + ")";
      return "newer_unit";
    case ConnectError::FtpFailed: *detail = "the log-on failed: " + result.detail; return "logon";
    case ConnectError::Cancelled: *detail = "the time limit passed while connecting"; return "timeout";
    default: *detail = "the unit cannot be reached"; return "connect";
  }
}

// The built-in zones' display names, sorted and cut to kMaxTimeZones, so the position the unit
// keeps picks a name from the same ordered list.
std::vector<std::string> BuiltInZoneList() {
  std::vector<std::string> zones;
  for (const TimeZoneEntry& zone : BuiltInTimeZones()) zones.push_back(zone.displayName);
  SortTimeZoneNames(&zones);
  if (zones.size() > kMaxTimeZones) zones.resize(kMaxTimeZones);
  return zones;
}

// ASCII case-insensitive match, as HTTP header names have no fixed case:
// 'x-prometheus-scrape-timeout-seconds' matches.
bool SameName(const std::string& a, const char* b) {
  const size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HttpReply Plain(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body) + "\n";
  return reply;
}

// The scraper's time limit, less the offset that lets the answer reach it in
// time; the configured default when it sends none. False when it sends
// something that is no positive number of seconds.
bool ProbeTimeLimit(const HttpRequest& request, const ProbeLimits& limits, double* seconds) {
  *seconds = limits.defaultTimeoutSeconds;
  const std::string* given = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (!SameName(name, "X-Prometheus-Scrape-Timeout-Seconds")) continue;
    if (given != nullptr) return false;  // two different limits: which one?
    given = &value;
  }
  if (given == nullptr) return true;
  // Only digits and dots pass, so signs, exponents, 'inf' and 'nan' never reach strtod; '1.2.3'
  // then fails on the leftover '.3'.
  if (given->empty() || given->size() > 32 || given->find_first_not_of("0123456789.") != std::string::npos)
    return false;
  char* end = nullptr;
  const double limit = std::strtod(given->c_str(), &end);
  if (*end != '\0' || !std::isfinite(limit) || limit <= 0) return false;
  double probe = limit - limits.timeoutOffsetSeconds;
  // A short limit would leave nothing after the offset: keep half of it.
  if (probe < limit / 2) probe = limit / 2;
  *seconds = std::min(probe, limits.maxTimeoutSeconds);
  return true;
}

}  // namespace

Exporter::Exporter(ExporterConfig config, InternetSession& internet)
    : config_(std::move(config)),
      internet_(internet),
      zones_(config_.timeZones.empty() ? BuiltInZoneList() : config_.timeZones),
      startTime_(UnixNow()),
      durationBuckets_(std::size(kDurationBuckets) + 1, 0) {
  for (const char* reason : kFailureReasons) failures_[reason] = 0;
}

Exporter::~Exporter() = default;

HttpReply Exporter::Handle(const HttpRequest& request) {
  // Every path but /probe and /metrics, '/' included, is counted as 'other', so the request
  // counter's handler label takes only three values whatever paths arrive.
  const std::string handler = request.path == "/probe" || request.path == "/metrics" ? request.path : "other";
  HttpReply reply;
  if (request.method != "GET" && request.method != "HEAD") {
    reply = Plain(405, "Only GET and HEAD are served here.");
    reply.headers.push_back({"Allow", "GET, HEAD"});
  } else if (request.path == "/probe") {
    reply = HandleProbe(request);
  } else if (request.path == "/metrics") {
    reply.contentType = kExpositionContentType;
    reply.body = OwnMetrics();
  } else if (request.path == "/") {
    reply.contentType = "text/html; charset=utf-8";
    reply.body =
        "<!DOCTYPE html>\n<html><head><title>Corvane exporter</title></head><body>\n"
        "<h1>Corvane exporter</h1>\n"
        "<p>Asks Corvane units for their status, storage, clock and time synchronisation, for Prometheus.</p>\n"
        "<ul>\n<li><a href=\"/metrics\">/metrics</a>: the exporter's own metrics</li>\n"
        "<li>/probe?target=<i>unit address</i>: one unit's metrics (only addresses the configuration allows)</li>\n"
        "</ul>\n</body></html>\n";
  } else {
    reply = Plain(404, "Not found. This exporter serves /, /metrics and /probe?target=ADDRESS.");
  }
  // Every reply, errors included, is counted once under its handler and status.
  CountReply(handler, reply.status);
  return reply;
}

HttpReply Exporter::HandleProbe(const HttpRequest& request) {
  const std::string* target = nullptr;
  for (const auto& [name, value] : request.query) {
    if (name != "target") continue;
    // A repeated 'target' is refused rather than one of its values picked.
    if (target != nullptr) return Plain(400, "Give 'target' once: one probe asks one unit.");
    target = &value;
  }
  if (target == nullptr || target->empty())
    return Plain(400, "The 'target' parameter is missing: /probe?target=ADDRESS");
  const std::optional<uint32_t> address = ParseTargetAddress(*target);
  // The text is not repeated back: it may be anything at all.
  if (!address) return Plain(400, "The target is no dotted IPv4 address (a.b.c.d).");
  if (!config_.Allowed(*address))
    return Plain(403, "The configuration does not allow probing " + AddressText(*address) + ".");
  double seconds = 0;
  if (!ProbeTimeLimit(request, config_.limits, &seconds))
    return Plain(400, "X-Prometheus-Scrape-Timeout-Seconds must be one positive number of seconds.");

  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  // The wait for a slot ends at the probe's own deadline, so time spent queueing is time Probe no
  // longer has.
  if (!Enter(*address, deadline)) {
    ProbeReport busy;
    busy.failure = "busy";
    // A refused probe counts only as a 'busy' failure: no probe run and no duration.
    Record(busy);
    HttpReply reply =
        Plain(503, "Too many probes at once (of " + AddressText(*address) + " or of all units); try later.");
    reply.headers.push_back({"Retry-After", "1"});
    return reply;
  }
  ProbeReport report = Probe(*address, deadline);
  // The slot is freed before the counters are updated, so a waiting probe can start at once.
  Leave(*address);
  Record(report);
  if (!report.up)
    std::fprintf(stderr, "probe of %s failed: %s\n", AddressText(*address).c_str(), report.detail.c_str());
  HttpReply reply;
  reply.contentType = kExpositionContentType;
  reply.body = std::move(report.body);
  return reply;
}

bool Exporter::Enter(uint32_t address, SteadyClock::time_point deadline) {
  std::unique_lock<std::mutex> lock(gateMutex_);
  // Both limits need room: with probesPerTarget 1, a second probe of the same unit waits even
  // while overall slots are free.
  const bool free = gateFreed_.wait_until(lock, deadline, [&] {
    const auto it = runningPerTarget_.find(address);
    return running_ < config_.limits.concurrentProbes &&
           (it == runningPerTarget_.end() || it->second < config_.limits.probesPerTarget);
  });
  if (!free) return false;
  ++running_;
  ++runningPerTarget_[address];
  return true;
}

void Exporter::Leave(uint32_t address) {
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    --running_;
    // Erased at zero, so the map holds only units with probes running.
    if (--runningPerTarget_[address] == 0) runningPerTarget_.erase(address);
  }
  // A freed slot may suit only a waiter for this address, so all waiters are woken to test their
  // own condition.
  gateFreed_.notify_all();
}

ProbeReport Exporter::Probe(uint32_t address, SteadyClock::time_point deadline) {
  const SteadyClock::time_point start = SteadyClock::now();
  ProbeReport report;
  CancelToken cancel;
  Exposition out;
  std::string zoneName;
  std::optional<double> startTime, clockOffset;
  StatusResult status;
  ReadSettingsResult settings;
  uint16_t version = 0;
  {
    // Lives for this block only: the watch is ended and joined after Disconnect and before the
    // metrics are written.
    DeadlineWatch watch(cancel, deadline);
    const CredentialRule* rule = config_.CredentialsFor(address);
    const LogOn logOn =
        MakeLogOn(AddressText(address), rule ? rule->user : std::string(), rule ? rule->password : std::string());
    UnitClient client(internet_);
    const ConnectResult connected = client.Connect(logOn, &cancel);
    if (!connected.ok()) {
      report.failure = ConnectFailure(connected, &report.detail);
    } else {
      version = connected.version;
      status = client.QueryStatus(&cancel);
      if (!status.ok()) {
        // A cancelled operation means the deadline passed, so it counts as 'timeout' rather than
        // as a failed query.
        report.failure = status.error == OperationError::Cancelled ? "timeout" : "status";
        report.detail = "the status queries got no whole answer";
      } else {
        settings = client.ReadSettings(&cancel);
        // The clock was the last answer: now is when the unit read it, give
        // or take one round trip.
        const double exporterNow = UnixNow();
        if (!settings.ok()) {
          report.failure = settings.error == OperationError::Cancelled ? "timeout" : "settings";
          report.detail = "the settings queries got no whole answer";
        } else {
          report.up = true;
          const int index = settings.settings.timeZoneIndex;
          // An index outside zones_ leaves zoneName empty, and the zone label with it.
          if (index >= 0 && static_cast<size_t>(index) < zones_.size()) zoneName = zones_[static_cast<size_t>(index)];
          if (const auto unitNow = UnitTimeToUtcMilliseconds(settings.settings.clock, zoneName))
            clockOffset = static_cast<double>(*unitNow) / 1000.0 - exporterNow;
          if (const auto started = UnitTimeToUtcMilliseconds(status.status.startupRecord, zoneName))
            startTime = static_cast<double>(*started) / 1000.0;
        }
      }
    }
    client.Disconnect();
  }
  // Prefixed after the block, whichever step ran out of time.
  if (report.failure == "timeout") report.detail = "the time limit passed: " + report.detail;
  report.durationSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();

  out.Gauge("corvane_up", "Whether the unit answered every query of the probe (1) or not (0).", report.up ? 1 : 0);
  out.Gauge("corvane_probe_duration_seconds", "How long the probe of the unit took, log-on included.",
            report.durationSeconds);
  if (report.up) {
    const UnitStatus& s = status.status;
    out.Gauge("corvane_info", "The unit's firmware version and its own description; always 1.", 1,
              {{"version", VersionText(version)}, {"description", s.description}});
    out.Gauge("corvane_free_storage_bytes", "Free storage space on the unit.", s.freeStorageBytes);
    out.Gauge("corvane_memory_total_bytes", "The unit's available memory in total.", s.memoryTotalBytes);
    out.Gauge("corvane_memory_heap_bytes", "The unit's available heap memory.", s.memoryHeapBytes);
    out.Family("corvane_unmerged_files", "gauge", "Log files the unit has not merged yet, by log type.");
    for (size_t i = 0; i < s.unmergedCounts.size(); ++i)
      out.Sample("corvane_unmerged_files", {{"log", kLogNames[i]}}, s.unmergedCounts[i]);
    // Without a known zone the unit's wall times stand for no instant: the
    // two series are left out rather than guessed.
    if (startTime)
      out.Gauge("corvane_start_time_seconds", "When the unit started, in seconds since the Unix epoch.", *startTime);
    if (clockOffset)
      out.Gauge("corvane_clock_offset_seconds",
                "The unit's clock minus the exporter's, with the unit's time zone taken at its standard offset.",
                *clockOffset);
    out.Gauge("corvane_time_zone_info",
              "The unit's time zone: its position in the time-zone list and its name; always 1.", 1,
              {{"index", std::to_string(settings.settings.timeZoneIndex)}, {"name", zoneName}});
    out.Gauge("corvane_sntp_enabled", "Whether the unit synchronises its clock over SNTP (1) or not (0).",
              settings.settings.sntp.enabled ? 1 : 0);
    out.Gauge("corvane_sntp_last_sync_ok", "Whether the unit's last SNTP synchronisation succeeded (1) or not (0).",
              settings.settings.sntp.lastSyncGood ? 1 : 0);
  }
  report.body = out.Text();
  return report;
}

void Exporter::Record(const ProbeReport& report) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  // Busy refusals stop here, so probes_ and the histogram count only probes that ran.
  if (report.failure == "busy") {
    ++failures_["busy"];
    return;
  }
  ++probes_;
  // A failed report without a reason is counted as 'connect'.
  if (!report.up) ++failures_[report.failure.empty() ? "connect" : report.failure];
  size_t bucket = 0;
  while (bucket < std::size(kDurationBuckets) && report.durationSeconds > kDurationBuckets[bucket]) ++bucket;
  ++durationBuckets_[bucket];
  durationSum_ += report.durationSeconds;
}

void Exporter::CountReply(const std::string& handler, int status) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  ++replies_[{handler, status}];
}

std::string Exporter::OwnMetrics() {
  Exposition out;
  size_t inFlight = 0;
  {
    // The two mutexes are taken one after the other, never together, so no order between them has
    // to be kept.
    std::lock_guard<std::mutex> lock(gateMutex_);
    inFlight = running_;
  }
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    out.Gauge("corvane_exporter_build_info", "The exporter's version; always 1.", 1, {{"version", kExporterVersion}});
    out.Family("corvane_exporter_probes_total", "counter", "Probes of units run, whatever their outcome.");
    out.Sample("corvane_exporter_probes_total", static_cast<double>(probes_));
    out.Family("corvane_exporter_probe_failures_total", "counter",
               "Probes that did not get every answer, by reason (busy: refused for too many probes at once).");
    for (const auto& [reason, count] : failures_)
      out.Sample("corvane_exporter_probe_failures_total", {{"reason", reason}}, static_cast<double>(count));
    out.Family("corvane_exporter_probe_duration_seconds", "histogram", "How long probes of units took.");
    uint64_t cumulative = 0;
    // Prometheus buckets are cumulative: each 'le' sample counts every probe at or below its
    // bound, so the slots are summed as they are written.
    for (size_t i = 0; i < std::size(kDurationBuckets); ++i) {
      cumulative += durationBuckets_[i];
      out.Sample("corvane_exporter_probe_duration_seconds_bucket", {{"le", FormatValue(kDurationBuckets[i])}},
                 static_cast<double>(cumulative));
    }
    cumulative += durationBuckets_.back();
    out.Sample("corvane_exporter_probe_duration_seconds_bucket", {{"le", "+Inf"}}, static_cast<double>(cumulative));
    out.Sample("corvane_exporter_probe_duration_seconds_sum", durationSum_);
    // The final sum equals probes_, as Record puts each probe it counts into exactly one slot.
    out.Sample("corvane_exporter_probe_duration_seconds_count", static_cast<double>(cumulative));
    out.Family("corvane_exporter_http_requests_total", "counter",
               "HTTP requests answered, by handler and status code.");
    for (const auto& [key, count] : replies_)
      out.Sample("corvane_exporter_http_requests_total", {{"handler", key.first}, {"code", std::to_string(key.second)}},
                 static_cast<double>(count));
  }
  out.Gauge("corvane_exporter_probes_in_flight", "Probes running now.", static_cast<double>(inFlight));

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", cpu);
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  // The second field of /proc/self/statm is the resident size in pages; if it cannot be read the
  // gauge is left out.
  if (statm >> pages >> resident)
    out.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
              static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)));
  out.Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", startTime_);
  return out.Text();
}

}  // namespace corvane::exporter
