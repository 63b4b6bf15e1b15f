/*
 * Turns the text given for a unit into one IPv4 address. Text of only digits and dots is parsed
 * directly, a valid host name goes through a HostResolver, and anything else is refused without a
 * lookup. The system resolver calls getaddrinfo for IPv4 only and drops repeated addresses. With a
 * cancel token it runs the lookup on a detached thread and waits on shared state until the result
 * or a cancel arrives. ResolveUnitAddress removes repeats again and maps the lookup's status to
 * the unit's, telling one address apart from several or none.
 */
#include "platform/HostResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A label the system's address readers take as a number: decimal, octal
// (which is digits too) or hexadecimal with 0x.
bool IsNumberLabel(std::string_view label) {
  // all_of is true on an empty range, so an empty label counts as a number here; IsHostName only
  // passes labels it has already checked are non-empty.
  if (std::all_of(label.begin(), label.end(), IsDigit)) return true;
  // "0x1F" is a number, and so is a bare "0x" because its empty tail passes all_of; "0xg" is not.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(), IsHexDigit);
  return false;
}

HostLookup LookUpNow(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  HostLookup lookup;
  if (result != 0) {
    // No such name, or a name without an IPv4 address: either way none to use.
    const bool none = result == EAI_NONAME
#ifdef EAI_NODATA
                      || result == EAI_NODATA
#endif
#ifdef EAI_ADDRFAMILY
                      || result == EAI_ADDRFAMILY
#endif
        ;
    lookup.status = none ? HostLookup::Status::kNotFound : HostLookup::Status::kFailed;
    lookup.error = gai_strerror(result);
    return lookup;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // Entries that are not IPv4 or are too short to hold a sockaddr_in are skipped.
    if (a->ai_family != AF_INET || !a->ai_addr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in in{};
    // The bytes are copied into a local sockaddr_in rather than read through a cast pointer, so
    // alignment and aliasing do not matter.
    std::copy_n(reinterpret_cast<const unsigned char*>(a->ai_addr), sizeof in, reinterpret_cast<unsigned char*>(&in));
    const Ipv4Address address = Ipv4Address::FromNetworkOrder(in.sin_addr.s_addr);
    // getaddrinfo can list one address more than once; only its first appearance is kept, so the
    // resolver's order is preserved.
    if (std::find(lookup.addresses.begin(), lookup.addresses.end(), address) == lookup.addresses.end())
      lookup.addresses.push_back(address);
  }
  freeaddrinfo(found);
  // A successful call that yields no usable IPv4 entry is reported as not found, not as found with
  // no addresses.
  lookup.status = lookup.addresses.empty() ? HostLookup::Status::kNotFound : HostLookup::Status::kFound;
  return lookup;
}

class SystemHostResolver : public HostResolver {
 public:
  HostLookup LookUpIpv4(const std::string& name, const CancelToken* cancel) override {
    // Without a token the lookup simply blocks this thread.
    if (!cancel) return LookUpNow(name);
    if (cancel->Cancelled()) return Cancelled();
    // getaddrinfo cannot be interrupted: it runs on a thread of its own that
    // is left to finish by itself when the wait is cancelled. The state is
    // shared, so the thread never writes into a frame that has returned.
    struct Shared {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
      bool cancelled = false;
      HostLookup lookup;
    };
    auto shared = std::make_shared<Shared>();
    // The name is captured by value because the thread can outlive the caller's string.
    std::thread([shared, name] {
      HostLookup lookup = LookUpNow(name);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lookup = std::move(lookup);
      shared->done = true;
      shared->changed.notify_all();
    }).detach();
    const CancelToken::Registration watch = CancelToken::Watch(cancel, [shared] {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->cancelled = true;
      shared->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate covers spurious wakeups and a notify that lands before the wait begins.
    shared->changed.wait(lock, [&shared] { return shared->done || shared->cancelled; });
    // When the result and the cancel both arrive, the result wins.
    return shared->done ? shared->lookup : Cancelled();
  }

 private:
  static HostLookup Cancelled() {
    HostLookup lookup;
    lookup.status = HostLookup::Status::kCancelled;
    return lookup;
  }
};

}  // namespace

HostResolver& SystemResolver() {
  static SystemHostResolver resolver;
  return resolver;
}

bool IsAddressShaped(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

bool IsHostName(std::string_view text) {
  // The trailing dot is dropped before the length check, so 253 characters plus a dot still pass.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; }))
      return false;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "host.123" is refused, while "123.host" is accepted because only the last label is tested.
  return !IsNumberLabel(last);
}

ResolvedUnit ResolveUnitAddress(const std::string& text, HostResolver& resolver, const CancelToken* cancel) {
  ResolvedUnit unit;
  // Address-shaped text never reaches the resolver; when ParseIpv4 rejects it, the status stays
  // kNoAddressOrName.
  if (IsAddressShaped(text)) {
    const std::optional<Ipv4Address> address = ParseIpv4(text);
    if (address) {
      unit.status = ResolvedUnit::Status::kFound;
      unit.address = *address;
    }
    return unit;
  }
  if (!IsHostName(text)) return unit;
  HostLookup lookup = resolver.LookUpIpv4(text, cancel);
  // An injected resolver may repeat an address: it is still one unit.
  std::vector<Ipv4Address> distinct;
  for (const Ipv4Address& a : lookup.addresses)
    if (std::find(distinct.begin(), distinct.end(), a) == distinct.end()) distinct.push_back(a);
  switch (lookup.status) {
    case HostLookup::Status::kFound:
      // For example, {A, A} becomes {A} and gives kFound; {A, B} gives kSeveral with both as
      // candidates; kFound with no addresses becomes kNotFound.
      if (distinct.size() == 1) {
        unit.status = ResolvedUnit::Status::kFound;
        unit.address = distinct.front();
      } else {
        unit.status = distinct.empty() ? ResolvedUnit::Status::kNotFound : ResolvedUnit::Status::kSeveral;
        unit.candidates = std::move(distinct);
      }
      break;
    case HostLookup::Status::kNotFound: unit.status = ResolvedUnit::Status::kNotFound; break;
    case HostLookup::Status::kCancelled: unit.status = ResolvedUnit::Status::kCancelled; break;
    case HostLookup::Status::kFailed:
      unit.status = ResolvedUnit::Status::kFailed;
      unit.error = lookup.error;
      break;
  }
  return unit;
}

}  // namespace corvane
