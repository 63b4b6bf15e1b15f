#include "app/ui/MainDialog.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "session/UnitCommands.h"
#include "app/ui/PictureButton.h"
#include "app/ui/SystemMenu.h"
#include "app/ui/ToolApp.h"
#include "app/ui/WindowRunner.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/ui/FirmwareUpgrade.h"
#include "hostnet/HostNetwork.h"
#include "session/Connected.h"
#include "session/Session.h"
#include "link/ui/ConnectDialog.h"
#include "platform/Prompter.h"
#include "res/StringTable.h"
#include "session/SettingsExchange.h"
#include "settings/ui/SettingsDialog.h"
#include "ui/Bitmaps.h"
#include "ui/QtText.h"
#include "ui/ScreenFit.h"
#include "ui_MainDialog.h"

namespace corvane {

MainDialog::MainDialog(ToolApp& app, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::MainDialog>()),
      app_(app),
      session_(app.GetSession()),
      prompter_(app.GetPrompter()),
      icon_(LoadIconResource(IDR_MAINFRAME)) {
  ui_->setupUi(this);
  KeepWithinScreen(this);
  // Operations on the unit run off this window's thread from here on.
  runner_ = new WindowRunner(this);
  session_.SetRunner(runner_);
  connect(runner_, &WindowRunner::idle, this, [this] {
    if (closePending_) {
      closePending_ = false;
      done(closeResult_);
    }
  });
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  ui_->bannerLabel->setPixmap(LoadBitmapResource(IDB_BANNER));
  BuildMenuBar();

  systemMenu_ = new SystemMenu(this);
  connect(systemMenu_, &SystemMenu::commandChosen, this, &MainDialog::OnSysCommand);
  auto* systemMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(systemMenuKey, &QShortcut::activated, this, [this] { systemMenu_->PopupAt(); });
  // Most window managers keep Alt+Space for their own window menu, so the
  // keys that open a context menu open this one as well (its About entry is
  // also under Help).
  for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    auto* contextKey = new QShortcut(keys, this);
    connect(contextKey, &QShortcut::activated, this, [this] { systemMenu_->PopupAt(); });
  }
  connect(ui_->bannerLabel, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { systemMenu_->PopupAt(ui_->bannerLabel->mapToGlobal(pos)); });

  connect(ui_->ipAddressButton, &QAbstractButton::clicked, this, &MainDialog::OnIPAddress);
  connect(ui_->firmwareButton, &QAbstractButton::clicked, this, &MainDialog::OnFirmware);
  // Button 1078 is the window's invisible default button and has no
  // handler, so Enter closes nothing.

  hostNetwork_ = std::make_unique<HostNetwork>(session_, prompter_, session_.GetRegistry(), app_.GetProfile(),
                                               app_.GetRestarter(), [this] { OnConnect(); });

  OnInitDialog();
}

MainDialog::~MainDialog() { session_.SetRunner(nullptr); }

void MainDialog::OnInitDialog() {
  const std::string aboutText = LoadStringById(IDS_ABOUTBOX);
  if (!aboutText.empty()) {
    systemMenu_->addSeparator();
    systemMenu_->AppendEntry(IDM_ABOUTBOX, QString::fromLatin1(aboutText.c_str()));
  }

  setWindowIcon(icon_);
  SetConnectionMenuState(false);

  IPAddressButton()->AutoLoad();
  FirmwareButton()->AutoLoad();

  ResumeAfterRestart();
  IPAddressButton()->setFocus();
}

void MainDialog::BuildMenuBar() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("menuBar"));
  // Keep the bar inside the window, also on desktops with a global menu.
  menuBar_->setNativeMenuBar(false);

  QMenu* file = menuBar_->addMenu(LoadQString(IDS_MENU_FILE));
  file->setObjectName(QStringLiteral("FileMenu"));
  connect(AddCommand(file, ID_APP_EXIT, LoadQString(IDS_MENU_EXIT), "exitAction"), &QAction::triggered, this,
          &MainDialog::OnExit);

  QMenu* connection = menuBar_->addMenu(LoadQString(IDS_MENU_CONNECTION));
  connection->setObjectName(QStringLiteral("ConnectionMenu"));
  connect(AddCommand(connection, ID_CONNECT, LoadQString(IDS_MENU_CONNECT), "connectAction"), &QAction::triggered, this,
          &MainDialog::OnConnect);
  connect(AddCommand(connection, ID_DISCONNECT, LoadQString(IDS_MENU_DISCONNECT), "disconnectAction"),
          &QAction::triggered, this, &MainDialog::OnDisconnect);
  connection->addSeparator();
  connect(AddCommand(connection, ID_RESET, LoadQString(IDS_MENU_RESET), "resetAction"), &QAction::triggered, this,
          &MainDialog::OnReset);

  QMenu* help = menuBar_->addMenu(LoadQString(IDS_MENU_HELP));
  help->setObjectName(QStringLiteral("HelpMenu"));
  // No "Content" entry: the program has no help of its own to show, and an
  // entry that does nothing only costs the user a try. The manual is the
  // manual page, CorvaneTools(1).
  connect(AddCommand(help, ID_WEB_PAGE, LoadQString(IDS_MENU_WEB_PAGE), "webPageAction"), &QAction::triggered, this,
          [this] { app_.OnWebPage(); });
  help->addSeparator();
  connect(AddCommand(help, ID_APP_ABOUT, LoadQString(IDS_MENU_ABOUT), "aboutAction"), &QAction::triggered, this,
          [this] { app_.OnAppAbout(this); });

  layout()->setMenuBar(menuBar_);

  // A menu closed with Escape leaves the bar holding the focus with nothing
  // drawn, and a window that comes back to the front gives it the focus
  // again: the focus goes back to the control that had it instead.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this && now != menuBar_ && !menuBar_->isAncestorOf(now)) lastFocus_ = now;
  });
  for (QMenu* menu : {file, connection, help}) {
    connect(menu, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, &MainDialog::LeaveMenuBar); });
  }
}

void MainDialog::LeaveMenuBar() {
  // Moving from one menu to the next is not leaving the bar.
  for (QAction* top : menuBar_->actions()) {
    if (top->menu() && top->menu()->isVisible()) return;
  }
  if (focusWidget() != menuBar_) return;
  QWidget* back =
      lastFocus_ && lastFocus_->isVisible() && lastFocus_->isEnabled() ? lastFocus_.data() : IPAddressButton();
  back->setFocus(Qt::OtherFocusReason);
}

QAction* MainDialog::AddCommand(QMenu* menu, unsigned id, const QString& text, const char* objectName) {
  QAction* action = menu->addAction(text);
  action->setData(id);
  action->setObjectName(QString::fromLatin1(objectName));
  return action;
}

QAction* MainDialog::MenuAction(unsigned id) const {
  for (QAction* top : menuBar_->actions()) {
    if (!top->menu()) continue;
    for (QAction* action : top->menu()->actions()) {
      if (!action->isSeparator() && action->data().toUInt() == id) return action;
    }
  }
  return nullptr;
}

PictureButton* MainDialog::IPAddressButton() const { return ui_->ipAddressButton; }
PictureButton* MainDialog::FirmwareButton() const { return ui_->firmwareButton; }

void MainDialog::SetConnectionMenuState(bool connected) {
  MenuAction(ID_CONNECT)->setEnabled(!connected);
  MenuAction(ID_DISCONNECT)->setEnabled(connected);
  MenuAction(ID_RESET)->setEnabled(connected);
}

void MainDialog::showEvent(QShowEvent* event) {
  // The window opens centred on the mouse, kept on the screen.
  if (!placed_) {
    placed_ = true;
    adjustSize();
    const QPoint mouse = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(mouse);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect frame(QPoint(0, 0), frameSize());
    frame.moveCenter(mouse);
    if (screen) {
      const QRect area = screen->availableGeometry();
      if (frame.right() > area.right()) frame.moveRight(area.right());
      if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
      if (frame.left() < area.left()) frame.moveLeft(area.left());
      if (frame.top() < area.top()) frame.moveTop(area.top());
    }
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

void MainDialog::OnConnect() {
  {
    ConnectDialog dialog(session_, this);
    if (dialog.exec() != QDialog::Accepted) return;
  }
  const NetworkRequest request = session_.PrivateNetworkRequest();
  if (request != NetworkRequest::None) {
    const SwitchOutcome switched = SwitchHostNetwork(request);
    if (switched == SwitchOutcome::RestartRequested) {
      // The PC restarts; the program ends with it.
      accept();
      return;
    }
    if (switched == SwitchOutcome::SwitchedLive) {
      // The connect after the switch has told its outcome already.
      if (ConnectionEstablished(session_)) SetConnectionMenuState(true);
      return;
    }
  }
  if (ConnectionEstablished(session_)) {
    ShowConnectSucceeded(session_, prompter_);
    SetConnectionMenuState(true);
  }
}

void MainDialog::OnDisconnect() {
  session_.Disconnect();
  SetConnectionMenuState(false);
}

void MainDialog::OnReset() {
  if (WindowMessageBox(prompter_, LoadStringById(IDS_RESET_QUESTION), kMbYesNo | kMbIconQuestion) == kIdYes) {
    ResetUnit();
  }
}

void MainDialog::ResetUnit() {
  // The unit restarts after acknowledging, so both channels are dropped.
  const ResetResult result = corvane::ResetUnit(session_, prompter_);
  if (result == ResetResult::Reset || result == ResetResult::Cancelled) OnDisconnect();
}

void MainDialog::OnExit() { accept(); }

void MainDialog::OnIPAddress() {
  // Reads the unit's settings, shows them, and sends back what the user changed.
  SettingsExchange exchange(session_, prompter_, app_.GetClock());
  exchange.OnIPAddress([this](SettingsForm& form) {
    SettingsDialog dialog(form, session_.GetRegistry(), prompter_, this);
    return dialog.DoModal() == QDialog::Accepted;
  });
}

void MainDialog::OnFirmware() {
  if (RunFirmwareUpgrade(session_, prompter_, this) &&
      AppMessageBox(prompter_, LoadStringById(IDS_UPGRADE_SUCCEEDED_RESET), kMbYesNo | kMbIconQuestion) == kIdYes) {
    // The user has just said yes to a reset; the menu's question is not asked again.
    ResetUnit();
  }
}

void MainDialog::OnSysCommand(unsigned id) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    app_.OnAppAbout(this);
  } else {
    systemMenu_->RunDefault(id);
  }
}

SwitchOutcome MainDialog::SwitchHostNetwork(NetworkRequest request) { return hostNetwork_->SwitchHostNetwork(request); }

void MainDialog::ResumeAfterRestart() {
  hostNetwork_->ResumeAfterRestart();
  // An automatic connect that stands gets the same menu as a manual one, so
  // Disconnect and Reset can be used without connecting again.
  if (ConnectionEstablished(session_)) SetConnectionMenuState(true);
}

void MainDialog::ExitRestore() { hostNetwork_->ExitRestore(); }

void MainDialog::done(int result) {
  // Closing while the unit works: cancel, and close once the operation has
  // come back (at most a second later).
  if (runner_->Busy()) {
    closePending_ = true;
    closeResult_ = result;
    runner_->CancelForExit();
    return;
  }
  // Whatever ends the window (Exit, Escape, the close box, a restart) passes
  // here first, exactly once.
  if (!exitRestoreDone_) {
    exitRestoreDone_ = true;
    ExitRestore();
  }
  QDialog::done(result);
}

}  // namespace corvane
