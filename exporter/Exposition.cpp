/*
 * Builds Prometheus text exposition by appending to one string: Family writes the HELP and TYPE
 * lines, Sample writes one line per sample with its labels escaped by EscapeLabelValue and its
 * value spelt by FormatValue, and Gauge pairs the two. A family's lines must be written before its
 * samples.
 */
#include "exporter/Exposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvane::exporter {

namespace {

// The length of a valid UTF-8 sequence at text[i] (no overlongs, no
// surrogates), or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  // These four tests turn away what the lead-byte ranges still let through: 0xE0 and 0xF0 with too
  // small a second byte are overlong, 0xED with a high second byte encodes a surrogate, and 0xF4
  // with a high second byte goes past U+10FFFF.
  if (c == 0xE0 && at(i + 1) < 0xA0) return 0;
  if (c == 0xED && at(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && at(i + 1) < 0x90) return 0;
  if (c == 0xF4 && at(i + 1) >= 0x90) return 0;
  return n;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '"')
        out += "\\\"";
      else if (c == '\n')
        out += "\\n";
      else if (c < 0x20 || c == 0x7F)
        out += ' ';
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const size_t n = Utf8Length(value, i)) {
      out.append(value, i, n);
      i += n;
      continue;
    }
    // One Latin-1 byte; its C1 controls become blanks like the others.
    if (c < 0xA0) {
      out += ' ';
    } else {
      // A Latin-1 byte from 0xA0 up is re-encoded as two UTF-8 bytes: a lone 0xE9 with no
      // continuation bytes after it fails Utf8Length and becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    ++i;
  }
  return out;
}

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[40];
  // Below 2^53 every whole double is exact, so whole numbers print in full without an exponent:
  // 1e15 gives 1000000000000000, not 1e+15.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
    // The shortest text that reads back the same is easier on the eye.
    for (int precision = 6; precision < 17; ++precision) {
      char shorter[40];
      std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
      if (std::strtod(shorter, nullptr) == value) {
        return shorter;
      }
    }
  }
  return text;
}

void Exposition::Family(const std::string& name, const char* type, const std::string& help) {
  text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Exposition::Sample(const std::string& name, const Labels& labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
    }
    text_ += '}';
  }
  text_ += ' ' + FormatValue(value) + '\n';
}

void Exposition::Gauge(const std::string& name, const std::string& help, double value, const Labels& labels) {
  Family(name, "gauge", help);
  Sample(name, labels, value);
}

}  // namespace corvane::exporter
