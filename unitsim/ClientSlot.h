#pragma once
// One connected client of the simulator's servers (the control port and
// FTP), and how a full server makes room: a client that has not shown it is
// one (no log-on, no valid request) gives way first, then the one idle the
// longest; one busy with a request never does. A client stalled in a reply
// it does not read counts as idle, not busy. One peer address holds only
// part of the places, so a single neighbour cannot take them all.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace unitsim {

struct ClientSlot {
  using Clock = std::chrono::steady_clock;

  std::thread thread;
  std::atomic<bool> done{false};
  uint32_t peer = 0;                           // the client's address, network order; set before the thread starts
  std::mutex mutex;                            // guards the six below
  int fd = -1;                                 // -1 once its thread closes it
  bool busy = false;                           // serving a request: does not give way to a new client
  bool evicted = false;                        // gave way: its thread ends it at the next wait
  bool proven = false;                         // logged on, or sent a request the unit knows
  bool sending = false;                        // waiting for the client to take a reply
  Clock::time_point idleSince = Clock::now();  // the last request was done (or the accept)
};

// The peer address of a connected socket, network order; 0 when unknown.
inline uint32_t PeerOf(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return 0;
  return peer.sin_addr.s_addr;
}

// Clients that have not given way; with `peer`, only those from that address.
inline size_t LiveClients(std::list<ClientSlot>& clients, const uint32_t* peer = nullptr) {
  size_t live = 0;
  for (ClientSlot& c : clients) {
    if (peer && c.peer != *peer) continue;
    std::lock_guard<std::mutex> lock(c.mutex);
    live += c.evicted ? 0 : 1;
  }
  return live;
}

// Ends one client to make room for a new one: of those not proven the one
// idle the longest, else the proven one idle the longest; with `peer`, only
// among that address's clients. False when every candidate is in the middle
// of a request.
inline bool EvictOne(std::list<ClientSlot>& clients, const uint32_t* peer = nullptr) {
  ClientSlot* chosen = nullptr;
  bool chosenProven = true;
  ClientSlot::Clock::time_point since;
  for (ClientSlot& c : clients) {
    if (peer && c.peer != *peer) continue;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.busy || c.evicted || c.fd < 0) continue;
    const bool better = !chosen || (chosenProven && !c.proven) || (chosenProven == c.proven && c.idleSince < since);
    if (better) {
      chosen = &c;
      chosenProven = c.proven;
      since = c.idleSince;
    }
  }
  if (!chosen) return false;
  std::lock_guard<std::mutex> lock(chosen->mutex);
  if (chosen->busy || chosen->evicted || chosen->fd < 0) return false;  // it changed meanwhile
  chosen->evicted = true;
  // Waiting for the next request: only the reading side, so that wait wakes
  // at once and the client's own thread closes it (and, for FTP, says why).
  // Stalled in a reply the client does not read: both sides, which is what
  // wakes a wait to send.
  ::shutdown(chosen->fd, chosen->sending ? SHUT_RDWR : SHUT_RD);
  return true;
}

// Makes room for a new client from `peer`: its own address first gives way
// when it holds `perPeer` places, else anyone when all `total` are taken.
// False when the new client is to be turned away.
inline bool MakeRoom(std::list<ClientSlot>& clients, uint32_t peer, size_t total, size_t perPeer) {
  if (LiveClients(clients, &peer) >= perPeer) return EvictOne(clients, &peer);
  if (LiveClients(clients) >= total) return EvictOne(clients);
  return true;
}

}  // namespace unitsim
