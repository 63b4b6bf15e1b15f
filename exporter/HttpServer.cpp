/*
 * Serves the Exporter over libmicrohttpd: Start builds and binds a listening socket, learns the
 * port actually bound and hands the socket to a daemon that runs Answer on a thread per
 * connection. Answer gathers the query and headers through Collect, refuses a damaged request with
 * 400, passes the rest to Exporter::Handle and turns its HttpReply into a library response.
 * ParseListenAddress checks the text that Start later receives, and Stop ends the daemon.
 */
#include "exporter/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <microhttpd.h>

namespace corvane::exporter {

namespace {

// A request line and all headers must fit in this per connection; larger
// ones get 414 or 431 from the library, never more of our memory.
constexpr size_t kConnectionMemory = 32 * 1024;
// A connection that sends nothing this long is closed.
constexpr unsigned kIdleSeconds = 60;

struct Collected {
  std::vector<std::pair<std::string, std::string>>* list;
  bool damaged = false;  // a NUL inside a name or value, or too many of them
};

enum MHD_Result Collect(void* cls, enum MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize) {
  auto* collected = static_cast<Collected*>(cls);
  // Bounded by the connection's memory budget already; this is a second fence.
  if (collected->list->size() >= 256) {
    collected->damaged = true;
    // MHD_NO ends the library's iteration, so the list stops at 256 entries and the request is
    // refused as damaged.
    return MHD_NO;
  }
  // The library passes names and values with their sizes, so each string is built from the size,
  // keeping any NUL inside for the test below; a missing key or value becomes empty.
  std::string name(key ? key : "", key ? keySize : 0), text(value ? value : "", value ? valueSize : 0);
  // "%00" would end the text early for anyone reading it as a C string: the
  // request is not what it seems, so it is refused whole.
  if (name.find('\0') != std::string::npos || text.find('\0') != std::string::npos) collected->damaged = true;
  collected->list->emplace_back(std::move(name), std::move(text));
  return MHD_YES;
}

enum MHD_Result Answer(void* cls, struct MHD_Connection* connection, const char* url, const char* method,
                       const char* /*version*/, const char* /*uploadData*/, size_t* uploadDataSize, void** state) {
  auto& exporter = *static_cast<Exporter*>(cls);
  // The first call only announces the request; a body, if any, follows in
  // further calls and is thrown away (nothing here takes one).
  static int announced;
  // The address of the static int only marks the connection as announced; it is never read, so
  // every connection can share it.
  if (*state == nullptr) {
    *state = &announced;
    return MHD_YES;
  }
  // Setting *uploadDataSize to 0 reports the chunk as consumed and so discards it; only the call
  // with no more data goes on to answer.
  if (*uploadDataSize != 0) {
    *uploadDataSize = 0;
    return MHD_YES;
  }
  HttpRequest request;
  request.method = method ? method : "";
  request.path = url ? url : "";
  Collected query{&request.query}, headers{&request.headers};
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, Collect, &query);
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, Collect, &headers);
  HttpReply reply;
  try {
    // A damaged request never reaches Handle, so it is counted here under the handler name other.
    if (query.damaged || headers.damaged) {
      reply.status = 400;
      reply.body = "The request holds a NUL byte or too many parameters or headers.\n";
      exporter.CountReply("other", reply.status);
    } else {
      reply = exporter.Handle(request);
    }
  } catch (const std::exception& e) {
    // Out of memory or threads: say so rather than drop the connection.
    reply.status = 500;
    reply.body = std::string("Internal error: ") + e.what() + "\n";
  }
  // HEAD runs the same handler as GET so the status and headers match; only the body is dropped.
  if (request.method == "HEAD") reply.body.clear();
  struct MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const enum MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error) {
  // The last colon splits host from port, so "[::1]:9891" gives host [::1] and port 9891, and
  // ":9891" gives an empty host.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *error = "--web.listen-address '" + text + "' needs a port: HOST:PORT or :PORT";
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // At most five digits keeps std::stoi from overflowing before the 65535 test; an empty port
  // after the colon is refused too.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    *error = "--web.listen-address '" + text + "': the port must be 0 to 65535";
    return false;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  // Only numeric IPv4 or IPv6 text passes; an empty host stays empty and means every address in
  // Start.
  if (!host.empty() && inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
    *error = "--web.listen-address '" + text + "': give an IP address (no host names), or none for every address";
    return false;
  }
  address->host = host;
  address->port = std::stoi(port);
  return true;
}

bool HttpServer::Start(const ListenAddress& address, std::string* error, bool* addressTaken) {
  *addressTaken = false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET6;
  if (address.host.empty()) {
    // Every address, IPv6 and IPv4 alike; a machine without IPv6 gets IPv4.
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v6;
  } else if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
             inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
    family = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The storage is cleared so nothing from the IPv4 attempt above stays in it before it is
    // filled as IPv6.
    storage = {};
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr);
    v6->sin6_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v6;
  }
  socket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only the every-address case falls back: when no IPv6 socket can be made, it is retried as IPv4
  // on INADDR_ANY.
  if (socket_ < 0 && family == AF_INET6 && address.host.empty()) {
    family = AF_INET;
    storage = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v4;
    socket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (socket_ < 0) {
    *error = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1, off = 0;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Turning IPV6_V6ONLY off lets the one IPv6 socket take IPv4 connections too, as mapped
  // addresses.
  if (family == AF_INET6 && address.host.empty()) setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // errno is read for addressTaken and the message before close can change it; main's exit code 3
  // rests on EADDRINUSE here.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(socket_, 64) != 0) {
    *addressTaken = errno == EADDRINUSE;
    *error = std::string("cannot listen: ") + std::strerror(errno);
    ::close(socket_);
    socket_ = -1;
    return false;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  // With port 0 the kernel picks a port; getsockname reads it back for Port(), from the IPv4 or
  // IPv6 form the socket has.
  getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

  const ProbeLimits& limits = exporter_.Config().limits;
  // The daemon listens on our socket rather than opening its own; each connection gets its own
  // thread with a one-mebibyte stack, and the connection count comes from the configured limits.
  daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
                             nullptr, &Answer, &exporter_, MHD_OPTION_LISTEN_SOCKET, socket_,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_LIMIT,
                             static_cast<unsigned>(limits.maxConnections), MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                             MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(1) << 20, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "the HTTP server did not start";
    ::close(socket_);
    socket_ = -1;
    return false;
  }
  socket_ = -1;  // the daemon closes it when it stops
  return true;
}

void HttpServer::Stop() {
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

}  // namespace corvane::exporter
