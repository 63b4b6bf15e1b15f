#pragma once
// The FTP session with the unit, over libcurl: one easy handle logged on at
// connect time in active mode and reused for every later command, so the
// session the user opened is the one that carries the uploads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

class CancelToken;
enum class FtpFailure { None, Refused, CouldNotConnect, TimedOut, Cancelled, Other };

class FtpConnection {
 public:
  ~FtpConnection();
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  // Ends the session (QUIT). Safe to call twice.
  void Close();

  // Changes the server's current directory for later uploads.
  bool SetCurrentDirectory(const std::string& directory);

  // Uploads a local file under remoteName into the current directory,
  // streaming it from disk. binary: TYPE I, else TYPE A.
  bool PutFile(const std::string& localPath, const std::string& remoteName, bool binary = true);

  // Told while an upload runs: bytes sent so far and the file's size. Called
  // on the thread that runs PutFile.
  using ProgressCallback = std::function<void(uint64_t sent, uint64_t total)>;
  void SetProgressCallback(ProgressCallback callback);
  const ProgressCallback& GetProgressCallback() const;

  // The server's text (or libcurl's) for the last failure.
  const std::string& LastError() const;

  const std::string& Server() const;
  void SetCancelToken(const CancelToken* cancel) { (void)cancel; }

 private:
  friend class InternetSession;
  struct Impl;
  explicit FtpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Stands for the process's internet session: created once, before any
// connection, and outlives them all.
class InternetSession {
 public:
  InternetSession();
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  // Logs on to server:port in active mode. On failure returns null and puts
  // the reason in *errorText: the server's own reply when it gave one,
  // otherwise libcurl's description, cut to 1024 characters; empty only when
  // there is nothing to tell.
  std::unique_ptr<FtpConnection> OpenFtpConnection(const std::string& server, const std::string& userName,
                                                   const std::string& password, uint16_t port,
                                                   bool passive, std::string* errorText,
                                                   const CancelToken* cancel = nullptr, FtpFailure* failure = nullptr);
};

inline constexpr uint16_t kFtpDefaultPort = 21;

}  // namespace corvane
