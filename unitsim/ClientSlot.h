#pragma once
// One connected client of the simulator's servers (the control port and
// FTP), and how a full server makes room: the client idle the longest gives
// way, one busy with a request never does.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>

namespace unitsim {

struct ClientSlot {
  using Clock = std::chrono::steady_clock;

  std::thread thread;
  std::atomic<bool> done{false};
  std::mutex mutex;                            // guards the four below
  int fd = -1;                                 // -1 once its thread closes it
  bool busy = false;                           // serving a request: does not give way to a new client
  bool evicted = false;                        // gave way: its thread ends it at the next wait
  Clock::time_point idleSince = Clock::now();  // the last request was done (or the accept)
};

// Clients that have not given way.
inline size_t LiveClients(std::list<ClientSlot>& clients) {
  size_t live = 0;
  for (ClientSlot& c : clients) {
    std::lock_guard<std::mutex> lock(c.mutex);
    live += c.evicted ? 0 : 1;
  }
  return live;
}

// Ends the client idle the longest, to make room for a new one; false when
// every client is in the middle of a request.
inline bool EvictLongestIdle(std::list<ClientSlot>& clients) {
  ClientSlot* oldest = nullptr;
  ClientSlot::Clock::time_point since;
  for (ClientSlot& c : clients) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.busy || c.evicted || c.fd < 0) continue;
    if (!oldest || c.idleSince < since) {
      oldest = &c;
      since = c.idleSince;
    }
  }
  if (!oldest) return false;
  std::lock_guard<std::mutex> lock(oldest->mutex);
  if (oldest->busy || oldest->evicted || oldest->fd < 0) return false;  // it changed meanwhile
  oldest->evicted = true;
  // Only the reading side: a wait for the next request wakes at once, a reply
  // on its way still goes out, and the client's own thread closes it (and,
  // for FTP, says why).
  ::shutdown(oldest->fd, SHUT_RD);
  return true;
}

}  // namespace unitsim
