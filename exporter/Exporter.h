#pragma once
// The exporter's requests, without the HTTP server around them: /probe asks
// one unit for its status, SNTP settings and clock and gives them as
// Prometheus metrics; /metrics gives the exporter's own; / a short page.
// Every request is taken as hostile: a clear 4xx for anything malformed or
// not allowed, and every probe bounded in time and in number.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exporter/Config.h"
#include "platform/FtpConnection.h"

namespace corvane::exporter {

inline constexpr const char* kExporterVersion = "1.0.0";

struct HttpRequest {
  std::string method;                                      // "GET", "HEAD"...
  std::string path;                                        // without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order, repeats kept
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What one probe found; the metrics are made from it.
struct ProbeReport {
  bool up = false;
  std::string failure;  // why not, a short word for the failure counter ("connect", "logon"...)
  std::string detail;   // and in words, for the log
  double durationSeconds = 0;
  std::string body;  // the exposition text
};

class Exporter {
 public:
  // zones: the time-zone list to read the units' zone positions against.
  Exporter(ExporterConfig config, InternetSession& internet);
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  HttpReply Handle(const HttpRequest& request);

  // One probe of an allowed address with this time limit (the gate and the
  // log-on lookup included).
  ProbeReport Probe(uint32_t address, std::chrono::steady_clock::time_point deadline);

  // The exporter's own metrics.
  std::string OwnMetrics();
  // Counts a reply the HTTP side made without Handle (a NUL in the query, say).
  void CountReply(const std::string& handler, int status);

  const ExporterConfig& Config() const { return config_; }

 private:
  HttpReply HandleProbe(const HttpRequest& request);
  // Waits for a free place among all probes and this target's, up to the deadline.
  bool Enter(uint32_t address, std::chrono::steady_clock::time_point deadline);
  void Leave(uint32_t address);
  void Record(const ProbeReport& report);

  const ExporterConfig config_;
  InternetSession& internet_;
  std::vector<std::string> zones_;
  const double startTime_;

  std::mutex gateMutex_;
  std::condition_variable gateFreed_;
  size_t running_ = 0;
  std::map<uint32_t, size_t> runningPerTarget_;

  std::mutex statsMutex_;
  uint64_t probes_ = 0;
  std::map<std::string, uint64_t> failures_;
  std::vector<uint64_t> durationBuckets_;  // counts per bucket (not cumulative)
  double durationSum_ = 0;
  std::map<std::pair<std::string, int>, uint64_t> replies_;
};

}  // namespace corvane::exporter
