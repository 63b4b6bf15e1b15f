#pragma once
// The five states of the host network's switch as the profile records them
// in three keys, for the tests that put a profile into a state the way
// earlier runs leave it and read back which state a run left.
//   state  PrivateNetwork  SaveOriginal  Reconnect
//   1      0               0             0
//   2      1               1             1
//   3      1               1             0
//   4      0               1             1
//   5      0               1             0

#include <string>

#include "hostnet/HostNetwork.h"
#include "platform/IniProfile.h"

namespace corvane::testing {

// The state the profile is in; 0 for a mix that is none of the five.
inline int StateOf(const IniProfile& p) {
  const int privateNetwork = p.GetInt(kSectionTcpIp, kKeyPrivateNetwork);
  const int saveOriginal = p.GetInt(kSectionTcpIp, kKeySaveOriginal);
  const int reconnect = p.GetInt(kSectionStartup, kKeyReconnect);
  if (!privateNetwork && !saveOriginal && !reconnect) return 1;
  if (privateNetwork && saveOriginal && reconnect) return 2;
  if (privateNetwork && saveOriginal && !reconnect) return 3;
  if (!privateNetwork && saveOriginal && reconnect) return 4;
  if (!privateNetwork && saveOriginal && !reconnect) return 5;
  return 0;
}

inline bool OnPrivateNetworkIn(int state) { return state == 2 || state == 3; }

// Writes the three keys of `state` (1 to 5) and the unit's address; false
// when a write fails. The PC's own values and the adapter are the caller's.
inline bool WriteStateKeys(IniProfile& p, int state, const std::string& unitAddress) {
  return p.WriteInt(kSectionTcpIp, kKeySaveOriginal, state == 1 ? 0 : 1) &&
         p.WriteInt(kSectionTcpIp, kKeyPrivateNetwork, OnPrivateNetworkIn(state) ? 1 : 0) &&
         p.WriteInt(kSectionStartup, kKeyReconnect, (state == 2 || state == 4) ? 1 : 0) &&
         p.WriteString(kSectionStartup, kKeyIp, unitAddress);
}

}  // namespace corvane::testing
