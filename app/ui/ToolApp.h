#pragma once
// The application object: platform start-up, then the main window, run
// modally; the program ends when it closes. It also answers the About and
// web page commands of the main window's menu.

#include <functional>
#include <memory>

#include "platform/DateTime.h"
#include "platform/IniProfile.h"
#include "platform/Restarter.h"

class QWidget;

namespace corvane {

class MainDialog;
class Prompter;
class Session;
class Shell;

class ToolApp {
 public:
  ToolApp(Prompter& prompter, Shell& shell, Session& session);
  ToolApp(const ToolApp&) = delete;
  ToolApp& operator=(const ToolApp&) = delete;

  // The start-up steps and the main window. Returns the process's exit
  // code: 0 after the main window closed, nonzero when start-up failed.
  int Run();

  // Replaces the sockets start-up (tests make it fail).
  void SetSocketStartup(std::function<bool()> startup) { socketStartup_ = std::move(startup); }

  // Command handlers.
  void OnAppAbout(QWidget* parent);
  void OnWebPage();

  Prompter& GetPrompter() const { return prompter_; }
  Shell& GetShell() const { return shell_; }
  Session& GetSession() const { return session_; }
  // The PC's clock; tests put a fixed one in its place.
  const Clock& GetClock() const { return *clock_; }
  void SetClock(const Clock* clock) { clock_ = clock ? clock : &systemClock_; }
  // The main window while Run() shows it, else null.
  MainDialog* GetMainWindow() const { return mainWindow_; }
  // The application profile: the one set, or else CorvaneTools.ini in the
  // config folder, read at first use.
  IniProfile& GetProfile();
  void SetProfile(IniProfile* profile) { profile_ = profile; }
  // What restarts the PC: the one set, or else one that never restarts.
  Restarter& GetRestarter() const { return *restarter_; }
  void SetRestarter(Restarter* restarter) { restarter_ = restarter ? restarter : &noRestarter_; }

 private:
  Prompter& prompter_;
  Shell& shell_;
  Session& session_;
  std::function<bool()> socketStartup_;
  MainDialog* mainWindow_ = nullptr;
  SystemClock systemClock_;
  const Clock* clock_ = &systemClock_;
  IniProfile* profile_ = nullptr;
  std::unique_ptr<IniProfile> ownProfile_;
  NoRestarter noRestarter_;
  Restarter* restarter_ = &noRestarter_;
};

}  // namespace corvane
