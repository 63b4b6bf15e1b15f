#pragma once
// Units named by host name: a name is looked up for IPv4 addresses through
// an interface, so tests hand in names with one address, several or none
// and never depend on the machine's DNS. A text made only of digits and
// dots is never a name: the system's reader would take "010" as octal, so
// such text is an address by ParseIpv4 or nothing.

#include <string>
#include <string_view>
#include <vector>

#include "platform/Cancel.h"
#include "platform/Ipv4Address.h"

namespace corvane {

struct HostLookup {
  enum class Status { kFound, kNotFound, kFailed, kCancelled };
  Status status = Status::kFailed;
  std::vector<Ipv4Address> addresses;  // kFound: at least one, each once, in the resolver's order
  std::string error;                   // kFailed: the resolver's words
};

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // The IPv4 addresses of a name that passed IsHostName. A cancel ends the
  // wait at once (kCancelled), whatever the resolver's own time limits.
  virtual HostLookup LookUpIpv4(const std::string& name, const CancelToken* cancel) = 0;
};

// The system's resolver (getaddrinfo for AF_INET only): /etc/hosts, DNS, or
// whatever this machine is set up with.
HostResolver& SystemResolver();

// A host name as DNS spells it: dot-separated labels of 1 to 63 letters,
// digits and hyphens (no hyphen first or last), at most 253 characters and
// one trailing dot. The last label is no number (decimal, octal or 0x hex):
// the system's readers would take such text for an address.
bool IsHostName(std::string_view text);

// Only digits and dots: an address or nothing, never a name.
bool IsAddressShaped(std::string_view text);

// A unit as given, once looked at: its address, or why there is none.
struct ResolvedUnit {
  enum class Status { kFound, kNoAddressOrName, kNotFound, kSeveral, kFailed, kCancelled };
  Status status = Status::kNoAddressOrName;
  Ipv4Address address;                  // kFound
  std::vector<Ipv4Address> candidates;  // kSeveral: every address the name has
  std::string error;                    // kFailed: the resolver's words
  bool ok() const { return status == Status::kFound; }
};

// A dotted address as it is (ParseIpv4), a host name through the resolver
// (exactly one distinct address), anything else refused without asking it.
ResolvedUnit ResolveUnitAddress(const std::string& text, HostResolver& resolver, const CancelToken* cancel);

}  // namespace corvane
