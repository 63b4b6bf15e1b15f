/*
 * Decides whether a session counts as connected, and builds and shows the note of success.
 */
#include "session/Connected.h"

#include "session/Session.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"

namespace corvane {

bool ConnectionEstablished(const Session& session) { return session.HasFtpConnection() && session.IsLinkConnected(); }

std::string ConnectSucceededText(const std::string& address) {
  return LoadStringWith(IDS_CONNECT_SUCCEEDED, {address});
}

void ShowConnectSucceeded(const Session& session, Prompter& prompter) {
  // The address in the note is the one the session holds at the moment of this call.
  AppMessageBox(prompter, ConnectSucceededText(session.Address()), kMbIconInformation);
}

}  // namespace corvane
