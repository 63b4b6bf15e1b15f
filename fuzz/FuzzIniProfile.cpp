// The profile is a text a person may edit: loading any bytes must end in a
// profile or in the file kept aside, and a write must keep every value that
// was there and read back itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzFiles.h"
#include "platform/IniProfile.h"

namespace {

const std::string& Folder() {
  static const std::string folder = corvane::fuzz::MakeFolder("ini");
  return folder;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The leading decimal number, 0 when there is none or it does not fit.
int LeadingInt(const std::string& text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == first) return 0;
  std::string digits = text.substr(first, i - first);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 10) return 0;
  const long long value = (negative ? -1 : 1) * std::stoll(digits);
  return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int>(value);
}

// Section and key names to ask for, picked from the raw lines (the profile
// offers no listing). Names in another encoding simply are not found.
std::vector<std::pair<std::string, std::string>> Probes(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> probes;
  std::string section;
  size_t start = 0;
  while (start < text.size() && probes.size() < 32) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
    } else if (line.find('=') != std::string::npos) {
      probes.emplace_back(section, Trim(line.substr(0, line.find('='))));
    }
  }
  return probes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/CorvaneTools.ini";
  if (!corvane::fuzz::WriteWhole(path, data, size)) return 0;

  const std::string text(reinterpret_cast<const char*>(data), size);
  // A read-only look leaves the file exactly as it was, damaged or not.
  corvane::IniProfile look(path);
  look.LoadReadOnly();
  if (!look.KeptAsidePath().empty() || !corvane::fuzz::HoldsExactly(path, text)) __builtin_trap();

  corvane::IniProfile profile(path);
  profile.Load();
  if (!profile.KeptAsidePath().empty()) {
    std::remove(profile.KeptAsidePath().c_str());
    std::remove(path.c_str());
    return 0;
  }
  const auto probes = Probes(text);
  std::vector<std::string> before;
  for (const auto& p : probes) {
    before.push_back(profile.GetString(p.first, p.second));
    if (look.GetString(p.first, p.second) != before.back()) __builtin_trap();  // a sound file reads the same
    if (profile.GetInt(p.first, p.second) != LeadingInt(before.back())) __builtin_trap();
  }

  // A write goes through, keeps the rest, and the file it leaves loads clean.
  if (!profile.WriteString("Fuzz", "Probe", " a value ")) __builtin_trap();
  if (!profile.KeptAsidePath().empty()) __builtin_trap();
  corvane::IniProfile again(path);
  again.Load();
  if (!again.KeptAsidePath().empty()) __builtin_trap();
  if (again.GetString("Fuzz", "Probe") != " a value " || profile.GetString("Fuzz", "Probe") != " a value ")
    __builtin_trap();
  for (size_t i = 0; i < probes.size(); ++i) {
    const auto& p = probes[i];
    if (Lower(p.first) == "fuzz" && Lower(p.second) == "probe") continue;
    if (again.GetString(p.first, p.second) != before[i]) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
