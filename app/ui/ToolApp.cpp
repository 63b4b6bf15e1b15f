#include "app/ui/ToolApp.h"

#include "about/ui/AboutDialog.h"
#include "app/ui/MainDialog.h"
#include "app/ui/WindowRunner.h"

#include <cstdio>
#include <cstdlib>
#include "platform/Prompter.h"
#include "platform/Shell.h"
#include "platform/Sockets.h"
#include "platform/ThreadCheck.h"
#include "res/StringTable.h"

namespace corvane {

ToolApp::ToolApp(Prompter& prompter, Shell& shell, Session& session)
    : prompter_(prompter), shell_(shell), session_(session), socketStartup_(InitSockets) {}

int ToolApp::Run() {
  if (!socketStartup_()) {
    AppMessageBox(prompter_, LoadStringById(IDS_SOCKETS_FAILED), kMbOk);
    return 1;
  }

  // From here on a socket or FTP call on this thread is a fault: it would
  // freeze the window.
  MarkWindowThread();
  {
    MainDialog dialog(*this);
    mainWindow_ = &dialog;
    dialog.exec();
    mainWindow_ = nullptr;
    if (dialog.Runner().Abandoned()) {
      // A cancelled operation did not come back in time; it still uses the
      // connection, so the program ends here instead of tearing it down.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  // The window is gone: closing the connection may wait on the unit now.
  ClearWindowThread();
  return 0;
}

void ToolApp::OnAppAbout(QWidget* parent) {
  AboutDialog about(session_, shell_, parent);
  about.DoModal();
}

IniProfile& ToolApp::GetProfile() {
  if (!profile_) {
    ownProfile_ = std::make_unique<IniProfile>(ApplicationProfilePath());
    ownProfile_->Load();
    profile_ = ownProfile_.get();
  }
  return *profile_;
}

void ToolApp::OnWebPage() { shell_.OpenUrl(LoadStringById(IDS_WEB_PAGE)); }

}  // namespace corvane
