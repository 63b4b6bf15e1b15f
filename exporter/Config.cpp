/*
 * Loads the exporter's YAML configuration into an ExporterConfig and checks every value before any
 * of it is used. LoadConfig reads the file through ReadPrivateFile, works out the folder that
 * relative password files are taken from, and hands the text to ParseConfig. ParseConfig builds
 * into a fresh ExporterConfig and moves it to the caller only when Parse finished, so a refused
 * file leaves the caller's configuration as it was. The helpers below each check one kind of node
 * and throw ConfigError, with the YAML line where one is known; ParseConfig turns that, or a
 * yaml-cpp error, into the returned message.
 */
#include "exporter/Config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <yaml-cpp/yaml.h>

#include "unit/LogOn.h"

namespace corvane::exporter {

// Scans the ranges in file order; an empty 'allow' list, which the parser accepts, refuses every
// address.
bool ExporterConfig::Allowed(uint32_t address) const {
  for (const AddressRange& range : allow)
    if (range.Contains(address)) return true;
  return false;
}

// The first rule in file order whose target ranges hold the address wins, even when a later rule
// lists it more narrowly.
const CredentialRule* ExporterConfig::CredentialsFor(uint32_t address) const {
  for (const CredentialRule& rule : credentials)
    for (const AddressRange& range : rule.targets)
      if (range.Contains(address)) return &rule;
  return nullptr;
}

bool ReadPrivateFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
  // O_NONBLOCK: a FIFO in its place must not stall us; the descriptor, not
  // the name, is checked, so the file cannot be swapped after the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  // Only the bit for other users decides privacy; a file its group may read is accepted.
  if (::fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + " is no regular file";
  } else if ((st.st_mode & S_IROTH) != 0) {
    *error = path + " can be read by other users; make it private first (chmod o-rwx " + path + ")";
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    *error = path + " is larger than " + std::to_string(limit) + " bytes";
  } else {
    // A file refused by the checks above leaves *text as it was.
    text->clear();
    char buffer[4096];
    ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        // A read interrupted by a signal is retried, not reported as a failure.
        if (errno == EINTR) continue;
        *error = path + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      text->append(buffer, static_cast<size_t>(n));
      // The size from fstat can be outdated when the file grows while it is read, so the limit is
      // checked again on the text itself and reading stops at the first chunk past it.
      if (text->size() > limit) {
        *error = path + " is larger than " + std::to_string(limit) + " bytes";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

namespace {

struct ConfigError {
  std::string text;
};

std::string Where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  return mark.is_null() ? std::string() : "line " + std::to_string(mark.line + 1) + ": ";
}

void CheckKeys(const YAML::Node& map, const std::set<std::string>& known, const std::string& what) {
  if (!map.IsMap()) throw ConfigError{Where(map) + what + " must be a mapping"};
  for (const auto& entry : map) {
    // A key that is itself a list or a mapping is named '?', which is never a known key, so it is
    // always reported.
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
    if (known.count(key) == 0) throw ConfigError{Where(entry.first) + "unknown key '" + key + "' in " + what};
  }
}

std::string Scalar(const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) throw ConfigError{Where(node) + what + " must be a single value"};
  return node.Scalar();
}

std::vector<AddressRange> Ranges(const YAML::Node& node, const std::string& what) {
  if (!node.IsSequence()) throw ConfigError{Where(node) + what + " must be a list of address ranges"};
  std::vector<AddressRange> ranges;
  for (const YAML::Node& item : node) {
    AddressRange range;
    std::string error;
    if (!ParseAddressRange(Scalar(item, what), &range, &error)) throw ConfigError{Where(item) + what + ": " + error};
    ranges.push_back(range);
  }
  return ranges;
}

double Seconds(const YAML::Node& node, const std::string& what, double low, double high) {
  const std::string text = Scalar(node, what);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Refuses empty text, characters after the number, results that set errno, infinities, NaN and
  // values outside [low, high]: with 0.1 to 600, '1.5s' fails on the trailing 's' and '0.05' on
  // the range.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low || value > high)
    throw ConfigError{Where(node) + what + " must be a number of seconds from " + std::to_string(low) + " to " +
                      std::to_string(high)};
  return value;
}

size_t Count(const YAML::Node& node, const std::string& what, size_t low, size_t high) {
  const std::string text = Scalar(node, what);
  // Decimal digits only and at most nine, so no sign or space reaches stoul and 999999999, the
  // largest text, fits an unsigned long; stoul cannot throw here. '0' against a low of 1 is
  // refused by the range.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) < low || std::stoul(text) > high)
    throw ConfigError{Where(node) + what + " must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high)};
  return std::stoul(text);
}

// The unit's log-on fields take so many characters; a longer text would be
// cut, and a cut password fails the log-on for a reason nobody could see.
void CheckCredentialText(const std::string& text, const std::string& what, const YAML::Node& where) {
  if (text.size() > kCredentialLimit)
    throw ConfigError{Where(where) + what + " is longer than the unit's " + std::to_string(kCredentialLimit) +
                      " characters"};
  // Tested as unsigned bytes, so bytes above 0x7F such as UTF-8 letters pass; only C0 controls and
  // DEL are refused.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) throw ConfigError{Where(where) + what + " holds a control character"};
}

void Parse(const YAML::Node& root, const std::string& baseDir, ExporterConfig* config) {
  if (!root.IsDefined() || root.IsNull()) throw ConfigError{"the file is empty; it needs at least 'allow:'"};
  CheckKeys(root, {"allow", "credentials", "limits", "time_zones"}, "the file");
  if (!root["allow"]) throw ConfigError{"'allow:' is missing: the exporter probes only the ranges it lists"};
  config->allow = Ranges(root["allow"], "allow");

  if (const YAML::Node credentials = root["credentials"]) {
    if (!credentials.IsSequence()) throw ConfigError{Where(credentials) + "credentials must be a list"};
    for (const YAML::Node& item : credentials) {
      CheckKeys(item, {"targets", "user", "password_file"}, "a credentials entry");
      CredentialRule rule;
      if (!item["targets"]) throw ConfigError{Where(item) + "a credentials entry needs 'targets:'"};
      rule.targets = Ranges(item["targets"], "targets");
      if (!item["user"] || !item["password_file"])
        throw ConfigError{Where(item) + "a credentials entry needs both 'user:' and 'password_file:'"};
      rule.user = Scalar(item["user"], "user");
      CheckCredentialText(rule.user, "user", item["user"]);
      std::string file = Scalar(item["password_file"], "password_file");
      if (file.empty()) throw ConfigError{Where(item["password_file"]) + "password_file is empty"};
      // A relative path is joined to baseDir: 'pw' beside '/etc/x/exporter.yaml' becomes
      // '/etc/x/pw'. The password is read now, and an unreadable file refuses the whole
      // configuration.
      if (file[0] != '/') file = baseDir + "/" + file;
      std::string text, error;
      if (!ReadPrivateFile(file, kPasswordFileLimit, &text, &error))
        throw ConfigError{Where(item["password_file"]) + "password_file " + error};
      // Only the first line counts: 'secret\r\n' yields 'secret', and a file that starts with a
      // line break counts as empty.
      const size_t end = text.find_first_of("\r\n");
      if (end != std::string::npos) text.resize(end);
      if (text.empty()) throw ConfigError{Where(item["password_file"]) + "password_file " + file + " is empty"};
      CheckCredentialText(text, "the password in " + file, item["password_file"]);
      rule.password = text;
      rule.passwordFile = file;
      config->credentials.push_back(std::move(rule));
    }
  }

  if (const YAML::Node limits = root["limits"]) {
    CheckKeys(limits,
              {"concurrent_probes", "probes_per_target", "default_timeout_seconds", "max_timeout_seconds",
               "timeout_offset_seconds", "max_connections"},
              "limits");
    ProbeLimits& l = config->limits;
    if (limits["concurrent_probes"])
      l.concurrentProbes = Count(limits["concurrent_probes"], "concurrent_probes", 1, 4096);
    if (limits["probes_per_target"]) l.probesPerTarget = Count(limits["probes_per_target"], "probes_per_target", 1, 16);
    // Read before default_timeout_seconds so the default's upper bound is the configured maximum:
    // max 30 with default 45 is refused; without a max the bound is the struct's 60.
    if (limits["max_timeout_seconds"])
      l.maxTimeoutSeconds = Seconds(limits["max_timeout_seconds"], "max_timeout_seconds", 0.1, 600);
    if (limits["default_timeout_seconds"])
      l.defaultTimeoutSeconds =
          Seconds(limits["default_timeout_seconds"], "default_timeout_seconds", 0.1, l.maxTimeoutSeconds);
    if (limits["timeout_offset_seconds"])
      l.timeoutOffsetSeconds = Seconds(limits["timeout_offset_seconds"], "timeout_offset_seconds", 0, 10);
    if (limits["max_connections"]) l.maxConnections = Count(limits["max_connections"], "max_connections", 4, 65536);
  }

  if (const YAML::Node zones = root["time_zones"]) {
    if (!zones.IsSequence()) throw ConfigError{Where(zones) + "time_zones must be a list of display names"};
    for (const YAML::Node& zone : zones) config->timeZones.push_back(Scalar(zone, "time_zones"));
    // Tested after all entries were taken; every entry must be a single scalar.
    if (config->timeZones.size() > 256) throw ConfigError{Where(zones) + "time_zones has more than 256 entries"};
  }
}

}  // namespace

bool ParseConfig(const std::string& text, const std::string& baseDir, ExporterConfig* config, std::string* error) {
  ExporterConfig parsed;
  try {
    // A syntax error from YAML::Load arrives as YAML::Exception and its text is passed on
    // unchanged.
    Parse(YAML::Load(text), baseDir, &parsed);
  } catch (const ConfigError& e) {
    *error = e.text;
    return false;
  } catch (const YAML::Exception& e) {
    *error = e.what();
    return false;
  }
  *config = std::move(parsed);
  return true;
}

bool LoadConfig(const std::string& path, ExporterConfig* config, std::string* error) {
  std::string text;
  if (!ReadPrivateFile(path, kConfigFileLimit, &text, error)) return false;
  const size_t slash = path.rfind('/');
  // The folder for relative password files: 'exporter.yaml' gives '.', '/exporter.yaml' gives '/',
  // '/etc/corvane/exporter.yaml' gives '/etc/corvane'.
  const std::string baseDir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!ParseConfig(text, baseDir, config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace corvane::exporter
