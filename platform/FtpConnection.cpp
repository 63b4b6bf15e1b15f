#include "platform/FtpConnection.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/RegularFile.h"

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
    const bool bound = Bind(handle, "curl_global_init", &c.global_init) &&
                       Bind(handle, "curl_easy_init", &c.easy_init) &&
                       Bind(handle, "curl_easy_setopt", &c.easy_setopt) &&
                       Bind(handle, "curl_easy_perform", &c.easy_perform) &&
                       Bind(handle, "curl_easy_cleanup", &c.easy_cleanup) &&
                       Bind(handle, "curl_easy_strerror", &c.easy_strerror) &&
                       Bind(handle, "curl_easy_escape", &c.easy_escape) && Bind(handle, "curl_free", &c.free) &&
                       Bind(handle, "curl_slist_append", &c.slist_append) &&
                       Bind(handle, "curl_slist_free_all", &c.slist_free_all);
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
  std::string directory;  // remembered for uploads; empty when none was set
  std::string workingDirectory;  // from the server's latest 257 reply
  std::string lastError;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The server's latest reply, kept line by line; a multi-line reply
  // ("530-..." up to "530 ...") stays together.
  std::vector<std::string> reply;
  bool inMultiLine = false;
  std::string multiLineCode;

  ProgressCallback progress;
  FILE* upload = nullptr;

  ~Impl() {
    if (curl) Curl().easy_cleanup(curl);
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
      if (line.size() >= 4 && line.compare(0, 3, self->multiLineCode) == 0 && line[3] == ' ')
        self->inMultiLine = false;
    } else if (IsReplyStart(line)) {
      self->reply.assign(1, line);
      if (line.compare(0, 4, "257 ") == 0) self->ParseWorkingDirectory(line);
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
    if (n == 0 && ferror(self->upload)) return CURL_READFUNC_ABORT;
    return n;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow) {
    auto* self = static_cast<Impl*>(user);
    if (self->progress) self->progress(static_cast<uint64_t>(uploadNow), static_cast<uint64_t>(uploadTotal));
    return 0;
  }

  // Options every request on this handle shares.
  void SetCommonOptions() {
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
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    Curl().easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (passive) {
      Curl().easy_setopt(curl, CURLOPT_FTPPORT, nullptr);
    } else {
      Curl().easy_setopt(curl, CURLOPT_FTPPORT, "-");
    }
  }

  bool Perform() {
    errorBuffer[0] = '\0';
    reply.clear();
    inMultiLine = false;
    CURLcode rc = Curl().easy_perform(curl);
    if (rc == CURLE_OK) {
      lastError.clear();
      return true;
    }
    lastError = Cut(ErrorText(rc));
    return false;
  }

  // The server's own reply when it refused something, else libcurl's text.
  std::string ErrorText(CURLcode rc) const {
    if (!reply.empty() && !inMultiLine && (reply.front()[0] == '4' || reply.front()[0] == '5')) {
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

FtpConnection::~FtpConnection() { Close(); }

void FtpConnection::Close() {
  if (impl_ && impl_->curl) {
    // Cleaning the handle sends QUIT on the connection it keeps.
    Curl().easy_cleanup(impl_->curl);
    impl_->curl = nullptr;
  }
}

bool FtpConnection::SetCurrentDirectory(const std::string& directory) {
  Impl& m = *impl_;
  if (!m.curl) {
    m.lastError = "The FTP connection is closed.";
    return false;
  }
  // A line end would let the text carry a second command to the unit.
  if (directory.empty() || directory.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    m.lastError = "Invalid directory name.";
    return false;
  }
  CurlSlist quote;
  quote.Append("CWD " + directory);
  quote.Append("*PWD");
  m.workingDirectory.clear();
  Curl().easy_setopt(m.curl, CURLOPT_URL, m.baseUrl.c_str());
  Curl().easy_setopt(m.curl, CURLOPT_UPLOAD, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_NOBODY, 1L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, quote.list);
  Curl().easy_setopt(m.curl, CURLOPT_NOPROGRESS, 1L);
  bool ok = m.Perform();
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, nullptr);
  // Each upload repeats the change, so the files land there even if libcurl
  // ever had to open the session again; the server's absolute answer to PWD
  // keeps that repetition from descending twice into a relative folder. A
  // failed change leaves the server where it was, and so does the remembered
  // directory.
  if (ok) m.directory = m.workingDirectory.find_first_of(std::string("\r\n\0", 3)) == std::string::npos
                            ? m.workingDirectory
                            : std::string();
  return ok;
}

bool FtpConnection::PutFile(const std::string& localPath, const std::string& remoteName, bool binary) {
  Impl& m = *impl_;
  if (!m.curl) {
    m.lastError = "The FTP connection is closed.";
    return false;
  }
  if (remoteName.empty()) {
    m.lastError = "No remote file name.";
    return false;
  }
  // The file is streamed from the read callback: a FIFO there would stall
  // libcurl, and the worker with it, for as long as nobody writes to it.
  RegularFile file = RegularFile::Open(localPath);
  if (!file.IsOpen()) {
    m.lastError = Cut("Cannot open the local file " + localPath + ": " +
                      (file.Status() == OpenStatus::kNotRegular ? std::string("not a regular file")
                                                                : std::string(strerror(file.Error()))));
    return false;
  }
  char* escaped = Curl().easy_escape(m.curl, remoteName.data(), static_cast<int>(remoteName.size()));
  if (!escaped) {
    m.lastError = "Out of memory.";
    return false;
  }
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
  Curl().easy_setopt(m.curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  Curl().easy_setopt(m.curl, CURLOPT_XFERINFODATA, &m);
  Curl().easy_setopt(m.curl, CURLOPT_NOPROGRESS, m.progress ? 0L : 1L);
  bool ok = m.Perform();
  Curl().easy_setopt(m.curl, CURLOPT_UPLOAD, 0L);
  Curl().easy_setopt(m.curl, CURLOPT_QUOTE, nullptr);
  Curl().easy_setopt(m.curl, CURLOPT_NOPROGRESS, 1L);
  Curl().easy_setopt(m.curl, CURLOPT_READDATA, nullptr);
  m.upload = nullptr;
  return ok;
}

void FtpConnection::SetProgressCallback(ProgressCallback callback) { impl_->progress = std::move(callback); }

const FtpConnection::ProgressCallback& FtpConnection::GetProgressCallback() const { return impl_->progress; }

const std::string& FtpConnection::LastError() const { return impl_->lastError; }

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
                                                                  const CancelToken*, FtpFailure* failure) {
  if (failure) *failure = FtpFailure::Other;
  std::string ignored;
  std::string& error = errorText ? *errorText : ignored;
  error.clear();
  if (server.empty() || server.find_first_of(std::string("/\\@?#\r\n\0 ", 9)) != std::string::npos) {
    error = "Invalid server name.";
    return nullptr;
  }
  // A line end would let a credential carry a second command to the unit.
  const std::string lineEnds("\r\n\0", 3);
  if (userName.find_first_of(lineEnds) != std::string::npos || password.find_first_of(lineEnds) != std::string::npos) {
    error = "Invalid user name or password.";
    return nullptr;
  }
  const CurlLibrary& library = Curl();
  if (!library.loaded) {
    error = library.failure;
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
    return nullptr;
  }
  impl->SetCommonOptions();
  // Credentials go beside the URL, never inside it, so ':' '@' '/' in them
  // are sent as they are.
  Curl().easy_setopt(impl->curl, CURLOPT_USERNAME, userName.c_str());
  Curl().easy_setopt(impl->curl, CURLOPT_PASSWORD, password.c_str());
  // Log-on only: USER, PASS, PWD, and the connection stays in this handle.
  Curl().easy_setopt(impl->curl, CURLOPT_URL, impl->baseUrl.c_str());
  Curl().easy_setopt(impl->curl, CURLOPT_NOBODY, 1L);
  if (!impl->Perform()) {
    error = impl->lastError;
    return nullptr;
  }
  return std::unique_ptr<FtpConnection>(new FtpConnection(std::move(impl)));
}

}  // namespace corvane
