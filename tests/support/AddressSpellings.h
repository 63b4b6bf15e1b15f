#pragma once
// Texts that must never be taken as an IPv4 address, shared by the tests of
// every front end that takes one: each of them was once read as some other
// address than the user meant (all ones, a short form filled with zeros,
// octal parts, one big number) or as a host name.

#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::test {

inline const std::vector<const char*>& NotAddresses() {
  static const std::vector<const char*> texts = {
      "300.1.2.3",   "1.2.3.4.5",     "abc",        "ntp.example.org", "10.0.0.5:99", "1.2.3",     "10.0.0",
      "127.0.0.010", "0300.0250.1.2", "3232235778", "192.168.001.002", "0x7f.0.0.1",  " 10.0.0.1", "10.0.0.1 ",
      "10.0.0.+1",   "10.0.0.-1",     "10..0.1",    "10.0.0.1.",       "1.2.3.4/24",  "",          "256.0.0.1",
      "1.2.3.0004",
  };
  return texts;
}

// Other spellings of a dotted address that the system's readers (inet_aton,
// libcurl) take for that same address: octal and hex parts, one 32-bit
// number, the three-part short form. A tool that took one of them would
// reach the unit at `dotted` although the user typed something else.
inline std::vector<std::string> AliasesOf(const std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return {};
  const uint32_t v = ntohl(a.s_addr);
  const unsigned p0 = v >> 24, p1 = (v >> 16) & 255, p2 = (v >> 8) & 255, p3 = v & 255;
  char text[64];
  std::vector<std::string> aliases;
  std::snprintf(text, sizeof text, "0%o.%u.%u.%u", p0, p1, p2, p3);
  aliases.push_back(text);
  std::snprintf(text, sizeof text, "0x%x.%u.%u.%u", p0, p1, p2, p3);
  aliases.push_back(text);
  std::snprintf(text, sizeof text, "%u.%u.%u.0%o", p0, p1, p2, p3);
  aliases.push_back(text);
  std::snprintf(text, sizeof text, "%u", v);
  aliases.push_back(text);
  std::snprintf(text, sizeof text, "%u.%u.%u", p0, p1, (p2 << 8) | p3);
  aliases.push_back(text);
  return aliases;
}

}  // namespace corvane::test
