// CorvaneTools: configuration tool for one Corvane unit.

#include <QApplication>

#include "app/StartUp.h"
#include "app/ToolApp.h"
#include "link/Session.h"
#include "platform/FtpConnection.h"
#include "platform/IniProfile.h"
#include "platform/OsVersion.h"
#include "platform/QtPrompter.h"
#include "platform/QtShell.h"
#include "platform/RegistryStore.h"
#include "platform/Restarter.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // The name is the caption of the application's message boxes.
  QApplication::setApplicationName(QStringLiteral("CorvaneTools"));

  corvane::QtPrompter prompter;
  corvane::RegistryStore registry(corvane::MachineHivePath());
  registry.Load();
  corvane::ReportDamagedSettings(registry, prompter);
  corvane::InternetSession internet;
  corvane::Session session(prompter, registry, internet, corvane::TheOsVersion());
  corvane::QtShell shell;

  // The private-network state across restarts of the PC.
  corvane::IniProfile profile(corvane::ApplicationProfilePath());
  profile.Load();
  if (!profile.KeptAsidePath().empty()) {
    corvane::AppMessageBox(prompter, corvane::DamagedSettingsText(profile.KeptAsidePath()), corvane::kMbIconWarning);
  }
  corvane::SystemRestarter restarter;

  corvane::ToolApp app(prompter, shell, session);
  app.SetProfile(&profile);
  app.SetRestarter(&restarter);
  return app.Run();
}
