#pragma once
// What the main window's commands do with the unit, without the window: the
// reset exchange and the texts the commands show.

#include <string>

namespace corvane {

class Prompter;
class Session;

enum class ResetResult {
  NotConnected,    // no live control channel; IDS_NOT_CONNECTED was shown
  ExchangeFailed,  // the unit did not acknowledge; string 32783 was shown
  Reset,           // the unit acknowledged and is restarting
  Cancelled,       // the user gave up waiting; nothing was shown
};

// Sends the reset request over the Session's control channel and reports
// failures to the user. On Reset the caller drops the connection.
ResetResult ResetUnit(Session& session, Prompter& prompter);

// True when both channels stand, which is what the Connect command and the
// connection dialog count as connected.
bool ConnectionEstablished(const Session& session);

// "Connecting to Corvane at <address> succeeded." The address goes in as
// text, never as a format, so a '%' the user typed stays a '%'.
std::string ConnectSucceededText(const std::string& address);

// The Connect command's note after a successful connection.
void ShowConnectSucceeded(const Session& session, Prompter& prompter);

}  // namespace corvane
