#pragma once
// The exporter on HTTP (libmicrohttpd). The library bounds what a client can
// make us hold: each connection's request line and headers must fit a fixed
// memory budget (else 414 or 431), connections are limited in number and
// dropped when idle, and each request gets a thread of its own, so a slow
// unit holds up only the scrape that asked for it.

#include <string>

#include "exporter/Exporter.h"

struct MHD_Daemon;

namespace corvane::exporter {

// "host:port", ":port" (every address) or "[v6]:port". False with the reason.
struct ListenAddress {
  std::string host;  // empty: every address
  int port = 0;
};
bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error);

class HttpServer {
 public:
  explicit HttpServer(Exporter& exporter) : exporter_(exporter) {}
  ~HttpServer() { Stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving. False with the reason; *addressTaken tells
  // "the address is in use" from other failures.
  bool Start(const ListenAddress& address, std::string* error, bool* addressTaken);
  void Stop();
  int Port() const { return port_; }  // the port bound (for port 0)

 private:
  Exporter& exporter_;
  MHD_Daemon* daemon_ = nullptr;
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace corvane::exporter
