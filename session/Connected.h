#pragma once
// What counts as connected, and the note that says so. The Connect command,
// the connection dialog and the automatic connect after a restart all use
// these, so the three agree.

#include <string>

namespace corvane {

class Prompter;
class Session;

// True when both channels stand: the control link and the FTP log-on.
bool ConnectionEstablished(const Session& session);

// "Connecting to Corvane at <address> succeeded." The address goes in as
// text, never as a format, so a '%' the user typed stays a '%'.
std::string ConnectSucceededText(const std::string& address);

// The note after a successful connection.
void ShowConnectSucceeded(const Session& session, Prompter& prompter);

}  // namespace corvane
