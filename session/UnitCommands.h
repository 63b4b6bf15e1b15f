#pragma once
// What the main window's Reset command does with the unit, without the
// window: the reset exchange and the messages it shows.

#include <string>

namespace corvane {

class Prompter;
class Session;

enum class ResetResult {
  NotConnected,    // no live control channel; IDS_NOT_CONNECTED was shown
  ExchangeFailed,  // the unit did not acknowledge; IDS_COMM_ERROR was shown
  Reset,           // the unit acknowledged and is restarting
  Cancelled,       // the user gave up waiting; IDS_RESET_CANCELLED was shown
};

// Sends the reset request over the Session's control channel and reports
// failures to the user. On Reset and Cancelled the caller drops the
// connection.
ResetResult ResetUnit(Session& session, Prompter& prompter);

}  // namespace corvane
