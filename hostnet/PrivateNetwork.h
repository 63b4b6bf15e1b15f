#pragma once
// The private network made live: 192.168.1.2/24 added to one device of this
// PC while it runs, and exactly that taken off again. What is needed to undo
// it is kept in the application profile, beside the keys of the switch's
// state ("TCP/IP" "Device" and "AddedAddress"). No toolkit here: the window
// and the command line both use these.
//
// The calls that talk to the network service and the ones that write the
// profile are apart, so a window can run the first on a worker thread and
// keep the profile on its own.

#include <string>
#include <vector>

#include "platform/HostAddresses.h"

namespace corvane {

class IniProfile;

inline constexpr unsigned kPrivatePrefixLength = 24;  // 255.255.255.0
// Profile keys of the live switch, in section "TCP/IP".
inline constexpr const char* kKeyDevice = "Device";
inline constexpr const char* kKeyAddedAddress = "AddedAddress";

// "192.168.1.2/24"
std::string PrivateAddressText();

// What one step did, with the words to tell the user when it failed.
struct PrivateNetworkStep {
  bool ok = false;
  bool changed = false;  // an address was really added or taken off
  bool denied = false;   // the service refused the right to change the network
  std::string device;
  std::string message;  // when !ok: a plain sentence, then the service's own words
};

// The device to use: `wanted` when it is given and managed, else the one
// carrying the default route, else the only connected one.
bool ChoosePrivateNetworkDevice(HostAddresses& addresses, const std::string& wanted, std::string* device,
                                std::string* error);

// Adds the private address to the chosen device. Nothing is written.
PrivateNetworkStep AddPrivateAddress(HostAddresses& addresses, const std::string& wantedDevice);
// Records a successful AddPrivateAddress: the device, the address when it
// was added (not when it was there already: that one is not ours to take
// off), "SaveOriginal" 1 and "PrivateNetwork" 1.
void RecordPrivateAddress(IniProfile& profile, const PrivateNetworkStep& step);

// What the profile says was added: empty address when nothing is ours.
struct PrivateNetworkRecord {
  std::string device;
  std::string address;  // "192.168.1.2/24" or empty
};
PrivateNetworkRecord ReadPrivateNetworkRecord(const IniProfile& profile);
// Takes off exactly the recorded address, nothing else. Nothing is written.
PrivateNetworkStep RemovePrivateAddress(HostAddresses& addresses, const PrivateNetworkRecord& record);
// Puts the recorded address back when it is gone: the change is live only,
// so a restart of the PC drops it while the profile still says the PC is
// on the private network. Nothing is written.
PrivateNetworkStep ReaddPrivateAddress(HostAddresses& addresses, const PrivateNetworkRecord& record);
// Forgets the record once it is undone, and writes "PrivateNetwork" 0.
void ForgetPrivateAddress(IniProfile& profile);

// For a status display: the record and whether the address is in place now.
struct PrivateNetworkStatus {
  bool active = false;  // "PrivateNetwork" in the profile
  PrivateNetworkRecord record;
  bool checked = false;  // the device could be asked
  bool inPlace = false;  // the recorded address is on the device now
  std::string error;     // when !checked and something was recorded
};
PrivateNetworkStatus ReadPrivateNetworkStatus(HostAddresses& addresses, const IniProfile& profile);

// The command line's "on" and "off": the steps above with the profile
// written, and for "on" the refusal of a unit address that would collide.
PrivateNetworkStep PrivateNetworkOn(HostAddresses& addresses, IniProfile& profile, const std::string& wantedDevice,
                                    const std::string& unitAddress);
PrivateNetworkStep PrivateNetworkOff(HostAddresses& addresses, IniProfile& profile);

// True when the unit's address (as typed, URL forms included) is the address
// this PC takes on the private network.
bool CollidesWithPrivateAddress(const std::string& unitAddress);
std::string CollisionText();

}  // namespace corvane
