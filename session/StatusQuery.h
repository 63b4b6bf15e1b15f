#pragma once
// The About box's status query on the window's connection: the unit's
// client asks, on the session's runner, so the window keeps painting while
// the five replies come in.

#include "about/UnitStatus.h"

namespace corvane {

class Session;

// Asks the session's unit for its status, stopping at the first failed
// exchange. Not connected: nothing is sent and the result is incomplete.
// Shows no message and never closes the link.
UnitStatus QueryUnitStatus(Session& session);

}  // namespace corvane
