#pragma once
// The firmware option of the main window: the user picks a package member,
// the progress window shows the upload while the session's runner runs it
// through the session's client, and the window reports what went wrong as
// it happens. Whether to reset afterwards is the caller's question.

class QWidget;

namespace corvane {

class Prompter;
class Session;

// True when the upgrade succeeded.
bool RunFirmwareUpgrade(Session& session, Prompter& prompter, QWidget* parent);

}  // namespace corvane
