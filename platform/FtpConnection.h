#pragma once
// The FTP session with the unit, over libcurl: one easy handle logged on at
// connect time in active mode and reused for every later command, so the
// session the user opened is the one that carries the uploads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Cancel.h"

namespace corvane {

// What kind of failure a call met, beside its text (LastError, errorText),
// so the window can say in plain words what happened and show the text as
// the detail.
enum class FtpFailure {
  None,             // the call succeeded
  Refused,          // the server answered with a refusal (a 4xx or 5xx reply)
  CouldNotConnect,  // no connection to the server (or, in active mode, back from it)
  TimedOut,         // the server stopped answering within the time limits
  ConnectionLost,   // the connection broke off during the call
  Cancelled,        // the cancel token was cancelled
  LocalFile,        // the local file could not be opened or read
  InvalidRequest,   // refused before anything was sent: a name or credential the server must not see
  Other,            // anything else; the text tells
};

class FtpConnection {
 public:
  ~FtpConnection();
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  // Ends the session (QUIT). Safe to call twice. Never on the window's
  // thread: it waits for the server.
  void Close();

  // Changes the server's current directory for later uploads. Never on the
  // window's thread.
  bool SetCurrentDirectory(const std::string& directory);

  // Uploads a local file under remoteName into the current directory,
  // streaming it from disk. binary: TYPE I, else TYPE A. Never on the
  // window's thread.
  bool PutFile(const std::string& localPath, const std::string& remoteName, bool binary = true);

  // A Cancel of the token, from any thread, ends the call in progress at
  // once: its connections are reset (so a server cannot take a cut-off
  // upload for a whole file), and it fails with FtpFailure::Cancelled, as
  // does every later call while this token is set. Null: no cancel. Set it
  // between calls, on the thread that makes them, and clear it before the
  // token goes.
  void SetCancelToken(const CancelToken* cancel);
  const CancelToken* GetCancelToken() const;

  // The size the server gives for a file in the current directory (SIZE);
  // false when it cannot tell (a server without SIZE says so as Refused).
  bool RemoteSize(const std::string& remoteName, uint64_t* size);

  // Reads a file of the current directory into content (RETR, binary). A
  // file longer than maxBytes is not read to its end: the call fails and
  // content is left empty. A server without RETR fails as Refused.
  bool ReadFile(const std::string& remoteName, uint64_t maxBytes, std::string* content);

  // Renames a file in the current directory (RNFR, then RNTO). False when
  // the server refuses either step: LastReplyCode tells a server that has
  // no renaming at all (500, 502, 504) from one that refuses this rename.
  bool Rename(const std::string& fromName, const std::string& toName);

  // Sends RNFR alone and returns the number of the server's reply (0 when
  // none came): 350 or 550 from a server that knows renaming, 500, 502 or
  // 504 from one that does not. Any next command but RNTO drops the pending
  // rename on the server.
  int TryRenameFrom(const std::string& name);

  // Deletes a file in the current directory (DELE).
  bool DeleteFile(const std::string& remoteName);

  // The number of the server's latest reply (550, say); 0 when none came.
  int LastReplyCode() const;

  // A line of the program's own in the trace (when one is kept), so whoever
  // reads it learns why the exchange goes as it does.
  void TraceNote(const std::string& text);

  // Told while an upload runs: bytes sent so far and the file's size. Called
  // on the thread that runs PutFile.
  using ProgressCallback = std::function<void(uint64_t sent, uint64_t total)>;
  void SetProgressCallback(ProgressCallback callback);
  const ProgressCallback& GetProgressCallback() const;

  // The server's text (or libcurl's) for the last failure.
  const std::string& LastError() const;
  // The kind of the last failure; None after a success.
  FtpFailure LastFailure() const;

  const std::string& Server() const;

 private:
  friend class InternetSession;
  struct Impl;
  explicit FtpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One line of the FTP command exchange, for a trace: sent (a command, any
// password masked) or received (a reply line), and the server it went to.
using FtpTraceSink = std::function<void(const std::string& server, bool sent, const std::string& line)>;

// Stands for the process's internet session: created once, before any
// connection, and outlives them all.
class InternetSession {
 public:
  InternetSession();
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  // Every connection opened after this call tells its command exchange to
  // the sink (from the thread that runs it). Set before connections open.
  void SetTrace(FtpTraceSink sink) { trace_ = std::move(sink); }

  // Logs on to server:port in active mode. On failure returns null and puts
  // the reason in *errorText: the server's own reply when it gave one,
  // otherwise libcurl's description, cut to 1024 characters; empty only when
  // there is nothing to tell. *failure (when given) gets its kind, None on
  // success. A Cancel of `cancel` from any thread ends the log-on at once;
  // the connection returned has no cancel token of its own (SetCancelToken).
  // Never on the window's thread.
  std::unique_ptr<FtpConnection> OpenFtpConnection(const std::string& server, const std::string& userName,
                                                   const std::string& password, uint16_t port, bool passive,
                                                   std::string* errorText, const CancelToken* cancel = nullptr,
                                                   FtpFailure* failure = nullptr);

 private:
  FtpTraceSink trace_;
};

inline constexpr uint16_t kFtpDefaultPort = 21;

}  // namespace corvane
