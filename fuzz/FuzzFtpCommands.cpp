// What an FTP client sends the simulated unit: command lines in any pieces,
// of any length, and the arguments of PORT, EPRT and the path commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unitsim/FtpCommands.h"

namespace {

// The lines the reader must give for these bytes, worked out the plain way.
struct Expected {
  bool tooLong;
  std::string line;
};

std::vector<Expected> ExpectedLines(const std::string& bytes) {
  std::vector<Expected> out;
  size_t start = 0;
  for (;;) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.size() > unitsim::kMaxFtpLine) {
      out.push_back({true, std::string()});
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back({false, line});
  }
  return out;
}

void CheckPath(const std::vector<std::string>& cwd, const std::string& argument) {
  std::vector<std::string> parts;
  if (!unitsim::ResolveFtpPath(cwd, argument, &parts)) return;
  // Nothing that could climb out of the root or name a second level at once.
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == ".." || p.find_first_of("/\\") != std::string::npos ||
        p.find('\0') != std::string::npos)
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes are cut into reads.
  const size_t piece = 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<Expected> expected = ExpectedLines(bytes);

  unitsim::FtpLineReader reader;
  std::vector<std::string> cwd;
  size_t got = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = at + piece <= bytes.size() ? piece : bytes.size() - at;
    reader.Feed(bytes.data() + at, n);
    std::string line;
    for (;;) {
      const unitsim::FtpLineReader::Result r = reader.Next(&line);
      if (r == unitsim::FtpLineReader::Result::kNeedMore) break;
      if (got >= expected.size()) __builtin_trap();
      const bool tooLong = r == unitsim::FtpLineReader::Result::kTooLong;
      if (tooLong != expected[got].tooLong || line != expected[got].line) __builtin_trap();
      ++got;
      if (tooLong) continue;

      const unitsim::FtpCommand command = unitsim::ParseFtpCommand(line);
      if (command.verb.find(' ') != std::string::npos) __builtin_trap();
      const std::string& arg = command.argument;
      uint32_t host = 0;
      uint16_t port = 0;
      if (unitsim::ParsePortArgument(arg, &host, &port)) {
        if (port == 0) __builtin_trap();
        const std::string again = std::to_string(host >> 24) + "," + std::to_string((host >> 16) & 255) + "," +
                                  std::to_string((host >> 8) & 255) + "," + std::to_string(host & 255) + "," +
                                  std::to_string(port >> 8) + "," + std::to_string(port & 255);
        uint32_t host2 = 0;
        uint16_t port2 = 0;
        if (!unitsim::ParsePortArgument(again, &host2, &port2) || host2 != host || port2 != port) __builtin_trap();
      }
      if (unitsim::ParseEprtArgument(arg, &host, &port) == unitsim::EprtParse::kOk && port == 0) __builtin_trap();
      CheckPath(cwd, arg);
      // A CWD that resolves becomes the base of the next relative path.
      std::vector<std::string> parts;
      if (command.verb == "CWD" && unitsim::ResolveFtpPath(cwd, arg, &parts)) cwd = parts;
    }
  }
  if (got != expected.size()) __builtin_trap();
  return 0;
}
