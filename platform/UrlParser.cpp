#include "platform/UrlParser.h"

#include <cstddef>

namespace corvane {

namespace {

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

struct SchemeInfo {
  const char* name;
  uint32_t service;
  uint16_t defaultPort;
};

// The well-known port of each scheme we recognise; a scheme without one gets 0.
constexpr SchemeInfo kSchemes[] = {
    {"ftp", kInetServiceFtp, 21},       {"http", kInetServiceHttp, 80},  {"https", kInetServiceHttps, 443},
    {"gopher", kInetServiceGopher, 70}, {"file", kInetServiceFile, 0},   {"mailto", kInetServiceMailto, 0},
    {"news", kInetServiceNews, 119},    {"nntp", kInetServiceNntp, 119}, {"telnet", kInetServiceTelnet, 23},
};

bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_'; }

// Inside the brackets of an IPv6 literal: hex digits, colons, dots (an embedded
// IPv4 tail) and at least one colon.
bool IsIpv6Literal(const std::string& inner) {
  if (inner.empty()) return false;
  bool colon = false;
  for (char c : inner) {
    if (c == ':') {
      colon = true;
    } else if (!IsHexDigit(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // At most five digits, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseURL(const std::string& text, uint32_t* serviceType, std::string* server, std::string* object,
              uint16_t* port) {
  // Blanks and control characters never belong in a URL; refusing them here
  // also keeps them out of every part below.
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }

  // scheme "://"
  if (text.empty() || !IsAlpha(text[0])) return false;
  size_t pos = 1;
  while (pos < text.size() &&
         (IsAlpha(text[pos]) || IsDigit(text[pos]) || text[pos] == '+' || text[pos] == '.' || text[pos] == '-')) {
    ++pos;
  }
  if (text.compare(pos, 3, "://") != 0) return false;
  const std::string scheme = LowerAscii(text.substr(0, pos));
  pos += 3;

  uint32_t service = kInetServiceUnknown;
  uint16_t portNumber = 0;
  for (const SchemeInfo& info : kSchemes) {
    if (scheme == info.name) {
      service = info.service;
      portNumber = info.defaultPort;
      break;
    }
  }

  // The authority runs to the first '/'; the object is the rest.
  const size_t slash = text.find('/', pos);
  std::string authority = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
  const std::string path = slash == std::string::npos ? std::string("/") : text.substr(slash);

  // Optional "user[:password]@": the last '@' ends it, as a password may hold one.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  std::string host;
  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    if (!IsIpv6Literal(authority.substr(1, close - 1))) return false;
    // Kept with its brackets so that it can be put back into a URL as it stands.
    host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsHostChar(c)) return false;
    }
  }
  if (hasPort && !ParsePort(portText, &portNumber)) return false;

  if (serviceType) *serviceType = service;
  if (server) *server = host;
  if (object) *object = path;
  if (port) *port = portNumber;
  return true;
}

}  // namespace corvane
