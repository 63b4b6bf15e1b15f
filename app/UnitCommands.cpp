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
  DeviceLink* link = session.GetDeviceLink();
  DeviceMessage message(kCmdReset, kSubReset, 0);
  // The reply byte only acknowledges; its value means nothing.
  if (!link->Exchange(&message, kResetReplyBytes)) {
    AppMessageBox(prompter, LoadStringById(IDS_COMM_ERROR), kMbIconStop);
    return ResetResult::ExchangeFailed;
  }
  return ResetResult::Reset;
}

bool ConnectionEstablished(const Session& session) {
  return session.HasFtpConnection() && session.IsLinkConnected();
}

std::string ConnectSucceededText(const std::string& address) {
  return "Connecting to Corvane at " + address + " succeeded.";
}

void ShowConnectSucceeded(const Session& session, Prompter& prompter) {
  AppMessageBox(prompter, ConnectSucceededText(session.m_strAddress), kMbIconInformation);
}

}  // namespace corvane
