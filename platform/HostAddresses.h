#pragma once
// Adding one IPv4 address to a network device of this PC, and taking it off
// again, while the device runs: nothing saved on disk changes, so a restart
// of the PC drops the address by itself. The program talks to the system's
// network service through this; tests put the service's stand-in behind it.

#include <string>
#include <vector>

namespace corvane {

struct NetDevice {
  std::string name;           // the interface name, such as "eth0"
  bool connected = false;     // it has a running configuration to add to
  bool defaultRoute = false;  // it carries the default IPv4 route
};

struct AddressChange {
  bool ok = false;       // the device holds (add) or lacks (remove) the address now
  bool changed = false;  // this call made it so; false when it already was
  bool denied = false;   // the service refused the caller the right to change it
  std::string error;     // when !ok: what went wrong, in the service's words
};

class HostAddresses {
 public:
  virtual ~HostAddresses() = default;

  // True when the service answers, so the switch can be offered.
  virtual bool Answers() = 0;
  // The devices the service manages; empty with *error set when it could
  // not say.
  virtual std::vector<NetDevice> Devices(std::string* error) = 0;
  // address is dotted IPv4, prefix its length (24 for 255.255.255.0).
  virtual AddressChange AddAddress(const std::string& device, const std::string& address, unsigned prefix) = 0;
  virtual AddressChange RemoveAddress(const std::string& device, const std::string& address, unsigned prefix) = 0;
  // Whether the device's running configuration holds the address: false
  // with *error set when it could not be read.
  virtual bool HasAddress(const std::string& device, const std::string& address, unsigned prefix, bool* present,
                          std::string* error) = 0;
};

}  // namespace corvane
