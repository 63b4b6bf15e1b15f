#pragma once
// How the FTP server reads what a client sends: command lines cut from the
// byte stream, the verb and its argument, and the arguments that carry
// structure (PORT, EPRT, paths). No sockets here, so any bytes can be tried
// against it directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {

// Longest command line kept; a longer one is discarded up to its end.
inline constexpr size_t kMaxFtpLine = 1024;

// Cuts command lines out of the bytes as they arrive. Feed a piece, then take
// lines with Next until it asks for more; only what belongs to the current
// line is kept between pieces, and never more than kMaxFtpLine of it.
class FtpLineReader {
 public:
  enum class Result { kNeedMore, kLine, kTooLong };

  void Feed(const char* data, size_t length);
  // kLine: *line holds the next line without its LF (and without one CR
  // before it). kTooLong: a line longer than kMaxFtpLine ended; *line is
  // empty.
  Result Next(std::string* line);

 private:
  std::string pending_;  // fed bytes not yet looked at
  size_t pos_ = 0;
  std::string line_;
  bool tooLong_ = false;
};

struct FtpCommand {
  std::string verb;      // in upper case
  std::string argument;  // everything after the first space
};
FtpCommand ParseFtpCommand(const std::string& line);

// PORT h1,h2,h3,h4,p1,p2: six numbers 0-255, the port not zero. The host in
// host byte order.
bool ParsePortArgument(const std::string& argument, uint32_t* host, uint16_t* port);

enum class EprtParse { kOk, kBad, kUnsupportedProtocol };
// EPRT |1|address|port| with any printable delimiter; IPv4 only.
EprtParse ParseEprtArgument(const std::string& argument, uint32_t* host, uint16_t* port);

// Maps a client path onto folder names below the root, which stands for the
// unit's "C:\". Either separator is taken, a leading "C:" names the root,
// a relative path starts at cwd. False when the path would climb above the
// root or holds a NUL.
bool ResolveFtpPath(const std::vector<std::string>& cwd, const std::string& argument, std::vector<std::string>* out);

}  // namespace unitsim
