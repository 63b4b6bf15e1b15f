#pragma once
// Text helpers of the stores (registry file, INI profile): their names and
// keys compare without regard to case in the ASCII letters only, so a
// Latin-1 letter never matches another by accident, and blanks are spaces
// and tabs.

#include <string>

namespace corvane::ascii {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lowered(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Without the blanks at either end.
inline std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace corvane::ascii
