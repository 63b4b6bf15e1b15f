// Any text typed as an address goes through the URL parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UrlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t service = 0;
  std::string server, object;
  uint16_t port = 0;
  if (corvane::ParseURL(text, &service, &server, &object, &port)) {
    // What it hands on must come from the text.
    if (server.empty() || server.size() > text.size()) __builtin_trap();
  }
  return 0;
}
