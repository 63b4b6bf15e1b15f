#pragma once
// The channels beneath a UnitClient, for the few tests that must hold one at
// a chosen point (an upload stopped at its first byte, say) or send what no
// operation sends. Only tests include this; the program reaches the unit
// through the client's operations alone.

#include "link/DeviceLink.h"
#include "platform/FtpConnection.h"
#include "unit/UnitClient.h"

namespace corvane {

struct UnitClientTestAccess {
  static DeviceLink* Link(UnitClient& client) { return client.link_.get(); }
  static FtpConnection* Ftp(UnitClient& client) { return client.ftp_.get(); }
};

}  // namespace corvane
