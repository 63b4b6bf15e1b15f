/*
 * Unit commands: a reset run through the session's runner, which reports every failure except a
 * cancel, and the note shown after a successful connect.
 */
#include "app/UnitCommands.h"

#include "link/DeviceMessage.h"
#include "link/Session.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

ResetResult ResetUnit(Session& session, Prompter& prompter) {
  if (!session.IsLinkConnected()) {
    AppMessageBox(prompter, LoadStringById(IDS_NOT_CONNECTED), kMbIconStop);
    return ResetResult::NotConnected;
  }
  // If Run returns without calling the task, the error stays at Exchange and the reset counts as
  // failed.
  OperationError error = OperationError::Exchange;
  UnitClient& client = session.Client();
  session.Runner().Run([&](const CancelToken& cancel) { error = client.Reset(&cancel); });
  // A cancel is returned without any message.
  if (error == OperationError::Cancelled) return ResetResult::Cancelled;
  if (error != OperationError::None) {
    AppMessageBox(prompter, LoadStringById(IDS_COMM_ERROR), kMbIconStop);
    return ResetResult::ExchangeFailed;
  }
  return ResetResult::Reset;
}

// A connection counts only when both the FTP connection and the link are up.
bool ConnectionEstablished(const Session& session) { return session.HasFtpConnection() && session.IsLinkConnected(); }

std::string ConnectSucceededText(const std::string& address) {
  return "Connecting to Corvane at " + address + " succeeded.";
}

void ShowConnectSucceeded(const Session& session, Prompter& prompter) {
  AppMessageBox(prompter, ConnectSucceededText(session.Address()), kMbIconInformation);
}

}  // namespace corvane
