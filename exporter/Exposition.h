#pragma once
// The Prometheus text exposition format (version 0.0.4), written by hand:
// no C++ client library is packaged in Debian, and the format is small.
// Label values may come from a unit (its description), so they are taken
// as hostile: any byte is turned into valid, escaped UTF-8.

#include <string>
#include <utility>
#include <vector>

namespace corvane::exporter {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

class Exposition {
 public:
  // One metric family: its HELP and TYPE lines. Samples follow.
  void Family(const std::string& name, const char* type, const std::string& help);
  void Sample(const std::string& name, const Labels& labels, double value);
  void Sample(const std::string& name, double value) { Sample(name, {}, value); }
  // A gauge with one sample, the common case.
  void Gauge(const std::string& name, const std::string& help, double value, const Labels& labels = {});

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A label value as the format wants it: bytes that are no valid UTF-8 are
// taken as Latin-1 (the unit's texts are single-byte), control characters
// other than a line break become blanks, and \ " and line breaks are escaped.
std::string EscapeLabelValue(const std::string& value);
// A number as Prometheus reads it: whole numbers exactly, NaN and +Inf spelt out.
std::string FormatValue(double value);

}  // namespace corvane::exporter
