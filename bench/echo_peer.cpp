// The least a peer can do on the control channel: send back whatever
// arrives, on blocking sockets, one connection at a time. The round-trip
// figures are measured against it, so that what the simulator and the link
// add shows as a ratio.
//
//   echo_peer --address 127.x.y.z [--port P]
//
// Like the simulator it prints "READY <address>" once it listens, exits 3
// when the address cannot be bound, and ends on SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string address;
  int port = 6164;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // Loopback only, like everything the benchmarks start.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "usage: echo_peer --address 127.x.y.z [--port P]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, 16) != 0)
    return 3;
  std::printf("READY %s\n", address.c_str());
  std::fflush(stdout);

  // SIGTERM's default action ends the process; nothing here needs cleaning.
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd] {
      // As the simulator does on its control connections.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char buffer[4096];
      for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
      }
      close(fd);
    }).detach();
  }
}
