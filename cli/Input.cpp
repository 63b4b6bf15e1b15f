#include "cli/Input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/HostResolver.h"
#include "platform/Ipv4Address.h"
#include "platform/RegularFile.h"

namespace corvane::cli {

namespace {

std::string ErrorText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

}  // namespace

// A small file the user names: a regular file of at most `limit` bytes,
// read through the descriptor that was checked (a name swapped for a FIFO
// meanwhile cannot stall the program) and never more than the limit, so a
// file that lies about its size (under /proc, say) cannot either.
std::string ReadSmallFile(const std::string& path, size_t limit, const std::string& what, FileKind kind) {
  RegularFile file = RegularFile::Open(path);
  switch (file.Status()) {
    case OpenStatus::kOpened: break;
    case OpenStatus::kNotRegular:
    case OpenStatus::kFolder: throw UsageError{what + " " + path + " is no regular file"};
    default: throw UsageError{what + " " + path + " cannot be read: " + ErrorText(file.Error())};
  }
  const int fd = fileno(file.Stream());
  if (kind == FileKind::kSecret) {
    // As for a private key: a secret that others may read is no secret.
    struct stat st {};
    if (fstat(fd, &st) != 0) throw UsageError{what + " " + path + " cannot be read: " + ErrorText(errno)};
    if ((st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw UsageError{what + " " + path + " can be read by others (mode " + mode +
                       "): make it readable by its owner only (chmod 600)"};
    }
  }
  const std::string tooLarge = what + " " + path + " is larger than " + std::to_string(limit) + " bytes";
  if (file.Size() > limit) throw UsageError{tooLarge};
  std::string text;
  char buffer[4096];
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UsageError{what + " " + path + " cannot be read: " + ErrorText(errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > limit) throw UsageError{tooLarge};
  return text;
}

// The first line of a secret's file, without its line end. An empty one is
// refused: it would silently mean the unit's factory log-on.
std::string ReadSecretFile(const std::string& path, const std::string& what) {
  std::string text = ReadSmallFile(path, kSecretFileLimit, what, FileKind::kSecret);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) throw UsageError{what + " " + path + " holds no password (its first line is empty)"};
  return text;
}

// A number the user typed, shown in a message: a few characters at most.
std::string Quoted(const std::string& text) {
  constexpr size_t kShown = 24;
  return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
}

// -j, --jobs: a whole number from 1 to kMaxJobs, checked as text before it
// becomes one.
int ParseJobs(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  const int jobs = digits ? std::stoi(text) : 0;
  if (jobs < 1 || jobs > kMaxJobs)
    throw UsageError{"-j, --jobs " + Quoted(text) + ": give a whole number from 1 to " + std::to_string(kMaxJobs)};
  return jobs;
}

// --timeout SECONDS: digits with at most three decimals, above 0 and at most
// a week, checked as text first, so no form (1e10, nan, inf, a number of
// hundreds of digits) reaches the conversion or the clock arithmetic.
double ParseTimeout(const std::string& text) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  const bool shape =
      !whole.empty() && whole.size() <= 6 && whole.find_first_not_of("0123456789") == std::string::npos &&
      (dot == std::string::npos ||
       (!fraction.empty() && fraction.size() <= 3 && fraction.find_first_not_of("0123456789") == std::string::npos));
  const double seconds = shape ? std::strtod(text.c_str(), nullptr) : 0;
  if (!(seconds > 0 && seconds <= kMaxTimeoutSeconds))
    throw UsageError{"--timeout " + Quoted(text) + ": give seconds above 0 and at most " +
                     std::to_string(kMaxTimeoutSeconds) + " (a week), with at most three decimals"};
  return seconds;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A text the user gave, as the unit will get it: UTF-8 is taken to Latin-1
// (a character beyond it is refused, as the window refuses it); bytes that
// are no UTF-8 are taken as Latin-1 already.
std::string ToUnitText(const std::string& text, const std::string& what) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) return text;
    if (code > 0xFF)
      throw UsageError{what +
                       " holds characters that cannot be sent to Corvane. Use only letters, digits and signs "
                       "of the Western European (Latin-1) character set."};
    out += static_cast<char>(code);
    i += length;
  }
  return out;
}

// Why a UNIT as typed can be no unit, or nothing when it can be one. A
// host name is only looked up later, per unit, as the unit's work begins.
std::optional<std::string> UnitTextRefusal(const std::string& text) {
  if (IsAddressShaped(text)) {
    if (ParseIpv4(text)) return std::nullopt;
    // Digits and dots are meant as an address: say how one is written.
    return "'" + text +
           "' is no dotted IPv4 address (four numbers from 0 to 255 separated by dots, without "
           "leading zeros, such as 192.168.1.2)";
  }
  if (IsHostName(text)) return std::nullopt;
  return "'" + text + "' is no dotted IPv4 address or host name";
}

// UNIT arguments: dotted addresses, host names, and @FILE with one a line
// and # comments.
std::vector<std::string> ExpandUnits(const std::vector<std::string>& given) {
  std::vector<std::string> units;
  for (const std::string& arg : given) {
    if (!arg.empty() && arg[0] == '@') {
      const std::string path = arg.substr(1);
      std::istringstream lines(ReadSmallFile(path, kUnitFileLimit, "The unit list"));
      std::string line;
      int number = 0;
      while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (auto refusal = UnitTextRefusal(line))
          throw UsageError{path + ":" + std::to_string(number) + ": " + *refusal};
        units.push_back(line);
      }
      continue;
    }
    if (auto refusal = UnitTextRefusal(arg))
      throw UsageError{IsAddressShaped(arg) ? *refusal : "'" + arg + "' is no dotted IPv4 address, host name or @FILE"};
    units.push_back(arg);
  }
  if (units.empty()) throw UsageError{"no unit given"};
  return units;
}

}  // namespace corvane::cli
