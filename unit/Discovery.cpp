/*
 * Parses IPv4 ranges typed by the user, proposes /24 ranges around the machine's own interface
 * addresses, and finds units by probing addresses over TCP. DiscoverUnits keeps a queue of Pending
 * addresses and a bounded vector of non-blocking Probes. Each probe connects, sends a version
 * query and reads a two-byte reply, and one poll loop drives all of them, with an eventfd that
 * wakes it on cancel. Connects that time out go back to the end of the queue up to options.retries
 * times. Short-lived system shortages are retried after a pause up to kMostSetbacks times. The
 * results come back in the caller's address order.
 */
#include "unit/Discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "link/DeviceMessage.h"
#include "platform/Ipv4Address.h"
#include "platform/Sockets.h"
#include "unit/UnitClient.h"

namespace corvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Gives the address in host order and leaves *address untouched when the text does not parse.
bool ParseDottedText(const std::string& text, uint32_t* address) {
  const std::optional<Ipv4Address> parsed = ParseIpv4(text);
  if (!parsed) return false;
  *address = parsed->HostOrder();
  return true;
}

// One probe in flight: connecting, then sending, then waiting for the reply.
struct Probe {
  uint32_t address = 0;
  size_t index = 0;  // in the caller's list
  int tries = 0;     // connects before this one that got no answer in time
  int setbacks = 0;  // connects before this one the system could not carry
  int fd = -1;
  bool connected = false;
  // Bytes of the request written so far; the reply is read only once this reaches the request
  // length.
  size_t sent = 0;
  // Two bytes read as a little-endian version.
  uint8_t reply[2] = {};
  size_t received = 0;
  // started feeds learn; deadline is the connect limit until connected, then options.replyWait.
  SteadyClock::time_point started;
  SteadyClock::time_point deadline;
};

// An address waiting for its (next) connect.
struct Pending {
  uint32_t address = 0;
  size_t index = 0;
  int tries = 0;     // connects that got no answer in time
  int setbacks = 0;  // connects the system could not start or carry now
};

// The system ran short of something for a moment (buffers, ports, the
// neighbour table while many addresses are resolved at once): try again
// later, it says nothing about the address.
bool IsSetback(int error) {
  return error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK || error == EHOSTUNREACH ||
         error == EADDRNOTAVAIL || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// An address that meets more setbacks than this is counted as done without a unit.
constexpr int kMostSetbacks = 5;
constexpr auto kSetbackPause = std::chrono::milliseconds(50);

// Every probe is a descriptor: raise the soft open-file limit to fit the
// bound (within the hard limit), or lower the bound to what it allows.
size_t FitOpenFileLimit(size_t wanted) {
  // Wanted probes plus 64 descriptors must fit under the soft limit.
  constexpr rlim_t kSpare = 64;  // the program's own files, the wake-up descriptor
  rlimit limit{};
  // Without the current limits, the bound is capped at 200.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::min<size_t>(wanted, 200);
  const rlim_t need = static_cast<rlim_t>(wanted) + kSpare;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
    rlimit raised = limit;
    // The soft limit is raised to what is needed, but never above a finite hard limit.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(need, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= need) return wanted;
  // With the soft limit stuck at 1024 and 2000 probes wanted, need is 2064 and the bound becomes
  // 960. At 65 or below the bound becomes 1.
  return limit.rlim_cur > kSpare + 1 ? static_cast<size_t>(limit.rlim_cur - kSpare) : 1;
}

}  // namespace

bool ParseDottedAddress(const std::string& text, uint32_t* hostOrder) { return ParseDottedText(text, hostOrder); }

std::string DottedAddress(uint32_t hostOrder) { return Ipv4Address::FromHostOrder(hostOrder).ToText(); }

// Exactly one of '/' or '-' must appear, so a text with both or neither is an error. On any
// failure *addresses is left empty.
bool ParseAddressRange(const std::string& text, std::vector<uint32_t>* addresses, std::string* error) {
  addresses->clear();
  const size_t slash = text.find('/');
  const size_t dash = text.find('-');
  const std::string forms =
      "give A.B.C.D/N (N from " + std::to_string(kMinDiscoveryPrefix) + " to 32) or A.B.C.D-A.B.C.E";
  const std::string most = "at most " + std::to_string(kMaxDiscoveryAddresses) + " addresses (a /" +
                           std::to_string(kMinDiscoveryPrefix) + "); split a larger network into several scans";
  if (slash != std::string::npos && dash == std::string::npos) {
    uint32_t base;
    const std::string bits = text.substr(slash + 1);
    // At most two digits, all of them decimal, so stoi cannot throw or overflow here.
    if (!ParseDottedText(text.substr(0, slash), &base) || bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos) {
      *error = "'" + text + "' is no address range: " + forms;
      return false;
    }
    const int prefix = std::stoi(bits);
    if (prefix > 32) {
      *error = "'" + text + "' is no address range: " + forms;
      return false;
    }
    if (prefix < kMinDiscoveryPrefix) {
      *error = "'" + text + "' is too wide: " + most;
      return false;
    }
    // 32 is handled apart because shifting a 32-bit value by 32 is undefined. A /24 gives
    // 0xFFFFFF00.
    const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    const uint32_t first = base & mask, last = first | ~mask;
    // A /31 keeps both of its addresses and a /32 its single one.
    if (prefix >= 31) {
      // The 64-bit counter lets the loop end when last is 255.255.255.255.
      for (uint64_t a = first; a <= last; ++a) addresses->push_back(static_cast<uint32_t>(a));
    } else {
      // The network's own address and its broadcast address are no unit's.
      for (uint64_t a = first + 1; a < last; ++a) addresses->push_back(static_cast<uint32_t>(a));
    }
    return true;
  }
  if (dash != std::string::npos && slash == std::string::npos) {
    uint32_t first, last;
    if (!ParseDottedText(text.substr(0, dash), &first) || !ParseDottedText(text.substr(dash + 1), &last)) {
      *error = "'" + text + "' is no address range: " + forms;
      return false;
    }
    if (first > last) {
      *error = "'" + text + "': the first address comes after the last";
      return false;
    }
    if (static_cast<uint64_t>(last) - first + 1 > kMaxDiscoveryAddresses) {
      *error = "'" + text + "' is too wide: " + most;
      return false;
    }
    for (uint64_t a = first; a <= last; ++a) addresses->push_back(static_cast<uint32_t>(a));
    return true;
  }
  *error = "'" + text + "' is no address range: " + forms;
  return false;
}

// Each text may list ranges split by commas. Repeated addresses keep only their first place. Any
// failure clears *addresses and sets *error.
bool ParseAddressRanges(const std::vector<std::string>& texts, std::vector<uint32_t>* addresses, std::string* error) {
  addresses->clear();
  std::unordered_set<uint32_t> seen;
  std::vector<uint32_t> one;
  size_t ranges = 0;
  for (const std::string& text : texts) {
    size_t from = 0;
    for (;;) {
      const size_t comma = text.find(',', from);
      const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      // An empty text, a doubled comma or a trailing comma gives an empty part.
      if (part.empty()) {
        addresses->clear();
        *error = "'" + text + "' has an empty range in its list";
        return false;
      }
      if (!ParseAddressRange(part, &one, error)) {
        addresses->clear();
        return false;
      }
      ++ranges;
      for (uint32_t a : one) {
        if (!seen.insert(a).second) continue;
        // Only new addresses count toward the cap, so overlapping ranges may sum past it.
        if (addresses->size() == kMaxDiscoveryAddresses) {
          *error = "the ranges hold more than " + std::to_string(kMaxDiscoveryAddresses) + " addresses together (a /" +
                   std::to_string(kMinDiscoveryPrefix) + "); split them into several scans";
          addresses->clear();
          return false;
        }
        addresses->push_back(a);
      }
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  // Reached only when no texts were given at all.
  if (ranges == 0) {
    *error = "no address range given";
    return false;
  }
  return true;
}

std::vector<uint32_t> ScanAddressesAround(const std::vector<uint32_t>& ownAddresses) {
  std::vector<uint32_t> networks, addresses;
  for (uint32_t own : ownAddresses) {
    const uint32_t network = own & 0xFFFFFF00u;
    if (std::find(networks.begin(), networks.end(), network) != networks.end()) continue;
    networks.push_back(network);
    for (uint32_t host = 1; host < 255 && addresses.size() < kMaxOwnNetworkScan; ++host)
      addresses.push_back(network | host);
  }
  return addresses;
}

std::vector<std::string> ProposedRanges(const std::vector<uint32_t>& ownAddresses) {
  std::vector<std::string> ranges;
  for (uint32_t own : ownAddresses) {
    const std::string range = DottedAddress(own & 0xFFFFFF00u) + "/24";
    if (std::find(ranges.begin(), ranges.end(), range) == ranges.end()) ranges.push_back(range);
  }
  return ranges;
}

bool IsUnitNetworkInterface(const std::string& name, unsigned flags) {
  // The interface must be up, and neither loopback nor point-to-point.
  if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || (flags & IFF_POINTOPOINT)) return false;
  static const char* const kNotUnitNetworks[] = {"tun", "tap", "wg", "ppp", "docker", "br-", "virbr", "veth", "lxc"};
  for (const char* prefix : kNotUnitNetworks) {
    // Matched as name prefixes: "docker0" is left out and "eth0" is kept.
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return false;
  }
  return true;
}

std::vector<uint32_t> LocalIpv4Addresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET || at->ifa_name == nullptr ||
        !IsUnitNetworkInterface(at->ifa_name, at->ifa_flags))
      continue;
    // Stored in host order, like every address in this file.
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

std::vector<DiscoveredUnit> DiscoverUnits(const std::vector<uint32_t>& addresses, const DiscoveryOptions& options,
                                          const CancelToken* cancel,
                                          const std::function<void(size_t done, size_t total)>& progress,
                                          const std::function<void(const DiscoveredUnit&)>& onFound) {
  SocketTransport& net = options.transport != nullptr ? *options.transport : PosixSockets();
  std::vector<std::pair<size_t, DiscoveredUnit>> found;
  // At least one probe, then fitted to the open-file limit.
  const size_t limit = FitOpenFileLimit(std::max<size_t>(1, options.maxInFlight));
  DeviceMessage request(kCmdQuery, kSubVersion, 0);
  const size_t requestBytes = request.WireLength();
  const auto connectFirst = std::max(options.connectFirst, std::chrono::milliseconds(1));
  const auto connectMost = std::max(options.connectMost, connectFirst);
  // Starts at connectFirst and only grows, through learn, up to connectMost.
  auto connectLimit = connectFirst;
  // Paces the connects when a rate is set: the next one starts no earlier.
  const auto spacing =
      options.rate > 0
          ? std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / options.rate))
          : SteadyClock::duration::zero();

  // A cancel from another thread wakes the poll at once.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Reset at the end before wake is closed.
  CancelToken::Registration watch;
  if (cancel != nullptr && wake >= 0) {
    // Writing 1 to the eventfd makes it readable, which ends any poll that includes it.
    watch = CancelToken::Watch(cancel, [wake] {
      const uint64_t one = 1;
      (void)!write(wake, &one, sizeof one);
    });
  }

  std::deque<Pending> queue;
  // index remembers the caller's order for the final sort.
  for (size_t i = 0; i < addresses.size(); ++i) queue.push_back({addresses[i], i, 0, 0});
  std::vector<Probe> probes;
  size_t done = 0;
  auto nextStart = SteadyClock::now();
  // Runs once for each address that is settled, whether or not a unit was found there.
  auto complete = [&] {
    ++done;
    if (progress) progress(done, addresses.size());
  };
  // Ends a probe; again: the address goes back in line for another connect.
  auto finish = [&](size_t i, bool again, bool setback) {
    // Copied first, because swapping the last probe into slot i overwrites it.
    Probe p = probes[i];
    if (p.fd >= 0) net.CloseSocket(p.fd);
    probes[i] = probes.back();
    probes.pop_back();
    if (again && setback) {
      queue.push_back({p.address, p.index, p.tries, p.setbacks + 1});
      nextStart = std::max(nextStart, SteadyClock::now() + kSetbackPause);
    } else if (again) {
      queue.push_back({p.address, p.index, p.tries + 1, p.setbacks});
    } else {
      complete();
    }
  };
  auto learn = [&](SteadyClock::duration took) {
    // Answers coming slowly: give every later connect three times as long.
    const auto wanted = std::chrono::duration_cast<std::chrono::milliseconds>(took * 3);
    // A connect that took 40 ms asks for 120 ms. If that is above the current limit, the limit
    // becomes min(120 ms, connectMost).
    if (wanted > connectLimit) connectLimit = std::min(wanted, connectMost);
  };

  // Ends when nothing is queued or probing, or when cancelled.
  while ((!queue.empty() || !probes.empty()) && !(cancel && cancel->Cancelled())) {
    // Start probes up to the bound, at the rate allowed.
    auto now = SteadyClock::now();
    while (!queue.empty() && probes.size() < limit && now >= nextStart) {
      Pending next = queue.front();
      queue.pop_front();
      // With spacing, nextStart never lags more than one spacing behind now. After a stall at 5 ms
      // spacing, three probes start at once and the fourth waits 5 ms. Without spacing, starts go
      // on until the bound is reached.
      nextStart = spacing.count() > 0 ? std::max(nextStart + spacing, now - spacing) : now;
      Probe probe;
      probe.address = next.address;
      probe.index = next.index;
      probe.tries = next.tries;
      probe.setbacks = next.setbacks;
      probe.started = now;
      probe.deadline = now + connectLimit;
      probe.fd = net.OpenStream();
      int error = 0;
      if (probe.fd < 0) {
        error = errno;
      } else {
        const int flags = fcntl(probe.fd, F_GETFL);
        if (flags < 0 || fcntl(probe.fd, F_SETFL, flags | O_NONBLOCK) < 0) {
          error = errno;
        } else if (net.ConnectTo(probe.fd, htonl(probe.address), options.port) == 0) {
          probe.connected = true;
          probe.deadline = now + options.replyWait;
        } else if (errno != EINPROGRESS) {
          error = errno;
        }
      }
      if (error == 0) {
        probes.push_back(probe);
        continue;
      }
      if (probe.fd >= 0) net.CloseSocket(probe.fd);
      // A setback puts the address back in line and stops starting for 50 ms. Any other error
      // settles the address with no unit.
      if (IsSetback(error) && next.setbacks < kMostSetbacks) {
        ++next.setbacks;
        queue.push_back(next);
        nextStart = std::max(nextStart, now + kSetbackPause);
        break;
      }
      complete();
    }
    // With no probes, the loop only sleeps until nextStart, unless a cancel arrives first.
    if (probes.empty()) {
      if (queue.empty()) break;
      // Waiting for the pace or after a setback.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - SteadyClock::now()).count();
      pollfd w{wake, POLLIN, 0};
      // The extra millisecond covers the truncation to whole milliseconds. Without an eventfd,
      // poll on zero descriptors just sleeps.
      if (wait > 0) (void)poll(&w, wake >= 0 ? 1 : 0, static_cast<int>(wait) + 1);
      continue;
    }

    std::vector<pollfd> fds;
    fds.reserve(probes.size() + 1);
    now = SteadyClock::now();
    auto earliest = probes.front().deadline;
    for (const Probe& p : probes) {
      // A probe waits for writability until it is connected and the request is fully sent, then
      // for readability.
      const bool wantsWrite = !p.connected || p.sent < requestBytes;
      fds.push_back({p.fd, static_cast<short>(wantsWrite ? POLLOUT : POLLIN), 0});
      earliest = std::min(earliest, p.deadline);
    }
    // Also wakes in time for the next paced start.
    if (!queue.empty() && probes.size() < limit) earliest = std::min(earliest, nextStart);
    if (wake >= 0) fds.push_back({wake, POLLIN, 0});
    // Plus one to cover truncation; past deadlines give a zero wait.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count() + 1;
    const int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
    // EINTR is ignored. Any other poll error ends the scan and keeps the units found so far.
    if (n < 0 && errno != EINTR) break;

    now = SteadyClock::now();
    // Walk backwards: finishing a probe moves the last one into its place.
    for (size_t i = probes.size(); i-- > 0;) {
      Probe& p = probes[i];
      // fds[i] matches probes[i], because finishing only moves in a probe from a higher,
      // already-handled index.
      const short events = fds[i].revents;
      if (events != 0 && !p.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR reports how the pending connect ended.
        if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == EINPROGRESS || error == EALREADY) continue;
        // Both an accept and a refusal are answers from the host, so both set the pace; timeouts
        // do not.
        if (error == 0 || error == ECONNREFUSED) learn(now - p.started);
        if (error != 0) {
          // Refused: nothing listens there. A setback: try again later.
          finish(i, IsSetback(error) && p.setbacks < kMostSetbacks, true);
          continue;
        }
        p.connected = true;
        // From here the deadline is the wait for the reply.
        p.deadline = now + options.replyWait;
      }
      bool over = false;
      if (events != 0) {
        // Partial sends continue from p.sent on later rounds.
        if (p.sent < requestBytes && (events & POLLOUT)) {
          const ssize_t sent = net.Send(p.fd, request.bytes + p.sent, requestBytes - p.sent);
          if (sent > 0)
            p.sent += static_cast<size_t>(sent);
          else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            over = true;
        } else if (p.sent == requestBytes && (events & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t got = net.Receive(p.fd, p.reply + p.received, sizeof p.reply - p.received);
          if (got > 0) {
            p.received += static_cast<size_t>(got);
            if (p.received == sizeof p.reply) {
              DiscoveredUnit unit;
              unit.address = DottedAddress(p.address);
              // Bytes 0x05 0x01 give version 0x0105, which is 261.
              unit.version = static_cast<uint16_t>(p.reply[0] | (p.reply[1] << 8));
              unit.newer = unit.version > kNewestUnitVersion;
              found.emplace_back(p.index, unit);
              if (onFound) onFound(unit);
              over = true;
            }
          } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            over = true;
          }
        } else if (events & (POLLHUP | POLLERR)) {
          over = true;
        }
      }
      if (over) {
        // Settled: a unit was found, or the exchange failed.
        finish(i, false, false);
      } else if (now >= p.deadline) {
        // No answer to the connect in time: once more at the end of the line.
        // A connected unit that kept its reply past the wait is done.
        finish(i, !p.connected && p.tries < options.retries, false);
      }
    }
  }
  // Left after a cancel or a poll error.
  for (Probe& p : probes) {
    if (p.fd >= 0) net.CloseSocket(p.fd);
  }
  watch.Reset();
  if (wake >= 0) close(wake);
  // Sorted by index so the result follows the caller's list; onFound saw the units in the order
  // they answered.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DiscoveredUnit> result;
  for (auto& f : found) result.push_back(std::move(f.second));
  return result;
}

}  // namespace corvane
