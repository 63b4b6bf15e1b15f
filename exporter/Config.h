#pragma once
// The exporter's configuration file (YAML): which units it may probe, the
// log-on for each, and its limits. It holds or names secrets, so a file that
// other users can read is refused, and so is any key it does not know (a
// misspelt "allow" must not quietly mean "allow nothing" or worse).

#include <cstddef>
#include <string>
#include <vector>

#include "exporter/TargetAddress.h"

namespace corvane::exporter {

struct CredentialRule {
  std::vector<AddressRange> targets;
  std::string user;
  std::string password;      // read from password_file when the file is loaded
  std::string passwordFile;  // as resolved, for messages
};

struct ProbeLimits {
  size_t concurrentProbes = 32;       // probes running at once, all units together
  size_t probesPerTarget = 1;         // a unit serves few clients at once
  double defaultTimeoutSeconds = 10;  // when the scraper sends no time limit
  double maxTimeoutSeconds = 60;
  // Taken off the scraper's time limit, so the answer reaches it in time.
  double timeoutOffsetSeconds = 0.5;
  size_t maxConnections = 256;  // HTTP connections served at once
};

struct ExporterConfig {
  std::vector<AddressRange> allow;
  std::vector<CredentialRule> credentials;  // first match wins
  ProbeLimits limits;
  // The PC's time-zone list in its sorted order, when it is not the built-in
  // one: the unit keeps only a position in that list.
  std::vector<std::string> timeZones;

  bool Allowed(uint32_t address) const;
  // The rule for this address, or null for the factory log-on.
  const CredentialRule* CredentialsFor(uint32_t address) const;
};

inline constexpr size_t kConfigFileLimit = 1 << 20;
inline constexpr size_t kPasswordFileLimit = 4096;

// Reads and checks the file. A relative password_file is taken from the
// configuration file's folder (where systemd's LoadCredential= puts them
// side by side). False with a message that names the file and the problem.
bool LoadConfig(const std::string& path, ExporterConfig* config, std::string* error);
// The same from text already read (for tests); baseDir resolves password files.
bool ParseConfig(const std::string& text, const std::string& baseDir, ExporterConfig* config, std::string* error);

// A file's contents when it is a regular file no other user can read, of at
// most `limit` bytes; else false with the reason.
bool ReadPrivateFile(const std::string& path, size_t limit, std::string* text, std::string* error);

}  // namespace corvane::exporter
