#include "unitsim/FtpServer.h"

#include "unitsim/ClientSlot.h"
#include "unitsim/FtpCommands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace unitsim {

namespace {

using Clock = std::chrono::steady_clock;

// Waits inside a transfer when no idle time-out is set.
constexpr int kTransferTimeoutMs = 30000;
constexpr size_t kDataBufferSize = 64 * 1024;
// Out of descriptors or threads the listener stays readable, so an accept
// retried at once would spin; pause this long first.
constexpr int kBackOffMs = 100;
// A burst of clients (a test opening many connections at once) waits in the
// queue instead of having its connection attempts dropped and retried.
constexpr int kListenBacklog = 128;
// Below this only system services listen: a data connection there would let a
// client aim the unit at them.
constexpr uint16_t kLowestDataPort = 1024;

// The longest stretch over which an upload's rate is measured.
constexpr int kRateWindowMs = 10000;

enum class Wait { kReady, kTimeout, kStopped, kError };

// Every blocking wait also watches the server's stop pipe, which stays readable
// once written, so Stop() wakes every session without touching their sockets.
Wait WaitFor(int fd, short events, int stopFd, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kError;
    }
    if (n == 0) return Wait::kTimeout;
    if (fds[1].revents) return Wait::kStopped;
    return Wait::kReady;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes with a reset instead of an orderly FIN: the peer sees the unit vanish.
void AbortFd(int& fd) {
  if (fd < 0) return;
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  CloseFd(fd);
}

// A descriptor owned by one scope: closed when it goes, whichever way the
// scope is left.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Close(); }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Close() { CloseFd(fd_); }
  void Abort() { AbortFd(fd_); }

 private:
  int fd_;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

// A one-line reply from the accepting thread (to a client it turns away): it
// must never wait on a client that does not read, so it goes out only if the
// socket takes it at once.
void ReplyWithoutWaiting(int fd, const char* line) {
  ssize_t ignored = ::send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

// One session as its own thread and the accepting thread both see it, so
// that a new client can take the place of the session idle the longest.
using SessionHandle = ClientSlot;

// The file an upload goes into: a temporary name beside the target, renamed
// over it only once the upload is complete, so a failed upload leaves the old
// file whole. Removed again unless committed.
class UploadFile {
 public:
  UploadFile() = default;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile() { Discard(); }

  bool Create(const std::string& folder) {
    std::string path = folder + "/.upload-XXXXXX";
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = path;
    fchmod(fd_, 0644);  // as the file would have been made directly
    return true;
  }

  bool Write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Closes the file and renames it over target; false when either fails,
  // and then nothing is left behind.
  bool Commit(const std::string& target) {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(path_.c_str(), target.c_str()) != 0) {
      Discard();
      return false;
    }
    path_.clear();
    return true;
  }

  void Discard() {
    CloseFd(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Holds an upload to a number of bytes per second, as a real unit's slower
// link would: every byte is due at start + bytes / rate, measured from the
// start, so pauses that come out long are made up and the rate holds over
// the whole upload. A rate of 0 means no limit.
class RatePacer {
 public:
  explicit RatePacer(uint64_t bytesPerSecond) : rate_(bytesPerSecond), start_(Clock::now()) {}

  // Most bytes to take in one read: a fiftieth of a second's worth, so the
  // data flows evenly rather than in bursts.
  size_t Piece() const {
    if (rate_ == 0) return SIZE_MAX;
    return static_cast<size_t>(std::clamp<uint64_t>(rate_ / 50, 1, kDataBufferSize));
  }

  // How long to wait, once `total` bytes have arrived, before taking more.
  int PauseMs(uint64_t total) const {
    if (rate_ == 0) return 0;
    const long double seconds = static_cast<long double>(total) / static_cast<long double>(rate_);
    const Clock::time_point due =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<long double>(seconds));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
  }

 private:
  uint64_t rate_;
  Clock::time_point start_;
};

// Measures an upload in stretches of `windowMs`: one that brings fewer bytes
// than the minimum rate asks for is too slow. A rate of 0 means no minimum.
class SlowUploadCheck {
 public:
  SlowUploadCheck(uint64_t bytesPerSecond, int windowMs)
      : rate_(bytesPerSecond), windowMs_(std::max(1, windowMs)), start_(Clock::now()) {}

  // True once a whole stretch has passed with too few bytes; a stretch that
  // brought enough starts the next one.
  bool TooSlow(uint64_t total) {
    if (rate_ == 0 || Clock::now() < start_ + std::chrono::milliseconds(windowMs_)) return false;
    const uint64_t needed = std::max<uint64_t>(1, rate_ * static_cast<uint64_t>(windowMs_) / 1000);
    if (total - startTotal_ < needed) return true;
    start_ = Clock::now();
    startTotal_ = total;
    return false;
  }

  // Time left in the current stretch, so a wait wakes to measure it.
  int MsLeft() const {
    if (rate_ == 0) return windowMs_;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(start_ + std::chrono::milliseconds(windowMs_) - Clock::now());
    return static_cast<int>(std::max<long long>(1, left.count()));
  }

 private:
  uint64_t rate_;
  int windowMs_;
  Clock::time_point start_;
  uint64_t startTotal_ = 0;
};

}  // namespace

struct FtpServer::Impl {
  FtpServerOptions options;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  uint16_t boundPort = 0;
  std::mutex mutex;
  bool stopping = false;
  std::list<SessionHandle> sessions;

  explicit Impl(FtpServerOptions o) : options(std::move(o)) {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) stopPipe[0] = stopPipe[1] = -1;
  }

  void ReapFinished() {
    // Called with the mutex held.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (it->done.load()) {
        it->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Serve(SessionHandle& handle);
};

namespace {

// One FTP session on its own thread.
class FtpSession {
 public:
  FtpSession(const FtpServerOptions& options, SessionHandle& handle, int stopFd)
      : options_(options), handle_(handle), control_(handle.fd), stopFd_(stopFd) {}
  ~FtpSession() {
    CloseFd(passiveFd_);
    CloseControl(false);
  }

  void Run() {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(control_, reinterpret_cast<sockaddr*>(&local), &len) == 0) localAddr_ = local.sin_addr;
    sockaddr_in peer{};
    len = sizeof peer;
    if (getpeername(control_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) peerAddr_ = peer.sin_addr;
    if (!Reply("220 Corvane FTP server ready.")) return;
    std::string line;
    while (control_ >= 0) {
      bool tooLong = false;
      if (!ReadLine(&line, &tooLong)) return;
      if (tooLong) {
        if (!Reply("500 line too long")) return;
        continue;
      }
      if (options_.onCommand) options_.onCommand(line);
      if (!Handle(line)) return;
      MarkBusy(false);
    }
  }

 private:
  enum class DataMode { kNone, kActive, kPassive };
  // How the bytes of an upload ended.
  enum class Upload { kStored, kDataFailed, kWriteFailed, kTooLarge, kTooSlow, kNoFile, kNoData, kDropped, kEnd };

  // How long a wait on the client may take once a transfer has begun.
  int TransferTimeoutMs() const { return options_.idleTimeoutMs > 0 ? options_.idleTimeoutMs : kTransferTimeoutMs; }

  // The upload rate below which an upload is ended, so that trickling
  // uploads cannot keep every session busy. Never above half the rate the
  // unit itself holds uploads to, so a slowed-down unit does not end its own.
  uint64_t MinimumUploadRate() const {
    uint64_t rate = options_.minUploadRateBytesPerSecond;
    if (options_.uploadRateBytesPerSecond > 0) rate = std::min(rate, options_.uploadRateBytesPerSecond / 2);
    return rate;
  }
  // The stretch of time over which the rate is measured.
  int RateWindowMs() const { return std::min(TransferTimeoutMs(), kRateWindowMs); }

  // The whole reply within one transfer time-out, so a client that reads a
  // byte now and then cannot stretch it. While it waits for a client that
  // does not read, the session may be made to give way.
  bool SendAll(int fd, const char* data, size_t size) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TransferTimeoutMs());
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      MarkSending(fd == control_, true);
      const Wait w = WaitFor(fd, POLLOUT, stopFd_, static_cast<int>(left));
      MarkSending(fd == control_, false);
      if (w != Wait::kReady || Evicted()) return false;
    }
    return true;
  }

  // Stalled on the control connection: an eviction must shut both sides to
  // wake the wait.
  void MarkSending(bool control, bool sending) {
    if (!control) return;
    std::lock_guard<std::mutex> lock(handle_.mutex);
    handle_.sending = sending;
  }

  // Logged on: a client, not a bare connection, so it gives way last.
  void MarkProven(bool proven) {
    std::lock_guard<std::mutex> lock(handle_.mutex);
    handle_.proven = proven;
  }

  bool Reply(const std::string& text) {
    std::string out = text + "\r\n";
    return control_ >= 0 && SendAll(control_, out.data(), out.size());
  }

  // Busy while an upload runs; done with a command, the session counts as
  // idle from now on.
  void MarkBusy(bool busy) {
    std::lock_guard<std::mutex> lock(handle_.mutex);
    handle_.busy = busy;
    if (!busy) handle_.idleSince = Clock::now();
  }

  bool Evicted() {
    std::lock_guard<std::mutex> lock(handle_.mutex);
    return handle_.evicted;
  }

  // The accepting thread must not touch the descriptor once it is closed.
  void CloseControl(bool abort) {
    {
      std::lock_guard<std::mutex> lock(handle_.mutex);
      handle_.fd = -1;
    }
    if (abort) {
      AbortFd(control_);
    } else {
      CloseFd(control_);
    }
  }

  // Reads one command line. A line longer than kMaxFtpLine is discarded up to
  // its end and reported through *tooLong, so no input can make the buffer grow.
  // False when the session is to end: the client left or stayed silent past
  // the idle time-out, the server stops, or the session gave way to a new client.
  bool ReadLine(std::string* line, bool* tooLong) {
    for (;;) {
      if (Evicted()) {
        Reply("421 Session closed to make room for a new client.");
        return false;
      }
      const FtpLineReader::Result r = reader_.Next(line);
      if (r != FtpLineReader::Result::kNeedMore) {
        *tooLong = r == FtpLineReader::Result::kTooLong;
        return true;
      }
      const Wait w = WaitFor(control_, POLLIN, stopFd_, options_.idleTimeoutMs > 0 ? options_.idleTimeoutMs : -1);
      if (Evicted()) continue;
      if (w == Wait::kTimeout) {
        Reply("421 Idle time-out: closing the session.");
        return false;
      }
      if (w != Wait::kReady) return false;
      ssize_t n = ::recv(control_, inBuf_, sizeof inBuf_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      reader_.Feed(inBuf_, static_cast<size_t>(n));
    }
  }

  bool Resolve(const std::string& argument, std::vector<std::string>* out) const {
    return ResolveFtpPath(cwd_, argument, out);
  }

  std::string LocalPath(const std::vector<std::string>& parts) const {
    std::string path = options_.rootDir;
    for (const auto& p : parts) path += "/" + p;
    return path;
  }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::string DisplayPath() const {
    std::string path;
    for (const auto& p : cwd_) path += "/" + p;
    return path.empty() ? "/" : path;
  }

  void ResetData() {
    CloseFd(passiveFd_);
    dataMode_ = DataMode::kNone;
  }

  bool Handle(const std::string& line) {
    const FtpCommand command = ParseFtpCommand(line);
    const std::string& verb = command.verb;
    const std::string& arg = command.argument;
    // A rename's source holds only for the command right after RNFR.
    std::string renameFrom;
    renameFrom.swap(renameFrom_);

    if (verb == "USER") {
      user_ = arg;
      haveUser_ = true;
      loggedIn_ = false;
      MarkProven(false);
      return Reply("331 Password required for " + arg.substr(0, 64) + ".");
    }
    if (verb == "PASS") {
      if (!haveUser_) return Reply("503 Login with USER first.");
      haveUser_ = false;
      bool ok = !options_.refuseLogin && (!options_.checkLogin || options_.checkLogin(user_, arg));
      loggedIn_ = ok;
      MarkProven(ok);
      return Reply(ok ? "230 User logged in." : "530 Login incorrect.");
    }
    if (verb == "QUIT") {
      Reply("221 Goodbye.");
      return false;
    }
    if (verb == "SYST") return Reply("215 UNIX Type: L8");
    if (verb == "FEAT") return Reply("211-Features:\r\n EPRT\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End");
    if (verb == "NOOP") return Reply("200 NOOP ok.");
    if (!loggedIn_) return Reply("530 Please log in with USER and PASS.");

    if (verb == "PWD" || verb == "XPWD") return Reply("257 \"" + DisplayPath() + "\" is the current directory.");
    if (verb == "CWD" || verb == "XCWD" || verb == "CDUP" || verb == "XCUP") {
      std::vector<std::string> parts;
      bool ok = (verb == "CDUP" || verb == "XCUP") ? Resolve("..", &parts) : (!arg.empty() && Resolve(arg, &parts));
      if (!ok || !IsDirectory(LocalPath(parts))) return Reply("550 No such directory.");
      cwd_ = parts;
      return Reply("250 Directory changed to " + DisplayPath() + ".");
    }
    if (verb == "TYPE") {
      std::string t = Upper(arg);
      if (t == "I" || t == "L 8") {
        binary_ = true;
        return Reply("200 Type set to I.");
      }
      if (t == "A" || t == "A N") {
        binary_ = false;
        return Reply("200 Type set to A.");
      }
      return Reply("504 Type not supported.");
    }
    if (verb == "MODE") return Reply(Upper(arg) == "S" ? "200 Mode set to S." : "504 Mode not supported.");
    if (verb == "STRU") return Reply(Upper(arg) == "F" ? "200 Structure set to F." : "504 Structure not supported.");
    if (verb == "PORT") return HandlePort(arg);
    if (verb == "EPRT") return HandleEprt(arg);
    if (verb == "PASV") return HandlePassive(false);
    if (verb == "EPSV") {
      if (Upper(arg) == "ALL") return Reply("200 EPSV ALL ok.");
      if (!arg.empty() && arg != "1") return Reply("522 Network protocol not supported, use (1)");
      return HandlePassive(true);
    }
    if (verb == "SIZE") {
      std::vector<std::string> parts;
      struct stat st {};
      if (arg.empty() || !Resolve(arg, &parts) || stat(LocalPath(parts).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Reply("550 No such file.");
      return Reply("213 " + std::to_string(static_cast<unsigned long long>(st.st_size)));
    }
    if (verb == "STOR") return HandleStor(arg);
    if (verb == "RNFR" && !options_.refuseRename) return HandleRenameFrom(arg);
    if (verb == "RNTO" && !options_.refuseRename) return HandleRenameTo(renameFrom, arg);
    if (verb == "DELE") return HandleDelete(arg);
    return Reply("502 Command not implemented.");
  }

  // The path of an existing regular file the argument names; empty when none.
  std::string ExistingFile(const std::string& arg) const {
    std::vector<std::string> parts;
    struct stat st {};
    if (arg.empty() || !Resolve(arg, &parts) || parts.empty()) return {};
    const std::string path = LocalPath(parts);
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
  }

  bool HandleRenameFrom(const std::string& arg) {
    const std::string path = ExistingFile(arg);
    if (path.empty()) return Reply("550 No such file.");
    renameFrom_ = path;
    return Reply("350 File exists, ready for destination name.");
  }

  bool HandleRenameTo(const std::string& from, const std::string& arg) {
    if (from.empty()) return Reply("503 Bad sequence of commands: RNFR first.");
    std::vector<std::string> parts;
    if (arg.empty() || !Resolve(arg, &parts) || parts.empty()) return Reply("553 File name not allowed.");
    const std::string target = LocalPath(parts);
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || options_.noRenameOver)) return Reply("553 File exists.");
    if (::rename(from.c_str(), target.c_str()) != 0) return Reply("550 Rename failed.");
    return Reply("250 Rename successful.");
  }

  bool HandleDelete(const std::string& arg) {
    const std::string path = ExistingFile(arg);
    if (path.empty() || ::unlink(path.c_str()) != 0) return Reply("550 No such file.");
    return Reply("250 File deleted.");
  }

  // The data connection of PORT and EPRT goes back to the client only, and
  // never to a privileged port: otherwise a client could make the unit
  // connect to another service on this machine (an FTP bounce) and learn from
  // the replies which ports are open. A refused address leaves no data
  // connection set.
  bool SetActive(uint32_t host, uint16_t port, const std::string& verb) {
    ResetData();
    in_addr address{};
    address.s_addr = htonl(host);
    if (!IsLoopback(address)) return Reply("501 Only loopback addresses are accepted.");
    if (address.s_addr != peerAddr_.s_addr) return Reply("501 Data connections go only to the client's own address.");
    if (port < kLowestDataPort) return Reply("501 Data connections go only to ports 1024 and above.");
    activeAddr_.sin_family = AF_INET;
    activeAddr_.sin_addr = address;
    activeAddr_.sin_port = htons(port);
    dataMode_ = DataMode::kActive;
    return Reply("200 " + verb + " command successful.");
  }

  bool HandlePort(const std::string& arg) {
    uint32_t host = 0;
    uint16_t port = 0;
    if (!ParsePortArgument(arg, &host, &port)) return Reply("501 Bad PORT argument.");
    return SetActive(host, port, "PORT");
  }

  bool HandleEprt(const std::string& arg) {
    uint32_t host = 0;
    uint16_t port = 0;
    const EprtParse parsed = ParseEprtArgument(arg, &host, &port);
    if (parsed == EprtParse::kUnsupportedProtocol) return Reply("522 Network protocol not supported, use (1)");
    if (parsed != EprtParse::kOk) return Reply("501 Bad EPRT argument.");
    return SetActive(host, port, "EPRT");
  }

  bool HandlePassive(bool extended) {
    ResetData();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = localAddr_;
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (fd >= 0) LimitReceiveBuffer(fd);  // before listen: the accepted connection inherits it
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return Reply("425 Cannot open passive connection.");
    }
    passiveFd_ = fd;
    dataMode_ = DataMode::kPassive;
    unsigned port = ntohs(sa.sin_port);
    char text[128];
    if (extended) {
      snprintf(text, sizeof text, "229 Entering Extended Passive Mode (|||%u|)", port);
    } else {
      uint32_t h = ntohl(localAddr_.s_addr);
      snprintf(text, sizeof text, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", h >> 24, (h >> 16) & 255,
               (h >> 8) & 255, h & 255, port >> 8, port & 255);
    }
    return Reply(text);
  }

  // A slowed-down upload gets a small receive buffer, so the client's own
  // count of bytes sent stays close to what the unit has taken.
  void LimitReceiveBuffer(int fd) const {
    const uint64_t rate = options_.uploadRateBytesPerSecond;
    if (rate == 0) return;
    const int size = static_cast<int>(std::clamp<uint64_t>(rate / 4, 16 * 1024, 4 * 1024 * 1024));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // Opens the data connection agreed by PORT/EPRT or PASV/EPSV; -1 on failure.
  int OpenData() {
    if (dataMode_ == DataMode::kPassive) {
      if (WaitFor(passiveFd_, POLLIN, stopFd_, TransferTimeoutMs()) != Wait::kReady) return -1;
      int fd = accept4(passiveFd_, nullptr, nullptr, SOCK_CLOEXEC);
      return fd;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = localAddr_;
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);  // leave from our own address
    LimitReceiveBuffer(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&activeAddr_), sizeof activeAddr_) != 0) {
      if (errno != EINPROGRESS || WaitFor(fd, POLLOUT, stopFd_, TransferTimeoutMs()) != Wait::kReady) {
        ::close(fd);
        return -1;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
      }
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }

  bool HandleStor(const std::string& arg) {
    if (dataMode_ == DataMode::kNone) return Reply("425 Use PORT or PASV first.");
    std::vector<std::string> parts;
    if (arg.empty() || !Resolve(arg, &parts) || parts.empty()) {
      ResetData();
      return Reply("553 File name not allowed.");
    }
    std::string name = parts.back();
    parts.pop_back();
    std::string folder = LocalPath(parts);
    std::string target = folder + "/" + name;
    if (options_.refuseUpload) {
      ResetData();
      return Reply("550 Permission denied.");
    }
    if (!IsDirectory(folder) || IsDirectory(target)) {
      ResetData();
      return Reply("553 File name not allowed.");
    }
    uint64_t total = 0;
    MarkBusy(true);
    const Upload result = Store(folder, name, target, &total);
    // Idle again before the client hears the outcome, so from then on a new
    // client may take this session's place. The upload's file is gone or in
    // place by now.
    MarkBusy(false);
    switch (result) {
      case Upload::kStored:
        if (!Reply("226 Transfer complete.")) return false;
        if (options_.onStored) options_.onStored(target, total);
        return true;
      case Upload::kNoFile: return Reply("550 Cannot create file.");
      case Upload::kNoData: return Reply("425 Cannot open data connection.");
      case Upload::kDataFailed: return Reply("426 Connection closed; transfer aborted.");
      case Upload::kWriteFailed: return Reply("451 Local error writing file.");
      case Upload::kTooLarge:
        return Reply("552 Upload larger than " + std::to_string(options_.maxUploadBytes) + " bytes; transfer aborted.");
      case Upload::kTooSlow: return Reply("426 Upload too slow; transfer aborted.");
      case Upload::kDropped:
      case Upload::kEnd: break;
    }
    return false;
  }

  // Receives the upload into a temporary file and renames it over target
  // once it is complete. kEnd: the session is over (the server stops, or the
  // unit drops the connections on purpose).
  Upload Store(const std::string& folder, const std::string& name, const std::string& target, uint64_t* total) {
    UploadFile file;
    if (!file.Create(folder)) {
      ResetData();
      return Upload::kNoFile;
    }
    if (!Reply(std::string("150 Opening ") + (binary_ ? "BINARY" : "ASCII") + " mode data connection for " + name +
               "."))
      return Upload::kEnd;
    OwnedFd data(OpenData());
    ResetData();
    if (!data.Valid()) return Upload::kNoData;
    const Upload result = Receive(data, file, total);
    if (result == Upload::kDropped) {
      // The unit vanishes mid-upload: both connections die without a reply,
      // and the partial file is gone before the client can notice.
      file.Discard();
      data.Abort();
      CloseControl(true);
      return Upload::kEnd;
    }
    if (result == Upload::kEnd) return result;
    data.Close();  // the data connection ends before the file is put in place and the reply goes
    if (result == Upload::kStored && !file.Commit(target)) return Upload::kWriteFailed;
    return result;
  }

  // Reads the data connection to its end into file. Stored as received in
  // both types: the unit keeps DOS line ends itself.
  Upload Receive(OwnedFd& data, UploadFile& file, uint64_t* total) {
    std::vector<char> buffer(kDataBufferSize);
    const uint64_t cap = options_.maxUploadBytes;
    const RatePacer pacer(options_.uploadRateBytesPerSecond);
    SlowUploadCheck slow(MinimumUploadRate(), RateWindowMs());
    bool writeFailed = false;
    for (;;) {
      if (slow.TooSlow(*total)) {
        data.Abort();
        return Upload::kTooSlow;
      }
      if (options_.dropUploadAfter >= 0 && *total >= static_cast<uint64_t>(options_.dropUploadAfter))
        return Upload::kDropped;
      Wait w = WaitFor(data.Get(), POLLIN, stopFd_, std::min(TransferTimeoutMs(), slow.MsLeft()));
      if (w == Wait::kTimeout && slow.TooSlow(*total)) {
        data.Abort();
        return Upload::kTooSlow;
      }
      if (w == Wait::kStopped) {
        data.Close();
        return Upload::kEnd;
      }
      if (w != Wait::kReady) return Upload::kDataFailed;
      size_t room = buffer.size();
      if (options_.dropUploadAfter >= 0) {
        uint64_t left = static_cast<uint64_t>(options_.dropUploadAfter) - *total;
        if (left > 0 && left < room) room = static_cast<size_t>(left);
      }
      // One byte past the cap is enough to know the upload is too large.
      if (cap > 0 && cap - *total + 1 < room) room = static_cast<size_t>(cap - *total + 1);
      room = std::min(room, pacer.Piece());
      ssize_t n = ::recv(data.Get(), buffer.data(), room, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Upload::kDataFailed;
      if (n == 0) break;
      *total += static_cast<uint64_t>(n);
      if (cap > 0 && *total > cap) {
        data.Abort();  // the client learns at once that the rest is not wanted
        return Upload::kTooLarge;
      }
      // After a failed write the rest is still read, so the client finishes
      // sending and then hears why the upload failed.
      if (!writeFailed) writeFailed = !file.Write(buffer.data(), static_cast<size_t>(n));
      // The bytes just taken are paid for before the next read, so the end of
      // the upload is seen no sooner than the rate allows.
      const int pauseMs = pacer.PauseMs(*total);
      if (pauseMs > 0 && WaitFor(stopFd_, POLLIN, stopFd_, pauseMs) != Wait::kTimeout) {
        data.Close();
        return Upload::kEnd;
      }
    }
    return writeFailed ? Upload::kWriteFailed : Upload::kStored;
  }

  const FtpServerOptions& options_;
  SessionHandle& handle_;
  int control_;
  int stopFd_;
  in_addr localAddr_{};
  in_addr peerAddr_{};
  char inBuf_[4096];
  FtpLineReader reader_;
  std::string user_;
  bool haveUser_ = false;
  bool loggedIn_ = false;
  bool binary_ = false;
  std::vector<std::string> cwd_;
  std::string renameFrom_;  // the local path RNFR named, for the next command only
  DataMode dataMode_ = DataMode::kNone;
  sockaddr_in activeAddr_{};
  int passiveFd_ = -1;
};

}  // namespace

void FtpServer::Impl::Serve(SessionHandle& handle) {
  FtpSession session(options, handle, stopPipe[0]);
  session.Run();
}

FtpServer::FtpServer(FtpServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FtpServer::~FtpServer() {
  Stop();
  CloseFd(impl_->stopPipe[0]);
  CloseFd(impl_->stopPipe[1]);
}

bool FtpServer::Listen() {
  if (impl_->stopPipe[0] < 0) return false;
  in_addr a{};
  if (inet_pton(AF_INET, impl_->options.address.c_str(), &a) != 1 || !IsLoopback(a)) {
    errno = EADDRNOTAVAIL;
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  sa.sin_port = htons(impl_->options.port);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, kListenBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  CloseFd(impl_->listenFd);
  impl_->listenFd = fd;
  impl_->boundPort = ntohs(sa.sin_port);
  return true;
}

uint16_t FtpServer::Port() const { return impl_->boundPort; }

void FtpServer::Run() {
  Impl& m = *impl_;
  for (;;) {
    int listenFd;
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      if (m.stopping || m.listenFd < 0) return;
      listenFd = m.listenFd;
    }
    if (WaitFor(listenFd, POLLIN, m.stopPipe[0], -1) == Wait::kError) return;
    bool backOff = false;
    {
      // Accept under the lock: Stop() closes the listener under it too.
      std::lock_guard<std::mutex> lock(m.mutex);
      if (m.stopping) return;
      m.ReapFinished();
      int fd = accept4(m.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      } else if (!MakeRoom(m.sessions, PeerOf(fd), std::max<size_t>(1, m.options.maxSessions),
                           std::max<size_t>(1, std::min(m.options.maxSessions, m.options.maxSessionsPerAddress)))) {
        // Every session that could give way is in the middle of something:
        // this client must wait.
        ReplyWithoutWaiting(fd, "421 Too many sessions; try again later.\r\n");
        ::close(fd);
      } else {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m.sessions.emplace_back();
        SessionHandle& handle = m.sessions.back();
        handle.fd = fd;
        handle.peer = PeerOf(fd);
        try {
          handle.thread = std::thread([&m, &handle] {
            m.Serve(handle);
            handle.done.store(true);
          });
        } catch (const std::system_error&) {
          // No thread to be had: turn this client away rather than end the unit.
          m.sessions.pop_back();
          ::close(fd);
          backOff = true;
        }
      }
    }
    // Out of resources the listener stays readable; pause (or stop) instead
    // of spinning.
    if (backOff && WaitFor(m.stopPipe[0], POLLIN, m.stopPipe[0], kBackOffMs) != Wait::kTimeout) return;
  }
}

void FtpServer::Stop() {
  Impl& m = *impl_;
  std::list<SessionHandle> sessions;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.stopping) {
      m.stopping = true;
      if (m.stopPipe[1] >= 0) {
        char c = 1;
        ssize_t ignored = ::write(m.stopPipe[1], &c, 1);
        (void)ignored;
      }
    }
    CloseFd(m.listenFd);
    sessions.swap(m.sessions);
  }
  for (auto& s : sessions)
    if (s.thread.joinable()) s.thread.join();
}

}  // namespace unitsim
