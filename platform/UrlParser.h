#pragma once
// Splits a URL into service type, server, object and port: scheme "://"
// host [":" port] [path]. A text without a scheme and "://" is not a URL.

#include <cstdint>
#include <string>

namespace corvane {

// Service types; the numbers are fixed because tests and callers compare them.
enum InetService : uint32_t {
  kInetServiceFtp = 1,
  kInetServiceGopher = 2,
  kInetServiceHttp = 3,
  kInetServiceUnknown = 0x1000,
  kInetServiceFile = 0x1001,
  kInetServiceMailto = 0x1002,
  kInetServiceNews = 0x1005,
  kInetServiceNntp = 0x1006,
  kInetServiceTelnet = 0x1008,
  kInetServiceHttps = 0x100B,
};

// True when text is a URL with a usable server part. On success the four
// outputs are set; the port is the scheme's default when none is given.
bool ParseURL(const std::string& text, uint32_t* serviceType, std::string* server, std::string* object, uint16_t* port);

}  // namespace corvane
