/*
 * Makes and undoes the live switch onto the private network: the private address is added to one
 * device through a HostAddresses, and later only what the profile records as added is taken off.
 * The calls that talk to the service take no profile and so never write it. RecordPrivateAddress
 * and ForgetPrivateAddress write the profile and are meant to follow a step whose ok is true.
 * PrivateNetworkOn and PrivateNetworkOff chain the two halves in that order. Every failure returns
 * a PrivateNetworkStep with ok false and a message made of a plain sentence, then the service's
 * own words.
 */
#include "hostnet/PrivateNetwork.h"

#include "hostnet/HostNetwork.h"
#include "session/Session.h"
#include "platform/IniProfile.h"
#include "unit/UnitClient.h"

namespace corvane {

namespace {

// The service's words go on a paragraph of their own after ours.
std::string WithDetail(const std::string& sentence, const std::string& detail) {
  // An empty detail gives the sentence alone, so no blank paragraph trails the message.
  return detail.empty() ? sentence : sentence + "\n\n" + detail;
}

// ok and changed stay false; denied is set only when the service refused the right to change the
// network.
PrivateNetworkStep Failed(const std::string& device, const std::string& message, bool denied = false) {
  PrivateNetworkStep step;
  step.device = device;
  step.message = message;
  step.denied = denied;
  return step;
}

std::string DeniedSentence() {
  return "NetworkManager did not allow this user to change the network settings of this PC "
         "(the system's authorisation, polkit, refused it).";
}

}  // namespace

std::string PrivateAddressText() { return std::string(kPrivateIpAddress) + "/" + std::to_string(kPrivatePrefixLength); }

// The order is: the wanted name, then the first device carrying the default route, then the single
// connected device. For example, with eth0 connected and wlan0 carrying the default route, wlan0
// is chosen even though eth0 comes first in the list.
bool ChoosePrivateNetworkDevice(HostAddresses& addresses, const std::string& wanted, std::string* device,
                                std::string* error) {
  std::string listError;
  const std::vector<NetDevice> devices = addresses.Devices(&listError);
  // listError is the service's reason when the listing itself failed; it is empty when there are
  // simply no devices.
  if (devices.empty()) {
    *error = WithDetail("NetworkManager lists no network device to put on the private network.", listError);
    return false;
  }
  // A wanted name that is not listed is refused; it never falls back to automatic choice.
  if (!wanted.empty()) {
    for (const NetDevice& d : devices) {
      if (d.name == wanted) {
        *device = d.name;
        return true;
      }
    }
    *error = "NetworkManager manages no network device named \"" + wanted + "\".";
    return false;
  }
  const NetDevice* connected = nullptr;
  int connectedCount = 0;
  for (const NetDevice& d : devices) {
    if (d.defaultRoute) {
      *device = d.name;
      return true;
    }
    if (d.connected) {
      connected = &d;
      ++connectedCount;
    }
  }
  // A count of one means connected points at that device; it stays valid because devices lives to
  // the end of the function.
  if (connectedCount == 1) {
    *device = connected->name;
    return true;
  }
  *error =
      connectedCount == 0
          ? std::string("No network device of this PC is connected, so the private address has nothing to be added to.")
          : std::string("No network device carries the default route; choose the one that leads to Corvane.");
  return false;
}

PrivateNetworkStep AddPrivateAddress(HostAddresses& addresses, const std::string& wantedDevice) {
  std::string device, error;
  if (!ChoosePrivateNetworkDevice(addresses, wantedDevice, &device, &error)) {
    // No device was chosen, so the step carries the wanted name as given, which may be empty.
    return Failed(wantedDevice, "The PC could not be put on the private network.\n\n" + error);
  }
  const AddressChange change = addresses.AddAddress(device, kPrivateIpAddress, kPrivatePrefixLength);
  if (!change.ok) {
    const std::string sentence =
        change.denied ? DeniedSentence()
                      : "NetworkManager did not add the address " + PrivateAddressText() + " to \"" + device + "\".";
    return Failed(device, WithDetail(sentence, change.error), change.denied);
  }
  PrivateNetworkStep step;
  step.ok = true;
  // changed is false when the address was on the device already; RecordPrivateAddress then does
  // not claim it as ours.
  step.changed = change.changed;
  step.device = device;
  return step;
}

void RecordPrivateAddress(IniProfile& profile, const PrivateNetworkStep& step) {
  // An address that was there already is not ours, unless it is the one an
  // earlier switch on the same device added and recorded.
  const bool sameDevice = profile.GetString(kSectionTcpIp, kKeyDevice) == step.device;
  // Trace: an earlier switch added the address to eth0 and recorded it. A new switch on eth0 finds
  // it present, so changed is false and sameDevice is true, and the record is kept. On wlan0 with
  // changed false, the record is emptied, so nothing is removed later.
  if (step.changed || !sameDevice) {
    profile.WriteString(kSectionTcpIp, kKeyAddedAddress, step.changed ? PrivateAddressText() : std::string());
  }
  profile.WriteString(kSectionTcpIp, kKeyDevice, step.device);
  // SaveOriginal is only raised from 0 to 1 and is left alone otherwise.
  if (profile.GetInt(kSectionTcpIp, kKeySaveOriginal) == 0) profile.WriteInt(kSectionTcpIp, kKeySaveOriginal, 1);
  profile.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 1);
}

PrivateNetworkRecord ReadPrivateNetworkRecord(const IniProfile& profile) {
  PrivateNetworkRecord record;
  record.device = profile.GetString(kSectionTcpIp, kKeyDevice);
  record.address = profile.GetString(kSectionTcpIp, kKeyAddedAddress);
  // Only the address this program adds is ever taken off, whatever a
  // hand-edited profile names.
  if (record.device.empty() || record.address != PrivateAddressText()) record.address.clear();
  return record;
}

PrivateNetworkStep RemovePrivateAddress(HostAddresses& addresses, const PrivateNetworkRecord& record) {
  PrivateNetworkStep step;
  step.device = record.device;
  // With nothing recorded, the step succeeds without asking the service, and changed stays false;
  // PrivateNetworkOff therefore still forgets the state.
  if (record.address.empty()) {
    step.ok = true;  // nothing of ours to take off
    return step;
  }
  const AddressChange change = addresses.RemoveAddress(record.device, kPrivateIpAddress, kPrivatePrefixLength);
  if (!change.ok) {
    // " Nothing was changed." closes our sentence and comes before the service's words.
    const std::string sentence = (change.denied ? DeniedSentence()
                                                : "NetworkManager did not take the address " + PrivateAddressText() +
                                                      " off \"" + record.device + "\".") +
                                 " Nothing was changed.";
    return Failed(record.device, WithDetail(sentence, change.error), change.denied);
  }
  step.ok = true;
  step.changed = change.changed;
  return step;
}

PrivateNetworkStep ReaddPrivateAddress(HostAddresses& addresses, const PrivateNetworkRecord& record) {
  PrivateNetworkStep step;
  step.device = record.device;
  if (record.address.empty()) {
    step.ok = true;  // nothing of ours was added
    return step;
  }
  const AddressChange change = addresses.AddAddress(record.device, kPrivateIpAddress, kPrivatePrefixLength);
  if (!change.ok) {
    const std::string sentence = change.denied
                                     ? DeniedSentence()
                                     : "The PC is no longer on the private network (a restart takes the address " +
                                           PrivateAddressText() + " off \"" + record.device +
                                           "\"), and NetworkManager did not put it back.";
    return Failed(record.device, WithDetail(sentence, change.error), change.denied);
  }
  step.ok = true;
  step.changed = change.changed;
  return step;
}

void ForgetPrivateAddress(IniProfile& profile) {
  // An empty AddedAddress is not rewritten; PrivateNetwork is set to 0 in every case.
  if (!profile.GetString(kSectionTcpIp, kKeyAddedAddress).empty())
    profile.WriteString(kSectionTcpIp, kKeyAddedAddress, "");
  profile.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, 0);
}

PrivateNetworkStatus ReadPrivateNetworkStatus(HostAddresses& addresses, const IniProfile& profile) {
  PrivateNetworkStatus status;
  status.active = profile.GetInt(kSectionTcpIp, kKeyPrivateNetwork) != 0;
  status.record = ReadPrivateNetworkRecord(profile);
  // With no recorded device, the service is not asked: checked and inPlace stay false and error
  // stays empty.
  if (status.record.device.empty()) return status;
  status.checked = addresses.HasAddress(status.record.device, kPrivateIpAddress, kPrivatePrefixLength, &status.inPlace,
                                        &status.error);
  return status;
}

bool CollidesWithPrivateAddress(const std::string& unitAddress) {
  // Compared as addresses, never as texts: the connect goes to the parsed one.
  const UnitAddress parsed = ParseUnitAddress(unitAddress);
  return parsed.ok() && parsed.address == *ParseIpv4(kPrivateIpAddress);
}

std::string CollisionText() {
  return std::string("The address typed for Corvane, ") + kPrivateIpAddress +
         ", is the address this PC takes on the private network: the two would collide. "
         "Type the address of the unit itself.";
}

PrivateNetworkStep PrivateNetworkOn(HostAddresses& addresses, IniProfile& profile, const std::string& wantedDevice,
                                    const std::string& unitAddress) {
  // An empty unit address skips both checks. A malformed address is refused before the collision
  // test, and no refusal adds or writes anything.
  if (!unitAddress.empty()) {
    const UnitAddress parsed = ParseUnitAddress(unitAddress);
    if (!parsed.ok()) return Failed(wantedDevice, AddressRefusalText(unitAddress, parsed.error));
    if (CollidesWithPrivateAddress(unitAddress)) return Failed(wantedDevice, CollisionText());
  }
  PrivateNetworkStep step = AddPrivateAddress(addresses, wantedDevice);
  // The profile is written only after the address is really in place, or was found there already.
  if (step.ok) RecordPrivateAddress(profile, step);
  return step;
}

PrivateNetworkStep PrivateNetworkOff(HostAddresses& addresses, IniProfile& profile) {
  PrivateNetworkStep step = RemovePrivateAddress(addresses, ReadPrivateNetworkRecord(profile));
  // After a failed removal, the record stays as it was, so a later "off" can try again.
  if (step.ok) ForgetPrivateAddress(profile);
  return step;
}

}  // namespace corvane
