/*
 * Asks for status through the session's runner; when not connected, or when Run reports false, it
 * returns a default UnitStatus.
 */
#include "session/StatusQuery.h"

#include "session/Session.h"

namespace corvane {

UnitStatus QueryUnitStatus(Session& session) {
  if (!session.IsLinkConnected()) return UnitStatus{};
  StatusResult result;
  UnitClient& client = session.Client();
  if (!session.Runner().Run([&](const CancelToken& cancel) { result = client.QueryStatus(&cancel); })) return {};
  return result.status;
}

}  // namespace corvane
