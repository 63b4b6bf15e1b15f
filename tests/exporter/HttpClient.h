#pragma once
// A plain HTTP/1.1 exchange over one loopback connection, for the
// exporter's tests and its benchmark: sends the request as given (so a test
// can send a malformed one) and reads the reply until the server closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace corvane::testing {

struct HttpResult {
  int status = 0;  // 0: no reply at all (refused, closed, timed out)
  std::string headers;
  std::string body;
};

// raw: the whole request. Waits at most `seconds` for the reply.
inline HttpResult HttpExchange(const std::string& host, int port, const std::string& raw, double seconds = 20) {
  HttpResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return result;
  }
  size_t sent = 0;
  while (sent < raw.size()) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer (and close) before it read everything
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12 || end == std::string::npos) return result;
  result.status = std::stoi(reply.substr(9, 3));
  result.headers = reply.substr(0, end);
  result.body = reply.substr(end + 4);
  return result;
}

// GET path (with its query), extra header lines each ending in \r\n.
inline HttpResult HttpGet(const std::string& host, int port, const std::string& path, const std::string& headers = "",
                          double seconds = 20) {
  return HttpExchange(host, port,
                      "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers + "\r\n",
                      seconds);
}

}  // namespace corvane::testing
