// The main window on the offscreen platform: its look, menu, states and
// commands, with a recording prompter, a fake shell and the unit simulator.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

#include "about/ui/AboutDialog.h"
#include "app/ui/MainDialog.h"
#include "app/ui/PictureButton.h"
#include "app/ui/SystemMenu.h"
#include "app/ui/WindowRunner.h"
#include "link/DeviceMessage.h"
#include "link/ui/ConnectDialog.h"
#include "platform/ThreadCheck.h"
#include "res/StringTable.h"
#include "settings/ui/SettingsDialog.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/SimProcess.h"
#include "unit/UnitClient.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Flattens a menu's actions into their texts, with "-" for each separator, so a whole menu can be
// compared against one QStringList in the tests below.
QStringList EntryTexts(const QList<QAction*>& actions) {
  QStringList texts;
  for (QAction* action : actions) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

// Reads the simulator's whole request log and looks for a line equal to hexBytes as text; a line
// that only contains those bytes among others does not match.
bool LogHasRequest(const SimProcess& sim, const std::string& hexBytes) {
  const std::vector<std::string> log = sim.ReadLog();
  return std::find(log.begin(), log.end(), hexBytes) != log.end();
}

// Enabled flags of the three connection commands, read together so that a state check always looks
// at all three at once.
struct MenuState {
  bool connect, disconnect, reset;
};

// Calls MenuAction for each of the three ids and uses the result directly, so the window must hold
// all three actions.
MenuState StateOf(const MainDialog& window) {
  return {window.MenuAction(ID_CONNECT)->isEnabled(), window.MenuAction(ID_DISCONNECT)->isEnabled(),
          window.MenuAction(ID_RESET)->isEnabled()};
}

// The state at start and after a disconnect: only Connect is enabled. Any other mix, such as
// Connect and Reset both enabled, counts as neither this state nor the connected one.
bool IsNotConnectedState(const MainDialog& window) {
  const MenuState s = StateOf(window);
  return s.connect && !s.disconnect && !s.reset;
}

// The mirror of the not-connected state: Connect is disabled, and Disconnect and Reset are
// enabled.
bool IsConnectedState(const MainDialog& window) {
  const MenuState s = StateOf(window);
  return !s.connect && s.disconnect && s.reset;
}

// A Cancel ends the wait within this; the tests allow a margin on top for a
// loaded machine, far below the unit's delay and the exchange's time limit.
constexpr qint64 kCancelWithinMs = 100;
// Together with kCancelWithinMs this sets the bound the tests check: the window must be free
// within 250 ms of the press (100 + 150).
constexpr qint64 kLoadMarginMs = 150;
// The delay given to the slow request. At 1500 ms it is far above the 250 ms bound, so a window
// freed within that bound cannot have waited for the real answer.
constexpr int kLateReplyMs = 1500;

// Presses the busy panel's Cancel as a user does once the panel shows: a
// click on it, or Escape, arriving through its window. Notes how long after
// the press the window was free again.
class PanelPress : public QObject {
 public:
  // A precise 1 ms timer starts at construction, so the object must exist before the command that
  // shows the panel runs. The timer fires only while events are processed, so it depends on the
  // wait letting the event loop run.
  PanelPress(WindowRunner& runner, QString how) : runner_(runner), how_(std::move(how)) {
    poll_.setTimerType(Qt::PreciseTimer);
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    poll_.start(1);
  }
  // Set once the press is sent. After that, Poll only watches for the runner to leave its busy
  // state.
  bool pressed = false;
  // Recorded just before the press. The tests require that Cancel already held the window's focus
  // when the panel showed.
  bool cancelHadFocus = false;
  // Milliseconds from the press until Busy() turned false. It stays -1 until then, which is what
  // the tests' QTRY_VERIFY waits on.
  qint64 freeAfterMs = -1;

 private:
  // Works in two phases: first it waits for a visible panel and presses Cancel once, then it waits
  // for the runner to go idle and records the time. The timer stops only in the second phase, so
  // if no panel ever shows, polling goes on for the object's whole life.
  void Poll() {
    if (pressed) {
      if (runner_.Busy()) return;
      freeAfterMs = since_.elapsed();
      poll_.stop();
      return;
    }
    // A missing or hidden panel means the command is not waiting yet; the next tick tries again.
    QFrame* panel = runner_.BusyPanel();
    if (!panel || !panel->isVisible()) return;
    auto* cancel = panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton"));
    QWidget* top = panel->window();
    cancelHadFocus = top->focusWidget() == cancel;
    pressed = true;
    // The clock starts just before the event is sent, so freeAfterMs includes the time taken to
    // deliver the click or key.
    since_.start();
    // Any value of how other than "click" is treated as Escape.
    if (how_ == QLatin1String("click")) {
      // The click goes to the top window's QWindow at Cancel's centre, mapped into window
      // coordinates. It therefore takes the same route as a real mouse press rather than a direct
      // call on the button.
      QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(top, cancel->rect().center()));
    } else {
      // Escape is sent to the window, not to the button, so it is the window's own handling of the
      // key that decides whether the cancel happens.
      QTest::keyClick(top->windowHandle(), Qt::Key_Escape);
    }
  }

  WindowRunner& runner_;
  QString how_;
  QTimer poll_;
  QElapsedTimer since_;
};

}  // namespace

class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  // Built afresh for every test by init through Open. It supplies the app, prompter, shell,
  // session and registry that the tests read back.
  std::unique_ptr<AppRig> rig_;
  // Built on rig_->app, so cleanup destroys it before the rig.
  std::unique_ptr<MainDialog> window_;

  // Waits until the window is exposed, so that grabs, focus changes and key events act on a window
  // that is really shown on the offscreen platform.
  void Open() {
    rig_ = std::make_unique<AppRig>();
    window_ = std::make_unique<MainDialog>(rig_->app);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Runs the Connect command and answers the connection dialog with `address`.
  void ConnectThroughMenu(const std::string& address, bool screenshot = false) {
    // The handler is armed for the next ConnectDialog shown. ran is read right after trigger
    // returns, so the dialog must have opened and closed within that call.
    auto ran = WhenModal<ConnectDialog>([address, screenshot](ConnectDialog* dialog) {
      // The address is typed into the combo box's edit field, not picked from its list.
      dialog->AddressBox()->setEditText(QString::fromStdString(address));
      if (screenshot) SaveScreenshot(dialog, QStringLiteral("ConnectDialog-typed"));
      dialog->ConnectButton()->click();
      // A failed attempt leaves the dialog open; give up on it.
      if (dialog->isVisible()) dialog->reject();
    });
    window_->MenuAction(ID_CONNECT)->trigger();
    QVERIFY(*ran);
  }

 private slots:
  // Every test starts with a new rig and a new window.
  void init() { Open(); }

  // Watches are cancelled first, so a handler left armed by a failed test cannot fire on a dialog
  // in the next one.
  void cleanup() {
    CancelModalWatches();
    window_.reset();
    rig_.reset();
  }

  void windowLooksAsDesigned() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("Corvane Tools"));
    QVERIFY(!window_->windowIcon().isNull());

    auto* banner = window_->findChild<QLabel*>(QStringLiteral("bannerLabel"));
    QVERIFY(banner);
    QVERIFY(!banner->pixmap().isNull());
    // Checks a lower bound on the banner picture's width, not an exact size.
    QVERIFY(banner->pixmap().width() >= 400);

    PictureButton* ip = window_->IPAddressButton();
    PictureButton* firmware = window_->FirmwareButton();
    QCOMPARE(ip->objectName(), QStringLiteral("ipAddressButton"));
    QCOMPARE(ip->text(), QStringLiteral("IPAddress"));
    QCOMPARE(firmware->objectName(), QStringLiteral("firmwareButton"));
    QCOMPARE(firmware->text(), QStringLiteral("Firmware"));
    for (PictureButton* button : {ip, firmware}) {
      QVERIFY(!button->UpImage().isNull());
      QVERIFY(!button->DownImage().isNull());
      // The up and down pictures must differ in their pixels, or pressing the button would show no
      // change.
      QVERIFY(button->UpImage().toImage() != button->DownImage().toImage());
    }

    QStringList texts;
    for (QLabel* label : window_->findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains(
        QStringLiteral("Choose this option to set Corvane's IP addresses, SNTP, and timezone parameters.")));
    QVERIFY(
        texts.contains(QStringLiteral("Insert the ORDANE Ulvaro CD into the CD-ROM drive then choose this "
                                      "option to upgrade your Corvane firmware.")));

    // A hidden default push button; enterDoesNotCloseTheWindow checks that Return and Enter never
    // close the window.
    auto* hidden = window_->findChild<QPushButton*>(QStringLiteral("enterCatcherButton"));
    QVERIFY(hidden);
    QCOMPARE(hidden->text(), QStringLiteral("Button1"));
    QVERIFY(hidden->isDefault());
    QVERIFY(!hidden->isVisible());

    // Unlike the other screenshots, a failed save here fails the test.
    QVERIFY(SaveScreenshot(window_.get(), QStringLiteral("MainDialog")));
  }

  void pictureButtonShowsDownImageWhilePressed() {
    PictureButton* ip = window_->IPAddressButton();
    // The button is exactly its picture's size, so a grab can be compared with the picture pixel
    // by pixel.
    QCOMPARE(ip->size(), ip->UpImage().size());
    // Both images are converted to ARGB32 first, since a grab and a loaded picture may hold
    // different pixel formats.
    auto same = [](const QPixmap& a, const QPixmap& b) {
      return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // The focus is drawn over the picture, also when it did not come by
    // Tab; without the focus the button is its picture alone.
    if (ip->hasFocus()) QVERIFY(!same(ip->grab(), ip->UpImage()));
    // Moving focus to the other button lets the following grabs show the bare picture.
    window_->FirmwareButton()->setFocus();
    QVERIFY(same(ip->grab(), ip->UpImage()));
    // setDown changes only the drawn state and emits no click, so no command runs.
    ip->setDown(true);
    QVERIFY(same(ip->grab(), ip->DownImage()));
    ip->setDown(false);
    QVERIFY(same(ip->grab(), ip->UpImage()));
  }

  // Exactly three menus, in this order; the indexes menus[0] to menus[2] below rely on that order.
  void menuBarHoldsExactlyTheEntries() {
    QCOMPARE(EntryTexts(window_->MenuBar()->actions()),
             QStringList({QStringLiteral("&File"), QStringLiteral("&Connection"), QStringLiteral("&Help")}));
    const QList<QAction*> menus = window_->MenuBar()->actions();
    QCOMPARE(EntryTexts(menus[0]->menu()->actions()), QStringList({QStringLiteral("E&xit")}));
    QCOMPARE(EntryTexts(menus[1]->menu()->actions()),
             QStringList({QStringLiteral("&Connect..."), QStringLiteral("&Disconnect..."), QStringLiteral("-"),
                          QStringLiteral("&Reset")}));
    QCOMPARE(EntryTexts(menus[2]->menu()->actions()),
             QStringList({QStringLiteral("Corvane on The &Web"), QStringLiteral("-"),
                          QStringLiteral("&About CorvaneTools...")}));

    // Each action is also looked up by id, which proves that every id leads to the action with
    // that text.
    const std::pair<unsigned, QString> ids[] = {{ID_APP_EXIT, QStringLiteral("E&xit")},
                                                {ID_CONNECT, QStringLiteral("&Connect...")},
                                                {ID_DISCONNECT, QStringLiteral("&Disconnect...")},
                                                {ID_RESET, QStringLiteral("&Reset")},
                                                {ID_WEB_PAGE, QStringLiteral("Corvane on The &Web")},
                                                {ID_APP_ABOUT, QStringLiteral("&About CorvaneTools...")}};
    for (const auto& [id, text] : ids) {
      // Checked first, so a missing action fails here with its text as the message before the next
      // line uses it.
      QVERIFY2(window_->MenuAction(id), qPrintable(text));
      QCOMPARE(window_->MenuAction(id)->text(), text);
    }
  }

  void menuStartsNotConnected() { QVERIFY(IsNotConnectedState(*window_)); }

  void enterDoesNotCloseTheWindow_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");
    QTest::newRow("Return on the window") << int(Qt::Key_Return) << QString();
    QTest::newRow("Enter on the window") << int(Qt::Key_Enter) << QString();
    QTest::newRow("Return on button 1009") << int(Qt::Key_Return) << QStringLiteral("ipAddressButton");
    QTest::newRow("Return on button 1007") << int(Qt::Key_Return) << QStringLiteral("firmwareButton");
  }

  // An empty focus sends the key to the window; otherwise the named child gets focus and then the
  // key. The test passes when the window stays shown and no box appears. Without a connection, a
  // picture button's option raises a box, so an empty box list also shows that Return did not run
  // the option.
  void enterDoesNotCloseTheWindow() {
    QFETCH(int, key);
    QFETCH(QString, focus);
    QWidget* target = window_.get();
    if (!focus.isEmpty()) {
      target = window_->findChild<QWidget*>(focus);
      QVERIFY(target);
      target->setFocus();
    }
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(window_->isVisible());
    QVERIFY(rig_->prompter.boxes.empty());
  }

  // Escape, the close box and the window menu's Close each end with Rejected; only File Exit ends
  // with Accepted.
  void windowEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Escape") << QStringLiteral("escape") << int(QDialog::Rejected);
    QTest::newRow("close box") << QStringLiteral("close") << int(QDialog::Rejected);
    QTest::newRow("File Exit") << QStringLiteral("exit") << int(QDialog::Accepted);
    QTest::newRow("window menu Close") << QStringLiteral("sysclose") << int(QDialog::Rejected);
  }

  void windowEnds() {
    QFETCH(QString, how);
    QFETCH(int, result);
    // Start from the other answer, so the check below sees a change.
    window_->setResult(result == QDialog::Accepted ? QDialog::Rejected : QDialog::Accepted);
    if (how == QLatin1String("escape")) {
      QTest::keyClick(window_.get(), Qt::Key_Escape);
    } else if (how == QLatin1String("close")) {
      window_->close();
    } else if (how == QLatin1String("exit")) {
      window_->MenuAction(ID_APP_EXIT)->trigger();
    } else {
      // The "sysclose" row goes through the system menu entry found by kScClose.
      window_->GetSystemMenu()->FindEntry(kScClose)->trigger();
    }
    // Polls with the event loop running, so a hide that arrives through later events still counts.
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), result);
  }

  void optionButtonsNeedConnection_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("1009 IP address") << QStringLiteral("ipAddressButton");
    QTest::newRow("1007 firmware") << QStringLiteral("firmwareButton");
  }

  // Without a link, a click on either picture button raises exactly one box: the not-connected
  // text, with the stop icon and the application caption.
  void optionButtonsNeedConnection() {
    QFETCH(QString, button);
    auto* picture = window_->findChild<PictureButton*>(button);
    QVERIFY(picture);
    QTest::mouseClick(picture, Qt::LeftButton);
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QCOMPARE(rig_->prompter.boxes[0].text, std::string(LoadStringById(IDS_NOT_CONNECTED)));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QVERIFY(rig_->prompter.boxes[0].caption == CaptionKind::Application);
  }

  void ipAddressOptionEditsTheUnitsSettings() {
    SimProcess sim({"--set", "gateway=127.0.0.254"});
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    // Drops the connect success box, so the check below sees only boxes raised by the settings
    // round trip.
    rig_->prompter.boxes.clear();
    QString shownGateway;
    auto ran = WhenModal<SettingsDialog>([&](SettingsDialog* dialog) {
      auto* gateway = dialog->findChild<QLineEdit*>(QStringLiteral("gatewayEdit"));
      shownGateway = gateway->text();
      gateway->setText(QStringLiteral("127.0.0.253"));
      dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    QTest::mouseClick(window_->IPAddressButton(), Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(shownGateway, QStringLiteral("127.0.0.254"));
    QVERIFY(rig_->prompter.boxes.empty());
    // The new gateway is read back from the simulator's state, so it must have reached the unit
    // and not just the dialog.
    QCOMPARE(sim.ReadState()["gateway"], std::string("127.0.0.253"));
  }

  void webCommandOpensTheProductPage() {
    window_->MenuAction(ID_WEB_PAGE)->trigger();
    // The shell is a fake that records what it is asked to open. Exactly one open of the
    // IDS_WEB_PAGE string is expected, and no box.
    QCOMPARE(rig_->shell.opened, std::vector<std::string>{LoadStringById(IDS_WEB_PAGE)});
    QVERIFY(rig_->prompter.boxes.empty());
  }

  void aboutMenuOpensTheAboutBox() {
    QString title, version;
    auto ran = WhenModal<AboutDialog>([&](AboutDialog* about) {
      title = about->windowTitle();
      version = about->findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
      SaveScreenshot(about, QStringLiteral("AboutDialog"));
      about->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    window_->MenuAction(ID_APP_ABOUT)->trigger();
    QVERIFY(*ran);
    QCOMPARE(title, QStringLiteral("About CorvaneTools"));
    // Only the start of the label is compared, tab and newline included; the full text is printed
    // if the check fails.
    QVERIFY2(version.startsWith(QStringLiteral("CorvaneTools Version 2.00 \t\n")), qPrintable(version));
    QVERIFY(window_->isVisible());
  }

  void systemMenuHoldsWindowCommandsAndAbout() {
    SystemMenu* menu = window_->GetSystemMenu();
    // The window commands come first, then Close, then the about entry. The about text reads
    // "CorvaneTool...", unlike the Help menu's "CorvaneTools...".
    QCOMPARE(EntryTexts(menu->actions()),
             QStringList({QStringLiteral("&Restore"), QStringLiteral("&Move"), QStringLiteral("&Size"),
                          QStringLiteral("Mi&nimize"), QStringLiteral("Ma&ximize"), QStringLiteral("-"),
                          QStringLiteral("&Close"), QStringLiteral("-"), QStringLiteral("&About CorvaneTool...")}));
    // The entry's text must match the string table entry, read as Latin-1.
    QCOMPARE(menu->FindEntry(IDM_ABOUTBOX)->text(), QString::fromLatin1(LoadStringById(IDS_ABOUTBOX)));
    // Close carries Alt+F4 as its shortcut.
    QCOMPARE(menu->FindEntry(kScClose)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
  }

  // 0x1F is 16 with its four low bits set (16 + 15); both ids must open the about box.
  void systemCommandsWithAboutIdOpenTheAboutBox_data() {
    QTest::addColumn<unsigned>("id");
    QTest::newRow("16") << 16u;
    QTest::newRow("16 with low bits") << 0x1Fu;
  }

  void systemCommandsWithAboutIdOpenTheAboutBox() {
    QFETCH(unsigned, id);
    auto ran = WhenModal<AboutDialog>([](AboutDialog* about) { about->accept(); });
    // The id equal to IDM_ABOUTBOX goes through the menu entry; any other id goes straight to
    // OnSysCommand.
    if (id == IDM_ABOUTBOX) {
      window_->GetSystemMenu()->FindEntry(IDM_ABOUTBOX)->trigger();
    } else {
      window_->OnSysCommand(id);
    }
    QVERIFY(*ran);
    QVERIFY(window_->isVisible());
  }

  void otherSystemCommandsActOnTheWindow() {
    // Minimize and Restore are checked with QTRY because the window's state changes through window
    // events.
    window_->GetSystemMenu()->FindEntry(kScMinimize)->trigger();
    QTRY_VERIFY(window_->isMinimized());
    window_->GetSystemMenu()->FindEntry(kScRestore)->trigger();
    QTRY_VERIFY(!window_->isMinimized());
    QVERIFY(window_->isVisible());
  }

  void systemMenuOpensFromKeyboardAndBanner() {
    SystemMenu* menu = window_->GetSystemMenu();
    // The window must be active first, or Alt+Space would not reach it.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_Space, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
    QTRY_VERIFY(!menu->isVisible());

    auto* banner = window_->findChild<QLabel*>(QStringLiteral("bannerLabel"));
    // The context-menu event is built by hand, with the local point (20, 20) and its global
    // position, and sent straight to the banner.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 20), banner->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(banner, &rightClick);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
  }

  void connectDisconnectAndResetSetTheMenu() {
    SimProcess sim;
    QVERIFY(sim.Started());

    // The screenshot flag is set on this first connect only, which captures the dialog with the
    // address typed in.
    ConnectThroughMenu(sim.Address(), true);
    QVERIFY(rig_->session.IsLinkConnected());
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    // The success text includes the address exactly as it was typed.
    QCOMPARE(rig_->prompter.boxes[0].text, "Connecting to Corvane at " + sim.Address() + " succeeded.");
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconInformation});
    QVERIFY(rig_->prompter.boxes[0].caption == CaptionKind::Application);
    QVERIFY(IsConnectedState(*window_));
    SaveScreenshot(window_.get(), QStringLiteral("MainDialog-connected"));

    window_->MenuAction(ID_DISCONNECT)->trigger();
    // Disconnect drops the FTP connection, sets the link state to None and returns the menu to the
    // not-connected state.
    QVERIFY(!rig_->session.HasFtpConnection());
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);
    QVERIFY(IsNotConnectedState(*window_));

    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    rig_->prompter.boxes.clear();
    // The recording prompter gives Yes as the answer to the next question.
    rig_->prompter.answers = {kIdYes};
    window_->MenuAction(ID_RESET)->trigger();
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QCOMPARE(rig_->prompter.boxes[0].text, std::string("Do you really want to reset Corvane?"));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbYesNo | kMbIconQuestion});
    // The reset question uses the window caption, while the other boxes checked here use the
    // application caption.
    QVERIFY(rig_->prompter.boxes[0].caption == CaptionKind::Window);
    // The reset must reach the unit: its request appears in the log and the resets count reads 1.
    // After it, the session is torn down just as after Disconnect.
    QVERIFY(LogHasRequest(sim, "1e 00"));
    QCOMPARE(sim.ReadState()["resets"], std::string("1"));
    QVERIFY(!rig_->session.HasFtpConnection());
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);
    QVERIFY(IsNotConnectedState(*window_));
  }

  // Every exchange the window's commands make runs off the window's thread.
  void unitWorkNeverRunsOnTheWindowThread() {
    std::vector<std::string> violations;
    // Collects every report the thread check makes; the earlier handler is put back at the end.
    ThreadViolationHandler previous =
        SetThreadViolationHandler([&](const char* what) { violations.emplace_back(what); });
    // Marks the current thread as the window thread, so any unit exchange made on it is reported.
    MarkWindowThread();
    SimProcess sim;
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    auto settings = WhenModal<SettingsDialog>([](SettingsDialog* dialog) { dialog->reject(); });
    // Called directly rather than through the button; the settings dialog is rejected as soon as
    // it shows.
    window_->OnIPAddress();
    QVERIFY(*settings);
    auto about = WhenModal<AboutDialog>([](AboutDialog* box) { box->accept(); });
    window_->MenuAction(ID_APP_ABOUT)->trigger();
    QVERIFY(*about);
    rig_->prompter.answers = {kIdYes};
    window_->MenuAction(ID_RESET)->trigger();
    ClearWindowThread();
    SetThreadViolationHandler(previous);
    QVERIFY(LogHasRequest(sim, "1e 00"));
    // An empty list means that connect, settings, about and reset each made their exchanges away
    // from the marked thread.
    QCOMPARE(violations, std::vector<std::string>{});
  }

  // A unit that takes its time: the window keeps running, a busy panel
  // offers Cancel, and a cancel ends the wait without a failure box.
  void slowUnitShowsBusyPanelAndCancelEndsTheWait() {
    // One request is delayed by 1900 ms; the test needs the cancel to land well before that.
    SimProcess sim({"--fault-on", "0x14:0x28", "--reply-delay-ms", "1900"});
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    rig_->prompter.boxes.clear();

    // Counts 10 ms timer firings during the wait; more than 5 shows that events kept running while
    // OnIPAddress was in progress.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    bool sawPanel = false;
    QTimer watch;
    // Unlike PanelPress, this calls click() on the button directly, on the first tick where the
    // panel is visible.
    connect(&watch, &QTimer::timeout, [&] {
      QFrame* panel = window_->Runner().BusyPanel();
      if (!panel || !panel->isVisible()) return;
      sawPanel = true;
      watch.stop();
      panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton"))->click();
    });
    watch.start(10);
    // The watch is given 5000 ms and must not fire, since a cancelled read never opens the dialog.
    auto settings = WhenModal<SettingsDialog>([](SettingsDialog* dialog) { dialog->reject(); }, 5000);
    QElapsedTimer elapsed;
    elapsed.start();
    window_->OnIPAddress();
    QVERIFY(sawPanel);
    // 1700 ms is below the 1900 ms reply delay, so returning sooner means the cancel ended the
    // wait, not the unit's answer.
    QVERIFY2(elapsed.elapsed() < 1700, "the cancel ended the wait before the unit answered");
    QVERIFY(ticks > 5);
    QVERIFY(!*settings);
    QVERIFY(rig_->prompter.boxes.empty());
    // Once the wait ends the panel is gone, not merely hidden.
    QVERIFY(!window_->Runner().BusyPanel());
  }

  void busyCancelPressedAsAUserEndsTheWait_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("how");
    // Six rows: each of the three commands with click and with Escape, named for example "connect,
    // click".
    for (const char* command : {"connect", "settings", "about"}) {
      for (const char* how : {"click", "escape"}) {
        QTest::addRow("%s, %s", command, how) << QString::fromLatin1(command) << QString::fromLatin1(how);
      }
    }
  }

  // The unit is slow to answer the command's first request; the user
  // presses the busy panel's Cancel. The wait ends at once, no box follows,
  // and the connection is as it was: none after a cancelled connect, a
  // working one after a cancelled Settings or About.
  void busyCancelPressedAsAUserEndsTheWait() {
    QFETCH(QString, command);
    QFETCH(QString, how);
    // Each command gets its own delayed request on the simulator.
    const char* slowRequest = command == QLatin1String("connect")    ? "0x14:0x64"
                              : command == QLatin1String("settings") ? "0x14:0x28"
                                                                     : "0x14:0x5a";
    SimProcess sim({"--fault-on", slowRequest, "--reply-delay-ms", std::to_string(kLateReplyMs)});
    QVERIFY(sim.Started());
    // For Settings and About, the link is opened directly through the session rather than through
    // the menu.
    if (command != QLatin1String("connect")) {
      rig_->session.SetAddress(sim.Address());
      QVERIFY(rig_->session.ConnectToUnit());
    }
    rig_->prompter.boxes.clear();

    // Created before the command, so its timer is already polling when the panel shows.
    PanelPress press(window_->Runner(), how);
    if (command == QLatin1String("connect")) {
      auto ran = WhenModal<ConnectDialog>([&sim](ConnectDialog* dialog) {
        dialog->AddressBox()->setEditText(QString::fromStdString(sim.Address()));
        dialog->ConnectButton()->click();
        // The cancelled connect leaves the dialog open for another try.
        if (dialog->isVisible()) dialog->reject();
      });
      window_->MenuAction(ID_CONNECT)->trigger();
      QVERIFY(*ran);
    } else if (command == QLatin1String("settings")) {
      // Counts how often a SettingsDialog is shown; zero means the cancelled read never opened the
      // dialog.
      ShownCounter<SettingsDialog> settings;
      window_->OnIPAddress();
      QCOMPARE(settings.Count(), 0);
    } else {
      // The box still opens, without the unit's status.
      auto about = WhenModal<AboutDialog>([](AboutDialog* box) { box->accept(); });
      window_->MenuAction(ID_APP_ABOUT)->trigger();
      QVERIFY(*about);
    }
    // Waits until PanelPress has seen the runner go idle.
    QTRY_VERIFY(press.freeAfterMs >= 0);
    QVERIFY(press.cancelHadFocus);
    QVERIFY2(press.freeAfterMs < kCancelWithinMs + kLoadMarginMs, qPrintable(QString::number(press.freeAfterMs)));
    // Texts() must be empty: no failure box and no other box.
    QCOMPARE(rig_->prompter.Texts(), std::vector<std::string>{});
    QVERIFY(!window_->Runner().BusyPanel());

    if (command == QLatin1String("connect")) {
      QVERIFY(!rig_->session.IsLinkConnected());
      QVERIFY(IsNotConnectedState(*window_));
      // A cancelled connect writes no address history key.
      QVERIFY(!rig_->registry.KeyExists(kAddressHistoryKey));
      return;
    }
    // The link stands, and the unit's late answer is not taken for the
    // next one: the next request gets its own reply.
    QVERIFY(rig_->session.IsLinkConnected());
    UnitClient& client = rig_->session.Client();
    if (command == QLatin1String("settings")) {
      StatusResult status;
      // The description must equal the simulator's own, which shows the reply belongs to this
      // request and not to the late one.
      QVERIFY(window_->Runner().Run([&](const CancelToken& cancel) { status = client.QueryStatus(&cancel); }));
      QVERIFY(status.ok());
      QCOMPARE(status.status.description, sim.ReadState()["description"]);
    } else {
      ReadSettingsResult read;
      QVERIFY(window_->Runner().Run([&](const CancelToken& cancel) { read = client.ReadSettings(&cancel); }));
      QVERIFY(read.ok());
      // Likewise, the IP address read back must equal the simulator's stored value.
      QCOMPARE(read.settings.addresses.ipAddress, sim.ReadState()["ip"]);
    }
    QVERIFY(rig_->prompter.boxes.empty());
  }

  // Closing the connection dialog with its close box while the unit is
  // slow to answer cancels the connect: no success box, no failure box, no
  // history entry.
  void closingTheConnectionDialogCancelsALateConnect() {
    // A 700 ms reply delay, with the dialog closed 100 ms in, while the wait is still running.
    SimProcess sim({"--fault-on", "0x14:0x64", "--reply-delay-ms", "700"});
    QVERIFY(sim.Started());
    bool closedWhileBusy = false;
    int result = -1;
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      dialog->AddressBox()->setEditText(QString::fromStdString(sim.Address()));
      // Parented to the dialog, so the single shot is dropped if the dialog goes first; it fires
      // inside the wait that the click starts.
      QTimer::singleShot(100, dialog, [&, dialog] {
        // Proves that the close came during the wait and not after it.
        closedWhileBusy = window_->Runner().Busy();
        dialog->close();  // what the window manager's close box does
      });
      // The click returns only once the attempt has ended, so result reads the dialog's state
      // after the close.
      QTest::mouseClick(dialog->ConnectButton(), Qt::LeftButton);
      result = dialog->result();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    window_->MenuAction(ID_CONNECT)->trigger();
    QVERIFY(*ran);
    QVERIFY(closedWhileBusy);
    QCOMPARE(result, int(QDialog::Rejected));
    // Under 700 ms means the close ended the wait, not the reply.
    QVERIFY2(elapsed.elapsed() < 700, "the close ended the wait before the unit answered");
    // The command does all it does before it returns: a box would be here.
    QCOMPARE(rig_->prompter.Texts(), std::vector<std::string>{});
    QVERIFY(!rig_->session.IsLinkConnected());
    QVERIFY(!rig_->session.HasFtpConnection());
    QVERIFY(IsNotConnectedState(*window_));
    QVERIFY(!rig_->registry.KeyExists(kAddressHistoryKey));
  }

  // A reset whose answer is cancelled may still restart the unit: the
  // connection is dropped, and the user is told so in one sentence.
  void cancelledResetDropsTheConnectionAndSaysSo() {
    // The reset request is delayed, so the Cancel lands before its answer.
    SimProcess sim({"--fault-on", "0x1e:0x00", "--reply-delay-ms", std::to_string(kLateReplyMs)});
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    rig_->prompter.boxes.clear();
    rig_->prompter.answers = {kIdYes};
    PanelPress press(window_->Runner(), QStringLiteral("click"));
    window_->MenuAction(ID_RESET)->trigger();
    QTRY_VERIFY(press.freeAfterMs >= 0);
    QVERIFY2(press.freeAfterMs < kCancelWithinMs + kLoadMarginMs, qPrintable(QString::number(press.freeAfterMs)));
    // Exactly two boxes, in this order: the question, then the reset-cancelled text.
    QCOMPARE(rig_->prompter.Texts(),
             (std::vector<std::string>{"Do you really want to reset Corvane?", LoadStringById(IDS_RESET_CANCELLED)}));
    // The session is dropped just as after a completed reset.
    QVERIFY(!rig_->session.HasFtpConnection());
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);
    QVERIFY(IsNotConnectedState(*window_));
  }

  void resetAnsweredNoSendsNothing() {
    SimProcess sim;
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    rig_->prompter.boxes.clear();
    // With a No answer only the question is shown; no reset request reaches the unit, the count
    // stays at 0 and the link stays up.
    rig_->prompter.answers = {kIdNo};
    window_->MenuAction(ID_RESET)->trigger();
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QVERIFY(!LogHasRequest(sim, "1e 00"));
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
    QVERIFY(rig_->session.IsLinkConnected());
    QVERIFY(IsConnectedState(*window_));
  }

  void resetAfterLinkLostShowsNotConnected() {
    // The unit closes the control channel when asked for its description.
    SimProcess sim({"--close-on", "0x14:0x5a"});
    QVERIFY(sim.Started());
    ConnectThroughMenu(sim.Address());
    QVERIFY(IsConnectedState(*window_));
    // A direct status query without a cancel token triggers the simulator's close; it returns an
    // Exchange error and the session marks the link as lost.
    QCOMPARE(rig_->session.Client().QueryStatus(nullptr).error, OperationError::Exchange);
    QVERIFY(!rig_->session.IsLinkConnected());

    rig_->prompter.boxes.clear();
    rig_->prompter.answers = {kIdYes};
    window_->MenuAction(ID_RESET)->trigger();
    // Two boxes appear, the second being the not-connected stop box, and no reset request is sent.
    QCOMPARE(rig_->prompter.boxes.size(), size_t{2});
    QCOMPARE(rig_->prompter.boxes[1].text, std::string(LoadStringById(IDS_NOT_CONNECTED)));
    QCOMPARE(rig_->prompter.boxes[1].flags, unsigned{kMbIconStop});
    QVERIFY(!LogHasRequest(sim, "1e 00"));
    // The menu does not follow a lost link.
    QVERIFY(IsConnectedState(*window_));
  }

  // Either Cancel at once, or a failed connect to an address nobody listens on, then Cancel.
  void connectCancelledOrFailedLeavesTheMenu_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("failed then cancelled") << false;
  }

  void connectCancelledOrFailedLeavesTheMenu() {
    QFETCH(bool, cancel);
    const std::string nobody = UniqueLoopbackAddress();  // no simulator listens here
    bool stayedOpen = false;
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      if (!cancel) {
        dialog->AddressBox()->setEditText(QString::fromStdString(nobody));
        dialog->ConnectButton()->click();
        // Read right after the failed click; a failure keeps the dialog open.
        stayedOpen = dialog->isVisible();
      }
      dialog->CancelButton()->click();
    });
    window_->MenuAction(ID_CONNECT)->trigger();
    QVERIFY(*ran);
    // Neither path changes the menu.
    QVERIFY(IsNotConnectedState(*window_));
    if (cancel) {
      QVERIFY(rig_->prompter.boxes.empty());
    } else {
      QVERIFY(stayedOpen);
      QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
      // A failure gives exactly one box, with the TCP failure text.
      QCOMPARE(rig_->prompter.boxes[0].text, std::string(LoadStringById(IDS_TCP_FAILED)));
    }
  }

  void toolAppStopsWhenSocketsFail() {
    // The test's own window is destroyed, so Run builds its own main window.
    window_.reset();
    bool mainWindowShown = false;
    auto watch = WhenModal<MainDialog>([&](MainDialog* w) {
      mainWindowShown = true;
      w->reject();
    });
    // Socket startup is set to fail before Run is called.
    rig_->app.SetSocketStartup([] { return false; });
    // Run must return nonzero after showing a single OK box with the application caption.
    QVERIFY(rig_->app.Run() != 0);
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QCOMPARE(rig_->prompter.boxes[0].text, std::string("Socket Initialization Failed!"));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbOk});
    QVERIFY(rig_->prompter.boxes[0].caption == CaptionKind::Application);
    // Run() returns only after a modal main window has closed, and the watch
    // closes one at once, so a window that came up would have been seen.
    QVERIFY(!mainWindowShown);
  }

  void toolAppRunsMainWindow() {
    window_.reset();
    auto ran = WhenModal<MainDialog>([&](MainDialog* w) {
      // While the window is shown, GetMainWindow returns it; after Exit, Run returns 0 and the
      // pointer is cleared.
      QVERIFY(rig_->app.GetMainWindow() == w);
      w->MenuAction(ID_APP_EXIT)->trigger();
    });
    QCOMPARE(rig_->app.Run(), 0);
    QVERIFY(*ran);
    QVERIFY(!rig_->app.GetMainWindow());
  }
};

CORVANE_QTEST_MAIN(MainDialogTest)
#include "MainDialogTest.moc"
