#pragma once
// Texts that must never be taken as an IPv4 address, shared by the tests of
// every front end that takes one: each of them was once read as some other
// address than the user meant (all ones, a short form filled with zeros,
// octal parts, one big number) or as a host name.

#include <vector>

namespace corvane::test {

inline const std::vector<const char*>& NotAddresses() {
  static const std::vector<const char*> texts = {
      "300.1.2.3",    "1.2.3.4.5",   "abc",          "ntp.example.org", "10.0.0.5:99",     "1.2.3",
      "10.0.0",       "127.0.0.010", "0300.0250.1.2", "3232235778",     "192.168.001.002", "0x7f.0.0.1",
      " 10.0.0.1",    "10.0.0.1 ",   "10.0.0.+1",    "10.0.0.-1",      "10..0.1",         "10.0.0.1.",
      "1.2.3.4/24",   "",            "256.0.0.1",    "1.2.3.0004",
  };
  return texts;
}

}  // namespace corvane::test
