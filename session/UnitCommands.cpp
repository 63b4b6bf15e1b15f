#include "session/UnitCommands.h"

#include "link/DeviceMessage.h"
#include "session/Session.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

ResetResult ResetUnit(Session& session, Prompter& prompter) {
  if (!session.IsLinkConnected()) {
    AppMessageBox(prompter, LoadStringById(IDS_NOT_CONNECTED), kMbIconStop);
    return ResetResult::NotConnected;
  }
  OperationError error = OperationError::Exchange;
  UnitClient& client = session.Client();
  session.Runner().Run([&](const CancelToken& cancel) { error = client.Reset(&cancel); });
  if (error == OperationError::Cancelled) {
    // The request may have reached the unit, which then restarts: the
    // connection cannot be trusted any more.
    AppMessageBox(prompter, LoadStringById(IDS_RESET_CANCELLED), kMbIconInformation);
    return ResetResult::Cancelled;
  }
  if (error != OperationError::None) {
    AppMessageBox(prompter, LoadStringById(IDS_COMM_ERROR), kMbIconStop);
    return ResetResult::ExchangeFailed;
  }
  return ResetResult::Reset;
}

}  // namespace corvane
