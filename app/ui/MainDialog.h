#pragma once
// The main window: two picture buttons for the tool's options and a menu bar
// for connecting, disconnecting and resetting the unit, the web page and the
// About box. Closing it ends the program.

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <memory>
#include <string>

namespace Ui {
class MainDialog;
}

class QAction;
class QMenu;
class QMenuBar;

namespace corvane {

class HostNetwork;
class PictureButton;
class Prompter;
class Session;
class SystemMenu;
class ToolApp;
class WindowRunner;
enum class NetworkRequest;
enum class SwitchOutcome;

// Command ids of the menu bar.
inline constexpr unsigned ID_APP_EXIT = 32771;
inline constexpr unsigned ID_APP_ABOUT = 32773;
inline constexpr unsigned ID_CONNECT = 32775;
inline constexpr unsigned ID_RESET = 32777;
inline constexpr unsigned ID_WEB_PAGE = 32781;
inline constexpr unsigned ID_DISCONNECT = 32783;
// The About entry of the window menu.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MainDialog(ToolApp& app, QWidget* parent = nullptr);
  ~MainDialog() override;

  // The menu bar entry with this command id, or null.
  QAction* MenuAction(unsigned id) const;
  QMenuBar* MenuBar() const { return menuBar_; }
  SystemMenu* GetSystemMenu() const { return systemMenu_; }
  PictureButton* IPAddressButton() const;
  PictureButton* FirmwareButton() const;

  // Commands.
  void OnConnect();
  void OnDisconnect();
  void OnReset();
  void OnExit();
  void OnIPAddress();
  void OnFirmware();
  void OnSysCommand(unsigned id);

  // Resets the unit; used by the Reset command and after a firmware upgrade.
  void ResetUnit();

  // Private-network procedure (HostNetwork::SwitchHostNetwork).
  SwitchOutcome SwitchHostNetwork(NetworkRequest request);
  // Last step of the window's start: picks up a private-network switch that a
  // restart interrupted.
  void ResumeAfterRestart();
  // Runs once whenever the window ends, before it goes away: offers to put
  // the PC's own network settings back.
  void ExitRestore();

  void done(int result) override;

  // Where the window's operations run (tests watch its busy panel).
  WindowRunner& Runner() const { return *runner_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnInitDialog();
  void BuildMenuBar();
  QAction* AddCommand(QMenu* menu, unsigned id, const QString& text, const char* objectName);
  // Menu states: connected grays Connect and enables Disconnect and Reset.
  void SetConnectionMenuState(bool connected);
  // A menu closed: the focus leaves the menu bar again.
  void LeaveMenuBar();

  std::unique_ptr<Ui::MainDialog> ui_;
  ToolApp& app_;
  Session& session_;
  Prompter& prompter_;
  QIcon icon_;
  QMenuBar* menuBar_ = nullptr;
  QPointer<QWidget> lastFocus_;  // the last control with the focus, outside the menu bar
  SystemMenu* systemMenu_ = nullptr;
  bool placed_ = false;
  bool exitRestoreDone_ = false;
  std::unique_ptr<HostNetwork> hostNetwork_;  // the private-network procedure
  WindowRunner* runner_ = nullptr;
  bool closePending_ = false;
  int closeResult_ = 0;
};

}  // namespace corvane
