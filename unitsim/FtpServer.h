#pragma once
// The unit's FTP server: log-on checked against the unit's credentials, CWD,
// TYPE, active (PORT/EPRT) and passive (PASV/EPSV) data connections, STOR
// into the folder that stands for the unit's "C:\", SIZE, RNFR/RNTO and DELE.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace unitsim {

inline constexpr size_t kDefaultMaxFtpSessions = 8;
inline constexpr uint64_t kDefaultMinUploadRate = 1024;

struct FtpServerOptions {
  std::string address;  // loopback address to bind
  uint16_t port = 21;
  std::string rootDir;  // the unit's C:\ folder
  bool refuseLogin = false;
  bool refuseUpload = false;
  int64_t dropUploadAfter = -1;  // close the session after this many upload bytes; -1 never
  // RNFR and RNTO answer 502, as on a server that cannot rename.
  bool refuseRename = false;
  // RNTO onto a name that exists answers 553, as on a server whose file
  // system will not replace a file by a rename.
  bool noRenameOver = false;
  // A session that sends no command for this long is closed (421); 0: never.
  // Waits inside a transfer end after the same time, or after 30 s when 0.
  int idleTimeoutMs = 30000;
  // Sessions served at once. A new client takes the place of a session not
  // logged on, else of the one idle the longest; only when every session is
  // busy is it turned away (421). One peer address holds at most
  // maxSessionsPerAddress of them: a new client from there takes the place
  // of one of its own.
  size_t maxSessions = kDefaultMaxFtpSessions;
  size_t maxSessionsPerAddress = kDefaultMaxFtpSessions / 2;
  uint64_t maxUploadBytes = 0;  // a longer upload is cut off (552); 0: no limit
  // Uploads are taken no faster than this, as over a real unit's link; 0: no limit.
  uint64_t uploadRateBytesPerSecond = 0;
  // An upload that brings fewer bytes a second than this, measured over the
  // idle time-out (at most 10 s), is ended (426); 0: no minimum.
  uint64_t minUploadRateBytesPerSecond = kDefaultMinUploadRate;
  // Asked at every PASS: true when the user name and password are the unit's.
  std::function<bool(const std::string& user, const std::string& password)> checkLogin;
  // Told after every completed STOR.
  std::function<void(const std::string& storedPath, uint64_t bytes)> onStored;
  // Told every command line as received (without CR/LF), so a test can state
  // the conversation it expects. Called on the session's thread.
  std::function<void(const std::string& line)> onCommand;
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerOptions options);
  ~FtpServer();  // stops and joins every session
  // Binds and listens; false (with errno) when the address cannot be had.
  bool Listen();
  // The port actually bound (useful with port 0); 0 before Listen().
  uint16_t Port() const;
  // Serves until Stop(); each session on a thread of its own. Out of
  // descriptors or threads, it pauses before accepting again.
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace unitsim
