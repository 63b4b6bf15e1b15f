#pragma once
// HostAddresses through NetworkManager's D-Bus API on the system bus, with
// sd-bus from libsystemd (no toolkit, so the window and the command line can
// both use it). An address is added by taking the device's applied
// connection, adding the address to its IPv4 settings and reapplying it with
// the same version id: the change is live, the saved connection profile is
// not touched, and a change someone else made in between is refused by
// NetworkManager rather than overwritten. Removing reapplies without exactly
// that address.
//
// Every call opens its own connection to the bus and closes it, so one object
// can be used from any thread, one call at a time per thread. Calls block for
// at most their time limit; a change may wait for the user to authenticate.

#include "platform/HostAddresses.h"

namespace corvane {

class NetworkManagerAddresses : public HostAddresses {
 public:
  bool Answers() override;
  std::vector<NetDevice> Devices(std::string* error) override;
  AddressChange AddAddress(const std::string& device, const std::string& address, unsigned prefix) override;
  AddressChange RemoveAddress(const std::string& device, const std::string& address, unsigned prefix) override;
  bool HasAddress(const std::string& device, const std::string& address, unsigned prefix, bool* present,
                  std::string* error) override;
};

}  // namespace corvane
