#include "session/Connected.h"

#include "session/Session.h"
#include "platform/Prompter.h"

namespace corvane {

bool ConnectionEstablished(const Session& session) { return session.HasFtpConnection() && session.IsLinkConnected(); }

std::string ConnectSucceededText(const std::string& address) {
  return "Connecting to Corvane at " + address + " succeeded.";
}

void ShowConnectSucceeded(const Session& session, Prompter& prompter) {
  AppMessageBox(prompter, ConnectSucceededText(session.Address()), kMbIconInformation);
}

}  // namespace corvane
