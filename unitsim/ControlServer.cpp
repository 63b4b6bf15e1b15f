#include "unitsim/ControlServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "unitsim/ClientSlot.h"

namespace unitsim {

namespace {

using Clock = std::chrono::steady_clock;

// Out of descriptors or threads the listener stays readable, so an accept
// retried at once would spin; pause this long first.
constexpr int kBackOffMs = 100;
// A burst of clients (a test opening many connections at once) waits in the
// queue instead of having its connection attempts dropped and retried.
constexpr int kListenBacklog = 128;

bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool ParseByte(const std::string& text, uint8_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xFF) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

bool FaultsApply(const std::vector<uint8_t>& request, const FaultOptions& faults) {
  if (faults.faultOn.empty()) return true;
  for (const RequestSelector& s : faults.faultOn)
    if (s.Matches(request)) return true;
  return false;
}

}  // namespace

bool ParseSelector(const std::string& text, RequestSelector* selector) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  RequestSelector s;
  if (!ParseByte(text.substr(0, colon), &s.code) || !ParseByte(text.substr(colon + 1), &s.sub)) return false;
  *selector = s;
  return true;
}

ReplyPlan PlanReply(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply,
                    const FaultOptions& faults) {
  ReplyPlan plan;
  if (!FaultsApply(request, faults)) {
    if (!reply.empty()) plan.pieces.push_back(reply);
    return plan;
  }
  if (faults.noReply) return plan;
  std::vector<uint8_t> bytes = reply;
  if (faults.missingBytes > 0) {
    const size_t drop = std::min(bytes.size(), static_cast<size_t>(faults.missingBytes));
    bytes.resize(bytes.size() - drop);
  }
  if (faults.extraBytes > 0) bytes.resize(bytes.size() + static_cast<size_t>(faults.extraBytes), 0x00);
  plan.firstDelayMs = std::max(0, faults.replyDelayMs);
  plan.gapMs = std::max(0, faults.splitGapMs);
  if (bytes.empty()) return plan;
  // As even as it goes; a reply shorter than the piece count gives one byte a piece.
  const size_t count = std::min(bytes.size(), static_cast<size_t>(std::max(1, faults.splitPieces)));
  const size_t base = bytes.size() / count, longer = bytes.size() % count;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = base + (i < longer ? 1 : 0);
    plan.pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return plan;
}

std::string HexLine(const std::vector<uint8_t>& bytes) {
  std::string line;
  char hex[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
    line += hex;
  }
  return line;
}

struct ControlServer::Impl {
  Impl(ControlServerOptions o, UnitState& s) : options(std::move(o)), state(s) {}

  // A connection as its own thread and the accepting thread both see it.
  using Connection = ClientSlot;

  ControlServerOptions options;
  UnitState& state;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  uint16_t port = 0;
  std::mutex logMutex;
  std::list<Connection> connections;  // touched only by the thread in Run()

  bool Stopping() const {
    pollfd p{stopPipe[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Sleeps unless the server stops first; false when it stopped.
  bool Pause(int ms) const {
    if (ms <= 0) return !Stopping();
    pollfd p{stopPipe[0], POLLIN, 0};
    for (;;) {
      const int n = poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;  // a rare early wake only shortens the pause
      return n == 0;
    }
  }

  // Waits for room to send. While it waits the connection is neither busy
  // nor active: a client that does not read its replies may be made to give
  // way, and the wait ends at the idle time-out, counted from the request's
  // arrival, so no client can hold its place by never reading. False when
  // the send is to be given up.
  bool WaitToSend(Connection& c, int fd) const {
    Clock::time_point idleSince;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.evicted) return false;
      c.busy = false;
      c.sending = true;
      idleSince = c.idleSince;
    }
    bool ready = false;
    for (;;) {
      int timeoutMs = -1;
      if (options.idleTimeoutMs > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            idleSince + std::chrono::milliseconds(options.idleTimeoutMs) - Clock::now());
        if (left.count() <= 0) break;
        timeoutMs = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
      const int n = poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      ready = n > 0 && !fds[1].revents && !(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL));
      break;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sending = false;
    c.busy = true;
    return ready && !c.evicted;
  }

  bool SendAll(Connection& c, const std::vector<uint8_t>& bytes) const {
    const int fd = c.fd;
    size_t done = 0;
    // A reply nearly always fits the socket's buffer at once: send first and
    // wait only when it does not, so a plain reply costs one system call.
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (!WaitToSend(c, fd)) return false;
    }
    return true;
  }

  void Log(const std::vector<uint8_t>& request) {
    if (options.logFile.empty()) return;
    const std::string line = HexLine(request) + "\n";
    std::lock_guard<std::mutex> lock(logMutex);
    const int fd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line, so a reader never sees half a request.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }

  // Handles one request; false when the connection is to be dropped.
  bool Serve(Connection& c, const std::vector<uint8_t>& request) {
    Log(request);
    for (const RequestSelector& s : options.faults.closeOn)
      if (s.Matches(request)) return false;
    const Response response = state.Handle(request);
    state.SaveTo(options.stateFile);
    if (!response.answered) return !response.closeConnection;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.proven = true;  // a request the unit knows: a client, not a bare connection
    }
    const ReplyPlan plan = PlanReply(request, response.reply, options.faults);
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
      // No pause asked for, no wait: the reply goes out at once.
      const int pauseMs = i == 0 ? plan.firstDelayMs : plan.gapMs;
      if (pauseMs > 0 && !Pause(pauseMs)) return false;
      if (!SendAll(c, plan.pieces[i])) return false;
    }
    if (plan.pieces.empty() && plan.firstDelayMs > 0 && !Pause(plan.firstDelayMs)) return false;
    return !response.closeConnection;
  }

  static bool Evicted(Connection& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.evicted;
  }

  // Serve() with the connection marked busy meanwhile (but for a wait on a
  // client that does not read); false when the connection is to be dropped.
  bool ServeMarkedBusy(Connection& c, const std::vector<uint8_t>& request) {
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.busy = true;
      c.idleSince = Clock::now();  // a request arrived: the client is active
    }
    const bool keep = Serve(c, request);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.busy = false;
    c.idleSince = Clock::now();
    return keep && !c.evicted;
  }

  void ServeConnection(Connection& c) {
    const int fd = c.fd;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The idle time-out lives on the socket, set once, so waiting for the
    // next request is the receive itself: one system call per request. A
    // stop or an eviction shuts the socket down, which ends that receive.
    if (options.idleTimeoutMs > 0) {
      timeval limit{};
      limit.tv_sec = options.idleTimeoutMs / 1000;
      limit.tv_usec = (options.idleTimeoutMs % 1000) * 1000;
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    RequestReader reader;
    std::vector<uint8_t> request;
    uint8_t buffer[4096];
    bool keep = true;
    while (keep) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      // Closed by the client, shut down by Stop() or an eviction, silent
      // past the idle time-out (EAGAIN), or a failed socket.
      if (got <= 0) break;
      // An eviction shuts down only the reading side: bytes already in the
      // buffer still arrive, but are not served.
      if (Evicted(c)) break;
      reader.Feed(buffer, static_cast<size_t>(got));
      for (;;) {
        const RequestReader::Result r = reader.Next(&request);
        if (r == RequestReader::Result::kNeedMore) break;
        // A set longer than the unit's buffer: nothing after it can be framed.
        if (r == RequestReader::Result::kTooLong || !ServeMarkedBusy(c, request)) {
          keep = false;
          break;
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.fd = -1;
    }
    ::close(fd);
  }

  // Ends every connection's wait for its next request: a thread blocked in
  // recv() returns at once. Only the thread that owns the list calls it.
  void ShutDownConnections() {
    for (Connection& c : connections) {
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }

  // Serves fd on a thread of its own; false when no thread can be had.
  bool StartConnection(int fd, uint32_t peer) {
    connections.emplace_back();
    Connection& c = connections.back();
    c.fd = fd;
    c.peer = peer;
    try {
      c.thread = std::thread([this, &c] {
        ServeConnection(c);
        c.done.store(true);
      });
    } catch (const std::system_error&) {
      connections.pop_back();
      return false;
    }
    return true;
  }

  void Reap(bool all) {
    for (auto it = connections.begin(); it != connections.end();) {
      if (all || it->done.load()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
};

ControlServer::ControlServer(ControlServerOptions options, UnitState& state)
    : impl_(std::make_unique<Impl>(std::move(options), state)) {
  if (pipe2(impl_->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    impl_->stopPipe[0] = impl_->stopPipe[1] = -1;
  }
}

ControlServer::~ControlServer() {
  Stop();
  impl_->ShutDownConnections();
  impl_->Reap(true);
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  for (int fd : impl_->stopPipe)
    if (fd >= 0) ::close(fd);
}

bool ControlServer::Listen() {
  if (impl_->stopPipe[0] < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(impl_->options.port);
  if (inet_pton(AF_INET, impl_->options.address.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->listenFd = fd;
  return true;
}

uint16_t ControlServer::Port() const { return impl_->port; }

void ControlServer::Run() {
  Impl& d = *impl_;
  if (d.listenFd < 0) return;
  for (;;) {
    pollfd fds[2] = {{d.listenFd, POLLIN, 0}, {d.stopPipe[0], POLLIN, 0}};
    const int n = poll(fds, 2, 1000);  // the timeout only paces the reaping of finished threads
    if (n < 0 && errno != EINTR) break;
    d.Reap(false);
    if (n <= 0) continue;
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (OutOfResources(errno) && !d.Pause(kBackOffMs)) break;
      continue;
    }
    const uint32_t peer = PeerOf(fd);
    if (!MakeRoom(d.connections, peer, kMaxControlConnections, kMaxControlConnectionsPerPeer)) {
      ::close(fd);  // every connection that could give way is in the middle of a request
      continue;
    }
    if (!d.StartConnection(fd, peer)) {
      ::close(fd);
      if (!d.Pause(kBackOffMs)) break;
    }
  }
  d.ShutDownConnections();
  d.Reap(true);
}

void ControlServer::Stop() {
  if (impl_->stopPipe[1] >= 0) {
    const char c = 1;
    ssize_t ignored = ::write(impl_->stopPipe[1], &c, 1);
    (void)ignored;
  }
}

}  // namespace unitsim
