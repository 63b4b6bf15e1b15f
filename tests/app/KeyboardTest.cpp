// Every window with the keyboard alone: Tab walks the controls in the order
// they are seen (a table per window), every control and menu entry has an
// Alt+letter of its own, Escape closes each dialog, and the focus never
// stays hidden in the menu bar or on an empty list.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "about/ui/AboutDialog.h"
#include "app/ui/MainDialog.h"
#include "app/ui/PictureButton.h"
#include "app/ui/SystemMenu.h"
#include "app/ui/WindowRunner.h"
#include "firmware/ui/FirmwareDialog.h"
#include "link/ui/ConnectDialog.h"
#include "link/ui/FindUnitsDialog.h"
#include "platform/NetworkManager.h"
#include "settings/SettingsForm.h"
#include "settings/TimeZoneList.h"
#include "settings/ui/SettingsDialog.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/Keyboard.h"
#include "tests/support/NmMock.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// A dialog made and brought to the state in which its order is checked.
struct Opened {
  std::unique_ptr<QDialog> dialog;
  QString first;                 // where the walk starts
  std::shared_ptr<void> keep{};  // what the dialog needs while it is walked
};

// A NetworkManager of the test's own, answering for the session.
struct NetworkManagerStandIn {
  explicit NetworkManagerStandIn(Session& session)
      : nm(R"({"devices": [{"name": "eth0", "addresses": ["10.1.2.3/16"], "default": true},
                            {"name": "eth1", "addresses": ["172.16.5.9/24"]}]})"),
        session_(session) {
    session_.SetHostAddresses(&addresses);
  }
  ~NetworkManagerStandIn() { session_.SetHostAddresses(nullptr); }
  NmMock nm;
  NetworkManagerAddresses addresses;

 private:
  Session& session_;
};

using Opener = std::function<Opened(AppRig& rig, SettingsForm& form)>;

QWidget* Named(QWidget* window, const QString& name) { return window->findChild<QWidget*>(name); }

}  // namespace

Q_DECLARE_METATYPE(Opener)

class KeyboardTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  std::unique_ptr<WindowRunner> runner_;
  SettingsForm form_;

 private slots:
  void init() {
    rig_ = std::make_unique<AppRig>();
    runner_ = std::make_unique<WindowRunner>();
    rig_->session.SetRunner(runner_.get());
    form_ = SettingsForm{};
    form_.ipAddress = "127.0.0.5";
    form_.sntpEnabled = true;
    form_.sntpServer = "127.0.0.123";
  }

  void cleanup() {
    CancelModalWatches();
    rig_->session.SetRunner(nullptr);
    runner_.reset();
    rig_.reset();
  }

  void dialogsWalkInVisualOrderWithOwnMnemonics_data() {
    QTest::addColumn<Opener>("open");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("connection") << Opener([](AppRig& rig, SettingsForm&) {
      return Opened{std::make_unique<ConnectDialog>(rig.session), QStringLiteral("addressBox")};
    }) << QStringList{"addressBox", "findButton", "userNameEdit", "passwordEdit", "connectButton", "cancelButton"};

    // Where NetworkManager answers, the private-network check and its
    // device list (once ticked, by a click) sit between the fields and
    // the buttons.
    QTest::newRow("connection, private network offered") << Opener([](AppRig& rig, SettingsForm&) {
      auto standIn = std::make_shared<NetworkManagerStandIn>(rig.session);
      auto dialog = std::make_unique<ConnectDialog>(rig.session);
      dialog->show();
      QCheckBox* check = dialog->PrivateNetworkCheck();
      if (standIn->nm.Started() && check->isVisible())
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
      return Opened{std::move(dialog), QStringLiteral("addressBox"), standIn};
    }) << QStringList{"addressBox",          "findButton",           "userNameEdit",  "passwordEdit",
                      "privateNetworkCheck", "PrivateNetworkDevice", "connectButton", "cancelButton"};

    // Both security boxes ticked (by clicks), so their fields take part.
    QTest::newRow("settings") << Opener([](AppRig& rig, SettingsForm& form) {
      SeedTimeZones(rig.registry);
      auto dialog = std::make_unique<SettingsDialog>(form, rig.registry, rig.prompter);
      dialog->OnInitDialog();
      dialog->show();
      for (const char* box : {"changeUserNameCheck", "changePasswordCheck"}) {
        auto* check = dialog->findChild<QAbstractButton*>(QLatin1String(box));
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
      }
      return Opened{std::move(dialog), QStringLiteral("ipAddressEdit")};
    }) << QStringList{"ipAddressEdit",        "subnetMaskEdit",      "dnsEdit",
                      "gatewayEdit",          "changeUserNameCheck", "newUserIdEdit",
                      "changePasswordCheck",  "newPasswordEdit",     "confirmPasswordEdit",
                      "enableSntpCheck",      "sntpServerEdit",      "timeZoneBox",
                      "timeAtConnectionEdit", "setPcTimeCheck",      "okButton",
                      "cancelButton"};

    QTest::newRow("firmware") << Opener([](AppRig& rig, SettingsForm&) {
      return Opened{std::make_unique<FirmwareDialog>(rig.prompter), QStringLiteral("pathEdit")};
    }) << QStringList{"pathEdit", "browseButton", "okButton", "cancelButton"};

    QTest::newRow("about") << Opener([](AppRig& rig, SettingsForm&) {
      auto box = std::make_unique<AboutDialog>(rig.session, rig.shell);
      box->OnInitDialog();
      return Opened{std::move(box), QStringLiteral("webLinkButton")};
    }) << QStringList{"webLinkButton", "okButton"};

    // Find before a search: the ranges take the focus, the empty list does not.
    QTest::newRow("find, before searching") << Opener([](AppRig& rig, SettingsForm&) {
      return Opened{
          std::make_unique<FindUnitsDialog>(std::vector<std::string>{}, DiscoveryOptions{}, rig.session.Runner()),
          QStringLiteral("rangeEdit")};
    }) << QStringList{"rangeEdit", "searchButton", "cancelButton"};
  }

  void dialogsWalkInVisualOrderWithOwnMnemonics() {
    QFETCH(Opener, open);
    QFETCH(QStringList, order);
    Opened opened = open(*rig_, form_);
    QDialog* dialog = opened.dialog.get();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (auto* find = qobject_cast<FindUnitsDialog*>(dialog)) {
      QVERIFY(!find->Scanning() && find->CancelButton()->isEnabled());
      // The empty list does not hold the focus with nothing drawn on it.
      QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(find->RangeEdit()));
      QCOMPARE(find->UnitList()->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(TabWalk(dialog, Named(dialog, opened.first)), order);
    QCOMPARE(MnemonicProblems(dialog), QStringList());
    // Escape closes it, as a key from the keyboard arrives.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
  }

  void mainWindowMenusHaveOwnMnemonicsAndGiveTheFocusBack() {
    MainDialog window(rig_->app);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QCOMPARE(MenuMnemonicProblems(window.MenuBar()->actions()), QStringList());
    for (QAction* top : window.MenuBar()->actions()) {
      QCOMPARE(MenuMnemonicProblems(top->menu()->actions()), QStringList());
    }
    QCOMPARE(MenuMnemonicProblems(window.GetSystemMenu()->actions()), QStringList());
    // The picture buttons are pictures, not texts.
    QCOMPARE(MnemonicProblems(&window, {window.IPAddressButton(), window.FirmwareButton()}), QStringList());
    QCOMPARE(TabWalk(&window, window.IPAddressButton()), (QStringList{"ipAddressButton", "firmwareButton"}));

    // Alt+C opens the Connection menu; Escape closes it, and the focus is
    // back on the control that had it, not left unseen in the menu bar.
    window.FirmwareButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QCOMPARE(QApplication::activePopupWidget(), qobject_cast<QWidget*>(window.MenuAction(ID_CONNECT)->parent()));
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QTRY_COMPARE(window.focusWidget(), static_cast<QWidget*>(window.FirmwareButton()));
    QVERIFY(!window.MenuBar()->hasFocus());
    // The picture button draws its focus frame whichever way the focus came.
    QVERIFY(window.FirmwareButton()->hasFocus());
  }
};

CORVANE_QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
