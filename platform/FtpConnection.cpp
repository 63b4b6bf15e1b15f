#include "platform/FtpConnection.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/RegularFile.h"
#include "platform/TextLines.h"
#include "platform/ThreadCheck.h"

namespace corvane {

namespace {

// libcurl is opened at the first log-on instead of being linked: with the
// TLS, Kerberos and LDAP libraries it brings and the TLS set-up of its global
// start, it cost the program about a third of its start-up time and memory,
// before the user had asked for any connection. Never closed: its global
// state lives as long as the process.
struct CurlLibrary {
  bool loaded = false;
  std::string failure;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  char* (*easy_escape)(CURL*, const char*, int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

template <class Function>
bool Bind(void* library, const char* name, Function* slot) {
  void* symbol = dlsym(library, name);
  *slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// Loaded once, on first use, by whichever thread comes first.
const CurlLibrary& Curl() {
  static const CurlLibrary library = [] {
    CurlLibrary c;
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      c.failure = std::string("Cannot load libcurl: ") + (why ? why : "unknown error");
      return c;
    }
    const bool bound =
        Bind(handle, "curl_global_init", &c.global_init) && Bind(handle, "curl_easy_init", &c.easy_init) &&
        Bind(handle, "curl_easy_setopt", &c.easy_setopt) && Bind(handle, "curl_easy_perform", &c.easy_perform) &&
        Bind(handle, "curl_easy_cleanup", &c.easy_cleanup) && Bind(handle, "curl_easy_strerror", &c.easy_strerror) &&
        Bind(handle, "curl_easy_escape", &c.easy_escape) && Bind(handle, "curl_free", &c.free) &&
        Bind(handle, "curl_slist_append", &c.slist_append) && Bind(handle, "curl_slist_free_all", &c.slist_free_all);
    if (!bound) {
      c.failure = "The libcurl found lacks a function this program needs.";
    } else if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c.failure = "Cannot start libcurl.";
    } else {
      c.loaded = true;
    }
    return c;
  }();
  return library;
}

constexpr size_t kMaxErrorText = 1024;
constexpr size_t kMaxReplyLines = 64;  // far more than kMaxErrorText characters can show
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kResponseTimeoutSeconds = 30;  // a reply on the control connection
constexpr long kAcceptTimeoutMs = 20000;      // the unit connecting back in active mode
// A transfer that moves less than this for this long counts as dead: a unit
// that vanishes mid-upload ends in a failure, never a hang.
constexpr long kLowSpeedLimit = 1;
constexpr long kLowSpeedTimeSeconds = 30;
// libcurl quietly drops an idle connection after two minutes and logs on
// again; the user's session has to be the one that carries the uploads.
constexpr long kMaxConnectionAgeSeconds = 24 * 60 * 60;

std::string Cut(std::string text) {
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  return text;
}

bool IsReplyStart(const std::string& line) {
  return line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
         isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
         (line[3] == ' ' || line[3] == '-');
}

// A cancel's first step, from any thread: wakes libcurl where it waits to
// read (a reply, the greeting) and ends a connect or a listen in progress,
// yet sends the server nothing. An orderly end of a data connection is how
// an FTP server learns that a file is complete, so the connections end with
// ResetConnection instead.
void WakeSocket(int fd) { shutdown(fd, SHUT_RD); }

// On libcurl's thread, once cancelled: ends the connection with a reset, so
// a server cannot take an upload cut short for a whole file. Should the
// disconnect fail, a shutdown still ends the traffic.
void ResetConnection(int fd) {
  struct sockaddr noAddress;
  std::memset(&noAddress, 0, sizeof noAddress);
  noAddress.sa_family = AF_UNSPEC;
  if (connect(fd, &noAddress, sizeof noAddress) != 0) shutdown(fd, SHUT_RDWR);
}

const char* const kCancelledText = "The operation was cancelled.";

// A line end would let a name carry a second command to the unit.
bool IsUsableName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  // Made only on a live handle, so libcurl is loaded.
  ~CurlSlist() {
    if (list) Curl().slist_free_all(list);
  }
  void Append(const std::string& s) {
    curl_slist* next = Curl().slist_append(list, s.c_str());
    if (next) list = next;
  }
};

}  // namespace

struct FtpConnection::Impl {
  CURL* curl = nullptr;
  std::string server;
  uint16_t port = kFtpDefaultPort;
  bool passive = false;
  std::string baseUrl;
  std::string directory;         // remembered for uploads; empty when none was set
  std::string workingDirectory;  // from the server's latest 257 reply
  std::string sizeReply;         // the figure of the server's latest 213 reply
  std::string lastError;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The server's latest reply, kept line by line; a multi-line reply
  // ("530-..." up to "530 ...") stays together.
  std::vector<std::string> reply;
  bool inMultiLine = false;
  std::string multiLineCode;

  ProgressCallback progress;
  bool reportProgress = false;  // only an upload tells its progress
  FILE* upload = nullptr;
  bool readFailed = false;
  std::string* download = nullptr;  // where ReadFile collects the file
  uint64_t downloadLimit = 0;
  bool downloadTooLong = false;
  FtpFailure failure = FtpFailure::None;
  bool connectionCut = false;  // a cancel ended the last call

  FtpTraceSink trace;  // empty: no trace

  const CancelToken* cancel = nullptr;
  // The sockets libcurl opened for this handle and has not closed yet, so
  // that a cancel can wake it. A socket is closed under the lock, so a
  // cancel never touches a number the system has handed out again.
  std::mutex socketsMutex;
  std::vector<curl_socket_t> sockets;
  // The data connection the server made in active mode: libcurl accepts it
  // and closes it without telling, so it is known only by its number and
  // its identity, and only libcurl's own thread touches it.
  int acceptedFd = -1;
  dev_t acceptedDevice = 0;
  ino_t acceptedInode = 0;

  ~Impl() {
    if (curl) Curl().easy_cleanup(curl);
  }

  bool CancelRequested() const { return cancel != nullptr && cancel->Cancelled(); }

  // The cancel's action, on the cancelling thread.
  void WakeSockets() {
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (curl_socket_t fd : sockets) WakeSocket(fd);
  }

  // On libcurl's thread, once cancelled: every connection, the accepted one
  // too if it is still the one libcurl accepted.
  void ResetConnections() {
    {
      std::lock_guard<std::mutex> lock(socketsMutex);
      for (curl_socket_t fd : sockets) ResetConnection(fd);
    }
    if (acceptedFd < 0) return;
    struct stat st {};
    if (fstat(acceptedFd, &st) == 0 && st.st_dev == acceptedDevice && st.st_ino == acceptedInode)
      ResetConnection(acceptedFd);
    acceptedFd = -1;
  }

  static curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard<std::mutex> lock(self->socketsMutex);
    // A cancel that came before this socket existed could not wake it.
    if (self->CancelRequested()) return CURL_SOCKET_BAD;
    const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) self->sockets.push_back(fd);
    return fd;
  }

  static int OnCloseSocket(void* user, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard<std::mutex> lock(self->socketsMutex);
    self->sockets.erase(std::remove(self->sockets.begin(), self->sockets.end(), fd), self->sockets.end());
    // However libcurl came to close it after a cancel, not in order.
    if (self->CancelRequested()) ResetConnection(fd);
    return close(fd);
  }

  static int OnSocketOptions(void* user, curl_socket_t fd, curlsocktype purpose) {
    auto* self = static_cast<Impl*>(user);
    if (purpose != CURLSOCKTYPE_ACCEPT) return CURL_SOCKOPT_OK;
    if (self->CancelRequested()) return CURL_SOCKOPT_ERROR;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      self->acceptedFd = fd;
      self->acceptedDevice = st.st_dev;
      self->acceptedInode = st.st_ino;
    }
    return CURL_SOCKOPT_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (self->inMultiLine) {
      // Only the first lines are ever shown; a reply that never ends must not
      // grow without bound.
      if (self->reply.size() < kMaxReplyLines) self->reply.push_back(line);
      if (line.size() >= 4 && line.compare(0, 3, self->multiLineCode) == 0 && line[3] == ' ') self->inMultiLine = false;
    } else if (IsReplyStart(line)) {
      self->reply.assign(1, line);
      if (line.compare(0, 4, "257 ") == 0) self->ParseWorkingDirectory(line);
      if (line.compare(0, 4, "213 ") == 0) self->sizeReply = line.substr(4);
      if (line[3] == '-') {
        self->inMultiLine = true;
        self->multiLineCode = line.substr(0, 3);
      }
    }
    return bytes;
  }

  // 257 "path" ...: the path between the quotes, a doubled quote standing
  // for one.
  void ParseWorkingDirectory(const std::string& line) {
    size_t start = line.find('"');
    if (start == std::string::npos) return;
    std::string path;
    for (size_t i = start + 1; i < line.size(); ++i) {
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          path.push_back('"');
          ++i;
          continue;
        }
        workingDirectory = path;
        return;
      }
      path.push_back(line[i]);
    }
  }

  static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t n = fread(buffer, 1, size * count, self->upload);
    if (n == 0 && ferror(self->upload)) {
      self->readFailed = true;
      return CURL_READFUNC_ABORT;
    }
    return n;
  }

  // A file longer than the caller allows ends the transfer: a server cannot
  // make the program hold more than it asked for.
  static size_t OnWrite(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    if (!self->download) return 0;
    if (n > self->downloadLimit - self->download->size()) {
      self->downloadTooLong = true;
      return 0;
    }
    self->download->append(buffer, n);
    return n;
  }

  // Called on libcurl's thread again and again during every call, the
  // log-on too, and about once a second while nothing moves: where the
  // cancel's wake-up cannot reach (an upload waiting for room to send), the
  // call ends here, its connections reset first.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow) {
    auto* self = static_cast<Impl*>(user);
    if (!self->CancelRequested() && self->reportProgress && self->progress)
      self->progress(static_cast<uint64_t>(uploadNow), static_cast<uint64_t>(uploadTotal));
    if (!self->CancelRequested()) return 0;
    self->ResetConnections();
    return 1;
  }

  // The command exchange as libcurl sees it, line by line. A password never
  // reaches the trace: whoever reads it over the engineer's shoulder must
  // not learn the unit's log-on.
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    const bool sent = type == CURLINFO_HEADER_OUT;
    for (std::string line : SplitLines(std::string(data, size))) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (sent && line.size() >= 4 && EqualsNoCase(line.substr(0, 4), "PASS")) line = "PASS ****";
      self->trace(self->server, sent, line);
    }
    return 0;
  }

  static bool EqualsNoCase(const std::string& a, const char* b) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (b[i] == '\0' || std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return b[a.size()] == '\0';
  }

  // Options every request on this handle shares.
  void SetCommonOptions() {
    if (trace) {
      Curl().easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
      Curl().easy_setopt(curl, CURLOPT_DEBUGDATA, this);
      Curl().easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    Curl().easy_setopt(curl, CURLOPT_HEADERDATA, this);
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    Curl().easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    Curl().easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    Curl().easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl().easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 10L);
    Curl().easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 5L);
    Curl().easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxConnectionAgeSeconds);
    // One session per connection object: a fresh log-on after a cancel
    // replaces the cut connection instead of keeping it beside for reuse.
    Curl().easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    Curl().easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // The sockets are ours to know, so that a cancel can reset them.
    Curl().easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    Curl().easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    Curl().easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
    Curl().easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    Curl().easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocketOptions);
    Curl().easy_setopt(curl, CURLOPT_SOCKOPTDATA, this);
    Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (passive) {
      Curl().easy_setopt(curl, CURLOPT_FTPPORT, nullptr);
    } else {
      Curl().easy_setopt(curl, CURLOPT_FTPPORT, "-");
    }
  }

  // Every call needs a live handle and names that are one line each.
  bool CanSend(std::initializer_list<const std::string*> names, const char* invalidText = "Invalid file name.") {
    if (!curl) return Fail(FtpFailure::Other, "The FTP connection is closed.");
    for (const std::string* name : names) {
      if (!IsUsableName(*name)) return Fail(FtpFailure::InvalidRequest, invalidText);
    }
    return true;
  }

  // Commands with no file to transfer. In the remembered directory first,
  // where one was set, in case libcurl had to log on again since; "*": a
  // refused change of directory still lets the command itself answer.
  bool SendCommands(std::initializer_list<std::string> commands, bool inDirectory = true) {
    CurlSlist quote;
    if (inDirectory && !directory.empty()) quote.Append("*CWD " + directory);
    for (const std::string& command : commands) quote.Append(command);
    Curl().easy_setopt(curl, CURLOPT_URL, baseUrl.c_str());
    Curl().easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    Curl().easy_setopt(curl, CURLOPT_NOBODY, 1L);
    Curl().easy_setopt(curl, CURLOPT_QUOTE, quote.list);
    const bool ok = Perform();
    Curl().easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    return ok;
  }

  bool Perform() {
    errorBuffer[0] = '\0';
    reply.clear();
    inMultiLine = false;
    readFailed = false;
    if (CancelRequested()) return Fail(FtpFailure::Cancelled, kCancelledText);
    CURLcode rc;
    // A cancel cut the connection libcurl keeps, and libcurl may not notice
    // before it writes to it: the next call (the tidying up after a cancel)
    // logs on afresh.
    if (connectionCut) Curl().easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    {
      // The registration ends before libcurl could close a socket after
      // the call.
      CancelToken::Registration watch;
      if (cancel != nullptr) watch = CancelToken::Watch(cancel, [this] { WakeSockets(); });
      rc = Curl().easy_perform(curl);
    }
    if (connectionCut) Curl().easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
    // Until a call after the cut succeeds, the cut connection may still be
    // the one libcurl would pick.
    if (rc == CURLE_OK) connectionCut = false;
    acceptedFd = -1;
    // Whatever libcurl made of a cut connection, a cancelled call is never
    // taken for a success.
    if (CancelRequested()) {
      connectionCut = true;
      return Fail(FtpFailure::Cancelled, kCancelledText);
    }
    if (rc == CURLE_OK) {
      lastError.clear();
      failure = FtpFailure::None;
      return true;
    }
    return Fail(KindOf(rc), ErrorText(rc));
  }

  bool Fail(FtpFailure kind, std::string text) {
    failure = kind;
    lastError = Cut(std::move(text));
    return false;
  }

  bool ServerRefused() const {
    return !reply.empty() && !inMultiLine && (reply.front()[0] == '4' || reply.front()[0] == '5');
  }

  FtpFailure KindOf(CURLcode rc) const {
    if (ServerRefused()) return FtpFailure::Refused;
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_FTP_ACCEPT_FAILED: return FtpFailure::CouldNotConnect;
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_FTP_ACCEPT_TIMEOUT: return FtpFailure::TimedOut;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_UPLOAD_FAILED: return FtpFailure::ConnectionLost;
      case CURLE_READ_ERROR: return FtpFailure::LocalFile;
      case CURLE_ABORTED_BY_CALLBACK: return readFailed ? FtpFailure::LocalFile : FtpFailure::Other;
      default: return FtpFailure::Other;
    }
  }

  // The server's own reply when it refused something, else libcurl's text.
  std::string ErrorText(CURLcode rc) const {
    if (ServerRefused()) {
      std::string text;
      for (const auto& line : reply) {
        if (!text.empty()) text += "\r\n";
        text += line;
      }
      return text;
    }
    if (errorBuffer[0] != '\0') return errorBuffer;
    return Curl().easy_strerror(rc);
  }
};

FtpConnection::FtpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FtpConnection::~FtpConnection() {
  // Only a live session has a QUIT to send.
  if (impl_ && impl_->curl) Close();
}

void FtpConnection::Close() {
  CheckNotWindowThread("FtpConnection::Close");
  if (impl_ && impl_->curl) {
    Impl& m = *impl_;
    CancelToken::Registration watch;
    if (m.cancel != nullptr) watch = CancelToken::Watch(m.cancel, [&m] { m.WakeSockets(); });
    // Cleaning the handle sends QUIT on the connection it keeps.
    Curl().easy_cleanup(m.curl);
    m.curl = nullptr;
  }
}

bool FtpConnection::SetCurrentDirectory(const std::string& directory) {
  CheckNotWindowThread("FtpConnection::SetCurrentDirectory");
  Impl& m = *impl_;
  if (!m.CanSend({&directory}, "Invalid directory name.")) return false;
  m.workingDirectory.clear();
  // The change itself says where to go: no remembered directory before it.
  const bool ok = m.SendCommands({"CWD " + directory, "*PWD"}, /*inDirectory=*/false);
  // Each upload repeats the change, so the files land there even if libcurl
  // ever had to open the session again; the server's absolute answer to PWD
  // keeps that repetition from descending twice into a relative folder. A
  // failed change leaves the server where it was, and so does the remembered
  // directory.
  if (ok)
    m.directory = m.workingDirectory.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? m.workingDirectory
                                                                                                  : std::string();
  return ok;
}

bool FtpConnection::RemoteSize(const std::string& remoteName, uint64_t* size) {
  CheckNotWindowThread("FtpConnection::RemoteSize");
  Impl& m = *impl_;
  if (!m.CanSend({&remoteName})) return false;
  m.sizeReply.clear();
  if (!m.SendCommands({"SIZE " + remoteName})) return false;
  // Only digits make a size: anything else is no answer to trust.
  const std::string& figure = m.sizeReply;
  if (figure.empty() || figure.size() > 19 || figure.find_first_not_of("0123456789") != std::string::npos)
    return m.Fail(FtpFailure::Other, "The server gave no size for " + remoteName + ".");
  *size = std::stoull(figure);
  return true;
}

bool FtpConnection::ReadFile(const std::string& remoteName, uint64_t maxBytes, std::string* content) {
  CheckNotWindowThread("FtpConnection::ReadFile");
  Impl& m = *impl_;
  if (!m.CanSend({&remoteName})) return false;
  char* escaped = Curl().easy_escape(m.curl, remoteName.data(), static_cast<int>(remoteName.size()));
  if (!escaped) return m.Fail(FtpFailure::Other, "Out of memory.");
  const std::string url = m.baseUrl + escaped;
  Curl().free(escaped);
  CurlSlist quote;
  if (!m.directory.empty()) quote.Append("*CWD " + m.directory);
  content->clear();
  m.download = content;
  m.downloadLimit = maxBytes;
  m.downloadTooLong = false;
  Curl().easy_setopt(m.curl, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(m.curl, CURLOPT_UPLOAD, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_NOBODY, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_TRANSFERTEXT, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, quote.list);
  Curl().easy_setopt(m.curl, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  Curl().easy_setopt(m.curl, CURLOPT_WRITEDATA, &m);
  bool ok = m.Perform();
  // Back to no body: every other call transfers none, and no later reply
  // may land in the caller's string.
  Curl().easy_setopt(m.curl, CURLOPT_NOBODY, 1L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, nullptr);
  m.download = nullptr;
  if (m.downloadTooLong) {
    content->clear();
    return m.Fail(FtpFailure::Other, remoteName + " is longer than " + std::to_string(maxBytes) + " bytes.");
  }
  if (!ok) content->clear();
  return ok;
}

bool FtpConnection::Rename(const std::string& fromName, const std::string& toName) {
  CheckNotWindowThread("FtpConnection::Rename");
  Impl& m = *impl_;
  return m.CanSend({&fromName, &toName}) && m.SendCommands({"RNFR " + fromName, "RNTO " + toName});
}

int FtpConnection::TryRenameFrom(const std::string& name) {
  CheckNotWindowThread("FtpConnection::TryRenameFrom");
  Impl& m = *impl_;
  if (!m.CanSend({&name})) return 0;
  // A refusal ends the call right at RNFR, so the reply kept is RNFR's own.
  if (m.SendCommands({"RNFR " + name})) return 350;
  return m.failure == FtpFailure::Refused ? LastReplyCode() : 0;
}

bool FtpConnection::DeleteFile(const std::string& remoteName) {
  CheckNotWindowThread("FtpConnection::DeleteFile");
  Impl& m = *impl_;
  return m.CanSend({&remoteName}) && m.SendCommands({"DELE " + remoteName});
}

int FtpConnection::LastReplyCode() const {
  const Impl& m = *impl_;
  if (m.reply.empty() || !IsReplyStart(m.reply.front())) return 0;
  return std::stoi(m.reply.front().substr(0, 3));
}

void FtpConnection::TraceNote(const std::string& text) {
  if (impl_->trace) impl_->trace(impl_->server, false, "** " + text);
}

bool FtpConnection::PutFile(const std::string& localPath, const std::string& remoteName, bool binary) {
  CheckNotWindowThread("FtpConnection::PutFile");
  Impl& m = *impl_;
  if (!m.curl) return m.Fail(FtpFailure::Other, "The FTP connection is closed.");
  if (remoteName.empty()) return m.Fail(FtpFailure::InvalidRequest, "No remote file name.");
  // The file is streamed from the read callback: a FIFO there would stall
  // libcurl, and the worker with it, for as long as nobody writes to it.
  RegularFile file = RegularFile::Open(localPath);
  if (!file.IsOpen()) {
    return m.Fail(FtpFailure::LocalFile,
                  "Cannot open the local file " + localPath + ": " +
                      (file.Status() == OpenStatus::kNotRegular ? std::string("not a regular file")
                                                                : std::string(strerror(file.Error()))));
  }
  char* escaped = Curl().easy_escape(m.curl, remoteName.data(), static_cast<int>(remoteName.size()));
  if (!escaped) return m.Fail(FtpFailure::Other, "Out of memory.");
  std::string url = m.baseUrl + escaped;
  Curl().free(escaped);

  CurlSlist quote;
  // "*": a refused change of directory does not stop the upload.
  if (!m.directory.empty()) quote.Append("*CWD " + m.directory);

  m.upload = file.Stream();
  Curl().easy_setopt(m.curl, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(m.curl, CURLOPT_NOBODY, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_UPLOAD, 1L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, quote.list);
  Curl().easy_setopt(m.curl, CURLOPT_TRANSFERTEXT, binary ? 0L : 1L);
  Curl().easy_setopt(m.curl, CURLOPT_READFUNCTION, &Impl::OnRead);
  Curl().easy_setopt(m.curl, CURLOPT_READDATA, &m);
  Curl().easy_setopt(m.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.Size()));
  m.reportProgress = true;
  bool ok = m.Perform();
  m.reportProgress = false;
  Curl().easy_setopt(m.curl, CURLOPT_UPLOAD, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, nullptr);
  Curl().easy_setopt(m.curl, CURLOPT_READDATA, nullptr);
  m.upload = nullptr;
  return ok;
}

void FtpConnection::SetProgressCallback(ProgressCallback callback) { impl_->progress = std::move(callback); }

const FtpConnection::ProgressCallback& FtpConnection::GetProgressCallback() const { return impl_->progress; }

void FtpConnection::SetCancelToken(const CancelToken* cancel) { impl_->cancel = cancel; }

const CancelToken* FtpConnection::GetCancelToken() const { return impl_->cancel; }

const std::string& FtpConnection::LastError() const { return impl_->lastError; }

FtpFailure FtpConnection::LastFailure() const { return impl_->failure; }

const std::string& FtpConnection::Server() const { return impl_->server; }

// libcurl is loaded and started at the first log-on (Curl() above); its
// global state stays for the life of the process: cleaning it up is not safe
// while another session could still be in use.
InternetSession::InternetSession() = default;

InternetSession::~InternetSession() = default;

std::unique_ptr<FtpConnection> InternetSession::OpenFtpConnection(const std::string& server,
                                                                  const std::string& userName,
                                                                  const std::string& password, uint16_t port,
                                                                  bool passive, std::string* errorText,
                                                                  const CancelToken* cancel, FtpFailure* failure) {
  CheckNotWindowThread("InternetSession::OpenFtpConnection");
  std::string ignored;
  std::string& error = errorText ? *errorText : ignored;
  error.clear();
  FtpFailure ignoredKind;
  FtpFailure& kind = failure ? *failure : ignoredKind;
  kind = FtpFailure::None;
  if (server.empty() || server.find_first_of(std::string("/\\@?#\r\n\0 ", 9)) != std::string::npos) {
    error = "Invalid server name.";
    kind = FtpFailure::InvalidRequest;
    return nullptr;
  }
  // A line end would let a credential carry a second command to the unit.
  const std::string lineEnds("\r\n\0", 3);
  if (userName.find_first_of(lineEnds) != std::string::npos || password.find_first_of(lineEnds) != std::string::npos) {
    error = "Invalid user name or password.";
    kind = FtpFailure::InvalidRequest;
    return nullptr;
  }
  const CurlLibrary& library = Curl();
  if (!library.loaded) {
    error = library.failure;
    kind = FtpFailure::Other;
    return nullptr;
  }
  auto impl = std::make_unique<FtpConnection::Impl>();
  impl->server = server;
  impl->port = port ? port : kFtpDefaultPort;
  impl->passive = passive;
  std::string host = server.find(':') != std::string::npos && server.front() != '[' ? "[" + server + "]" : server;
  impl->baseUrl = "ftp://" + host + ":" + std::to_string(impl->port) + "/";
  impl->curl = Curl().easy_init();
  if (!impl->curl) {
    error = "Cannot start an FTP session.";
    kind = FtpFailure::Other;
    return nullptr;
  }
  impl->trace = trace_;
  impl->SetCommonOptions();
  // Credentials go beside the URL, never inside it, so ':' '@' '/' in them
  // are sent as they are.
  Curl().easy_setopt(impl->curl, CURLOPT_USERNAME, userName.c_str());
  Curl().easy_setopt(impl->curl, CURLOPT_PASSWORD, password.c_str());
  // Log-on only: USER, PASS, PWD, and the connection stays in this handle.
  Curl().easy_setopt(impl->curl, CURLOPT_URL, impl->baseUrl.c_str());
  Curl().easy_setopt(impl->curl, CURLOPT_NOBODY, 1L);
  impl->cancel = cancel;
  const bool ok = impl->Perform();
  if (!ok) {
    error = impl->lastError;
    kind = impl->failure;
    // The handle may still say QUIT and wait for the answer: a cancel cuts
    // that short too.
    CancelToken::Registration watch;
    if (cancel != nullptr) watch = CancelToken::Watch(cancel, [&impl] { impl->WakeSockets(); });
    Curl().easy_cleanup(impl->curl);
    impl->curl = nullptr;
    return nullptr;
  }
  // The token belongs to this call; the connection outlives it.
  impl->cancel = nullptr;
  return std::unique_ptr<FtpConnection>(new FtpConnection(std::move(impl)));
}

}  // namespace corvane
