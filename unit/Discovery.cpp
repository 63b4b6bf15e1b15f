#include "unit/Discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/DeviceMessage.h"
#include "platform/Ipv4Address.h"
#include "unit/UnitClient.h"

namespace corvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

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
  int fd = -1;
  bool connected = false;
  size_t sent = 0;
  uint8_t reply[2] = {};
  size_t received = 0;
  SteadyClock::time_point deadline;
};

}  // namespace

bool ParseDottedAddress(const std::string& text, uint32_t* hostOrder) { return ParseDottedText(text, hostOrder); }

std::string DottedAddress(uint32_t hostOrder) { return Ipv4Address::FromHostOrder(hostOrder).ToText(); }

bool ParseAddressRange(const std::string& text, std::vector<uint32_t>* addresses, std::string* error) {
  addresses->clear();
  const size_t slash = text.find('/');
  const size_t dash = text.find('-');
  const std::string forms = "give A.B.C.D/N (N from 22 to 32) or A.B.C.D-A.B.C.E";
  if (slash != std::string::npos && dash == std::string::npos) {
    uint32_t base;
    const std::string bits = text.substr(slash + 1);
    if (!ParseDottedText(text.substr(0, slash), &base) || bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos) {
      *error = "'" + text + "' is no address range: " + forms;
      return false;
    }
    const int prefix = std::stoi(bits);
    if (prefix < kMinDiscoveryPrefix || prefix > 32) {
      *error = "'" + text + "' is too wide: at most " + std::to_string(kMaxDiscoveryAddresses) + " addresses (/" +
               std::to_string(kMinDiscoveryPrefix) + " or narrower)";
      return false;
    }
    const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    const uint32_t first = base & mask, last = first | ~mask;
    if (prefix >= 31) {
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
      *error = "'" + text + "' is too wide: at most " + std::to_string(kMaxDiscoveryAddresses) + " addresses";
      return false;
    }
    for (uint64_t a = first; a <= last; ++a) addresses->push_back(static_cast<uint32_t>(a));
    return true;
  }
  *error = "'" + text + "' is no address range: " + forms;
  return false;
}

std::vector<uint32_t> ScanAddressesAround(const std::vector<uint32_t>& ownAddresses) {
  std::vector<uint32_t> networks, addresses;
  for (uint32_t own : ownAddresses) {
    const uint32_t network = own & 0xFFFFFF00u;
    if (std::find(networks.begin(), networks.end(), network) != networks.end()) continue;
    networks.push_back(network);
    for (uint32_t host = 1; host < 255 && addresses.size() < kMaxDiscoveryAddresses; ++host)
      addresses.push_back(network | host);
  }
  return addresses;
}

std::vector<uint32_t> LocalIpv4Addresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET || !(at->ifa_flags & IFF_UP)) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

std::vector<DiscoveredUnit> DiscoverUnits(const std::vector<uint32_t>& addresses, const DiscoveryOptions& options,
                                          const CancelToken* cancel,
                                          const std::function<void(size_t done, size_t total)>& progress) {
  std::vector<std::pair<size_t, DiscoveredUnit>> found;
  const size_t limit = std::max<size_t>(1, options.maxInFlight);
  DeviceMessage request(kCmdQuery, kSubVersion, 0);
  const size_t requestBytes = request.WireLength();

  // A cancel from another thread wakes the poll at once.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CancelToken::Registration watch;
  if (cancel != nullptr && wake >= 0) {
    watch = CancelToken::Watch(cancel, [wake] {
      const uint64_t one = 1;
      (void)!write(wake, &one, sizeof one);
    });
  }

  std::vector<Probe> probes;
  size_t next = 0, done = 0;
  auto finish = [&](size_t i) {
    if (probes[i].fd >= 0) close(probes[i].fd);
    probes[i] = probes.back();
    probes.pop_back();
    ++done;
    if (progress) progress(done, addresses.size());
  };

  while ((next < addresses.size() || !probes.empty()) && !(cancel && cancel->Cancelled())) {
    // Start probes up to the limit.
    while (next < addresses.size() && probes.size() < limit) {
      Probe probe;
      probe.address = addresses[next];
      probe.index = next++;
      probe.deadline = SteadyClock::now() + options.perAddress;
      probe.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      probes.push_back(probe);
      if (probes.back().fd < 0) {
        finish(probes.size() - 1);
        continue;
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(options.port);
      to.sin_addr.s_addr = htonl(probe.address);
      const int rc = connect(probes.back().fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (rc == 0) {
        probes.back().connected = true;
      } else if (errno != EINPROGRESS) {
        finish(probes.size() - 1);
      }
    }
    if (probes.empty()) continue;

    std::vector<pollfd> fds;
    fds.reserve(probes.size() + 1);
    auto now = SteadyClock::now();
    auto earliest = probes.front().deadline;
    for (const Probe& p : probes) {
      const bool wantsWrite = !p.connected || p.sent < requestBytes;
      fds.push_back({p.fd, static_cast<short>(wantsWrite ? POLLOUT : POLLIN), 0});
      earliest = std::min(earliest, p.deadline);
    }
    if (wake >= 0) fds.push_back({wake, POLLIN, 0});
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count() + 1;
    const int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
    if (n < 0 && errno != EINTR) break;

    now = SteadyClock::now();
    // Walk backwards: finishing a probe moves the last one into its place.
    for (size_t i = probes.size(); i-- > 0;) {
      Probe& p = probes[i];
      const short events = fds[i].revents;
      bool over = false;
      if (events != 0) {
        if (!p.connected) {
          int error = 0;
          socklen_t length = sizeof error;
          if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            over = true;
          } else {
            p.connected = true;
          }
        }
        if (!over && p.connected && p.sent < requestBytes && (events & POLLOUT)) {
          const ssize_t sent = send(p.fd, request.bytes + p.sent, requestBytes - p.sent, MSG_NOSIGNAL);
          if (sent > 0)
            p.sent += static_cast<size_t>(sent);
          else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            over = true;
        } else if (!over && p.sent == requestBytes && (events & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t got = recv(p.fd, p.reply + p.received, sizeof p.reply - p.received, 0);
          if (got > 0) {
            p.received += static_cast<size_t>(got);
            if (p.received == sizeof p.reply) {
              DiscoveredUnit unit;
              unit.address = DottedAddress(p.address);
              unit.version = static_cast<uint16_t>(p.reply[0] | (p.reply[1] << 8));
              unit.newer = unit.version > kNewestUnitVersion;
              found.emplace_back(p.index, unit);
              over = true;
            }
          } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            over = true;
          }
        } else if (!over && (events & (POLLHUP | POLLERR))) {
          over = true;
        }
      }
      if (!over && now >= p.deadline) over = true;
      if (over) finish(i);
    }
  }
  for (Probe& p : probes) {
    if (p.fd >= 0) close(p.fd);
  }
  watch.Reset();
  if (wake >= 0) close(wake);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DiscoveredUnit> result;
  for (auto& f : found) result.push_back(std::move(f.second));
  return result;
}

}  // namespace corvane
