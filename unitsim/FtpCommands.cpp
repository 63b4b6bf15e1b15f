/*
 * Turns raw client bytes into FTP commands with no socket involved. FtpLineReader keeps only the
 * current line between fed pieces, and ParseFtpCommand splits off the verb. The PORT, EPRT and
 * path parsers check structured arguments before the server acts on them. Paths resolve to a list
 * of folder names, so a result never holds "." or "..".
 */
#include "unitsim/FtpCommands.h"

#include <arpa/inet.h>

#include <cctype>

namespace unitsim {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// At most three digits with no sign or spaces, so "256" is read and then refused, and "0255" fails
// on length.
bool ParseByte(const std::string& text, int* value) {
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  *value = v;
  return true;
}

// Five digits keep v at most 99999; 0 is refused.
bool ParsePortNumber(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// Empty fields are kept: "|1|a|" splits into "", "1", "a", "". EPRT relies on the empty first and
// last fields.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

}  // namespace

void FtpLineReader::Feed(const char* data, size_t length) {
  // Next has taken everything fed before, so the piece replaces it.
  pending_.assign(data, length);
  pos_ = 0;
}

FtpLineReader::Result FtpLineReader::Next(std::string* line) {
  while (pos_ < pending_.size()) {
    const char c = pending_[pos_++];
    if (c == '\n') {
      const bool tooLong = tooLong_;
      tooLong_ = false;
      line->swap(line_);
      line_.clear();
      if (tooLong) {
        line->clear();
        return Result::kTooLong;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Result::kLine;
    }
    // Once a line is too long, bytes are dropped up to its LF, so line_ never grows past
    // kMaxFtpLine.
    if (tooLong_) continue;
    if (line_.size() >= kMaxFtpLine) {
      tooLong_ = true;
      line_.clear();
      continue;
    }
    line_.push_back(c);
  }
  // Every fed byte has been looked at, so the next Feed can replace pending_.
  pending_.clear();
  pos_ = 0;
  return Result::kNeedMore;
}

// Without a space the whole line is the verb: "stor a b" gives "STOR" and "a b", while "noop"
// gives an empty argument.
FtpCommand ParseFtpCommand(const std::string& line) {
  const size_t space = line.find(' ');
  FtpCommand command;
  command.verb = Upper(line.substr(0, space));
  if (space != std::string::npos) command.argument = line.substr(space + 1);
  return command;
}

bool ParsePortArgument(const std::string& argument, uint32_t* host, uint16_t* port) {
  std::vector<std::string> f = Split(argument, ',');
  int v[6];
  bool ok = f.size() == 6;
  for (size_t i = 0; ok && i < 6; ++i) ok = ParseByte(f[i], &v[i]);
  // A port of 0,0 is refused; otherwise 4,1 gives 4*256+1 = 1025.
  if (!ok || (v[4] == 0 && v[5] == 0)) return false;
  *host = (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | uint32_t(v[3]);
  *port = static_cast<uint16_t>(v[4] * 256 + v[5]);
  return true;
}

EprtParse ParseEprtArgument(const std::string& argument, uint32_t* host, uint16_t* port) {
  if (argument.size() < 2) return EprtParse::kBad;
  const char d = argument[0];
  if (d < 33 || d > 126) return EprtParse::kBad;
  std::vector<std::string> f = Split(argument, d);
  // Five fields means exactly four delimiters, with nothing before the first or after the last.
  if (f.size() != 5 || !f[0].empty() || !f[4].empty()) return EprtParse::kBad;
  if (f[1] != "1") return EprtParse::kUnsupportedProtocol;
  in_addr a{};
  if (inet_pton(AF_INET, f[2].c_str(), &a) != 1 || !ParsePortNumber(f[3], port)) return EprtParse::kBad;
  *host = ntohl(a.s_addr);
  return EprtParse::kOk;
}

bool ResolveFtpPath(const std::vector<std::string>& cwd, const std::string& argument, std::vector<std::string>* out) {
  std::string path = argument;
  if (path.find('\0') != std::string::npos) return false;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::vector<std::string> parts;
  // "C:" alone names the root, but "C:foo" becomes "foo" and is resolved relative to cwd.
  if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
    path.erase(0, 2);
    if (path.empty()) path = "/";
  }
  if (path.empty() || path[0] != '/') parts = cwd;
  for (const std::string& part : Split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the root fails instead of stopping at it: with an empty cwd, "../x" returns
      // false.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  *out = parts;
  return true;
}

}  // namespace unitsim
