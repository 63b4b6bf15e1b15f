// The settings dialog on the offscreen platform: what it shows, how OK and
// the security fields follow the user, the checks on OK, the SNTP indicator
// and the registry failures.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "session/Session.h"
#include "session/SettingsExchange.h"
#include "settings/TimeZoneList.h"
#include "settings/ui/SettingsDialog.h"
#include "settings/ui/SntpStatusIndicator.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using corvane::testing::RecordingPrompter;

// Qt Test object in which each private slot is a test, with init run before every one and cleanup
// after. Each test uses a registry file in a fresh temporary folder, a recording prompter and a
// form preset as if read from a unit.
class SettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  // Holds the registry file. It is reset last in cleanup, after the registry that writes into it.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<RegistryStore> registry_;
  RecordingPrompter prompter_;
  SettingsForm form_;
  // Built by Open from form_, registry_ and prompter_. Cleanup destroys it first, before the
  // registry it was handed.
  std::unique_ptr<SettingsDialog> dialog_;

  // Finds a dialog child by object name. A missing name stops the whole run with qFatal, so a
  // renamed control fails loudly instead of handing the test a null pointer.
  template <typename T>
  T* Control(const char* name) {
    T* control = dialog_->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }
  QPushButton* Ok() { return Control<QPushButton>("okButton"); }

  // A check box takes clicks on its box and text only, so click near its left edge.
  static void Click(QAbstractButton* button) {
    // Six pixels in from the left at mid height lands on the box itself, whatever the width of the
    // control.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  }

  // The window's Settings command on a session connected to a simulator.
  struct ExchangeWithUnit {
    ExchangeWithUnit(Prompter& prompter, RegistryStore& registry)
        : session(prompter, registry, internet), exchange(session, prompter, clock) {}
    InternetSession internet;
    Session session;
    SystemClock clock;
    SettingsExchange exchange;
  };
  // Null when the connection fails.
  std::unique_ptr<ExchangeWithUnit> ConnectTo(const corvane::testing::SimProcess& sim) {
    auto unit = std::make_unique<ExchangeWithUnit>(prompter_, *registry_);
    unit->session.SetAddress(sim.Address());
    if (!unit->session.ConnectToUnit()) return nullptr;
    return unit;
  }

  // Seeds the time-zone entries unless a test wants the registry without them. OnInitDialog fills
  // the controls from the form before the dialog is shown.
  void Open(bool seed = true) {
    if (seed) SeedTimeZones(*registry_);
    dialog_ = std::make_unique<SettingsDialog>(form_, *registry_, prompter_);
    dialog_->OnInitDialog();
    dialog_->show();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    registry_ = std::make_unique<RegistryStore>(dir_->filePath("HKEY_LOCAL_MACHINE.reg").toStdString());
    registry_->Load();
    // A fresh prompter for each test, so box counts and texts start empty.
    prompter_ = RecordingPrompter{};
    form_ = SettingsForm{};
    // Values as a unit would report them. The time-zone index of 5 must lie inside the seeded
    // list, because the first test expects the box to show entry 5.
    form_.ipAddress = "127.0.0.5";
    form_.subnetMask = "255.0.0.0";
    form_.dns = "127.0.0.53";
    form_.gateway = "127.0.0.1";
    form_.sntpServer = "127.0.0.123";
    form_.sntpEnabled = true;
    form_.sntpLastSyncGood = true;
    form_.timeZoneIndex = 5;
    form_.timeAtConnection = "03/07/1999 08:05:03";
  }
  // Torn down in reverse order of use: the dialog was handed the registry, and the registry file
  // lives in the folder.
  void cleanup() {
    dialog_.reset();
    registry_.reset();
    dir_.reset();
  }

  // Opening alone marks nothing as changed and leaves OK off. Address fields take 15 characters,
  // the length of the longest dotted quad; the user and password fields take 8.
  void opensWithTheValuesOkDisabledAndSecurityFieldsOff() {
    Open();
    QCOMPARE(dialog_->windowTitle(), QString("Corvane Settings"));
    QCOMPARE(Control<QLineEdit>("ipAddressEdit")->text(), QString("127.0.0.5"));
    QCOMPARE(Control<QLineEdit>("timeAtConnectionEdit")->text(), QString("03/07/1999 08:05:03"));
    QVERIFY(Control<QLineEdit>("timeAtConnectionEdit")->isReadOnly());
    QVERIFY(Control<QCheckBox>("enableSntpCheck")->isChecked());
    QVERIFY(!Ok()->isEnabled());
    QVERIFY(!form_.ipChanged);
    QVERIFY(!form_.timeZoneChanged);
    QVERIFY(!Control<QLineEdit>("newUserIdEdit")->isEnabled());
    QVERIFY(!Control<QLineEdit>("newPasswordEdit")->isEnabled());
    QVERIFY(!Control<QLineEdit>("confirmPasswordEdit")->isEnabled());
    QComboBox* zones = Control<QComboBox>("timeZoneBox");
    QCOMPARE(zones->currentIndex(), 5);
    QCOMPARE(QString::fromLatin1(form_.timeZoneName.c_str()), zones->itemText(5));
    QCOMPARE(Control<QLineEdit>("ipAddressEdit")->maxLength(), 15);
    for (const char* name : {"newUserIdEdit", "newPasswordEdit", "confirmPasswordEdit"})
      QCOMPARE(Control<QLineEdit>(name)->maxLength(), 8);
    QVERIFY(prompter_.boxes.empty());
  }

  // An index past the end of the list is corrected to 0 in the form itself, not only in the box.
  void anIndexBeyondTheListShowsTheFirstEntry() {
    form_.timeZoneIndex = 250;
    Open();
    QCOMPARE(form_.timeZoneIndex, 0);
    QCOMPARE(Control<QComboBox>("timeZoneBox")->currentIndex(), 0);
  }

  // Deleting the last digit and typing it back leaves the text as it was, yet ipChanged is still
  // set. Any edit counts, without comparing texts.
  void typingAnAddressBackStillCountsAsAChange() {
    Open();
    QLineEdit* gateway = Control<QLineEdit>("gatewayEdit");
    gateway->setFocus();
    QTest::keyClick(gateway, Qt::Key_Backspace);
    QTest::keyClick(gateway, Qt::Key_1);
    QCOMPARE(gateway->text(), QString("127.0.0.1"));
    QVERIFY(form_.ipChanged);
    QVERIFY(Ok()->isEnabled());
  }

  // Picking an entry counts as a change even when it is the one already shown. activated is the
  // signal raised for user picks, so the test emits it directly.
  void choosingTheShownTimeZoneAgainCountsAsAChange() {
    Open();
    QComboBox* zones = Control<QComboBox>("timeZoneBox");
    emit zones->activated(zones->currentIndex());  // what a user's pick of the same entry raises
    QVERIFY(form_.timeZoneChanged);
    QVERIFY(Ok()->isEnabled());
  }

  // Each check box enables OK by itself. Each change box switches its edit fields on and off, and
  // none of the boxes touches the address or time-zone flags.
  void boxesEnableOkAndSecurityFieldsFollowTheirBoxes() {
    Open();
    Click(Control<QCheckBox>("setPcTimeCheck"));
    QVERIFY(Ok()->isEnabled());
    QCheckBox* changeUser = Control<QCheckBox>("changeUserNameCheck");
    QLineEdit* user = Control<QLineEdit>("newUserIdEdit");
    Click(changeUser);
    QVERIFY(user->isEnabled());
    QTest::keyClicks(user, "admin");
    Click(changeUser);
    QVERIFY(!user->isEnabled());
    QCOMPARE(user->text(), QString("admin"));  // kept, and ignored from now on
    QCheckBox* changePassword = Control<QCheckBox>("changePasswordCheck");
    Click(changePassword);
    QVERIFY(Control<QLineEdit>("newPasswordEdit")->isEnabled());
    QVERIFY(Control<QLineEdit>("confirmPasswordEdit")->isEnabled());
    QVERIFY(!form_.ipChanged);
    QVERIFY(!form_.timeZoneChanged);
  }

  // The first OK meets two faults: passwords differing only in case, and an empty address. Only
  // the password message appears, so the password check runs first and the first failing check
  // ends the OK.
  void okRunsTheChecksAndClosesOnlyWhenTheyPass() {
    Open();
    Click(Control<QCheckBox>("changePasswordCheck"));
    QTest::keyClicks(Control<QLineEdit>("newPasswordEdit"), "Secret12");
    QTest::keyClicks(Control<QLineEdit>("confirmPasswordEdit"), "secret12");
    QLineEdit* address = Control<QLineEdit>("ipAddressEdit");
    address->clear();
    QTest::mouseClick(Ok(), Qt::LeftButton);
    QCOMPARE(prompter_.Texts(), std::vector<std::string>{"Invalid Password..."});
    QVERIFY(dialog_->isVisible());

    Control<QLineEdit>("confirmPasswordEdit")->setText("Secret12");
    QTest::mouseClick(Ok(), Qt::LeftButton);
    // The message begins with the text that was typed; an empty address leaves nothing before the
    // colon.
    QCOMPARE(prompter_.boxes.back().text, std::string(": Unrecognized IP address format."));
    QVERIFY(dialog_->isVisible());

    QTest::keyClicks(address, "127.0.0.6");
    QTest::mouseClick(Ok(), Qt::LeftButton);
    // Once every check passes, the dialog is accepted and the typed values are written back into
    // form_.
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    QCOMPARE(form_.ipAddress, std::string("127.0.0.6"));
    QCOMPARE(form_.newPassword, std::string("Secret12"));
  }

  // A character with no place in the single-byte code page makes the text unsendable. The result
  // is one message, and the dialog stays open.
  void aTextOutsideTheSingleByteCodePageIsRefused() {
    Open();
    Control<QLineEdit>("sntpServerEdit")->setText(QString::fromUtf8("z\u00e9it-\u4e2d"));
    QTest::mouseClick(Ok(), Qt::LeftButton);
    QCOMPARE(prompter_.boxes.size(), size_t(1));
    QVERIFY(prompter_.boxes[0].text.find("cannot be sent to Corvane") != std::string::npos);
    QVERIFY(dialog_->isVisible());
  }

  // Four rows. When SNTP is disabled, fill and text are the same whatever the status; only enabled
  // with a good status gets a black fill.
  void indicatorLooks_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("status");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QString>("text");
    QTest::newRow("disabled, status good") << false << true << QColor(128, 0, 64) << "Disabled";
    QTest::newRow("disabled, status failed") << false << false << QColor(128, 0, 64) << "Disabled";
    QTest::newRow("enabled, good") << true << true << QColor(0, 0, 0) << "Good";
    QTest::newRow("enabled, failed") << true << false << QColor(128, 0, 64) << "Failed";
  }
  // Checks the look function first, then what the widget paints from the form. The pixel three in
  // from the bottom-right corner must have the fill colour, and any pixel with a green value above
  // 200 shows the text was drawn.
  void indicatorLooks() {
    QFETCH(bool, enabled);
    QFETCH(bool, status);
    QFETCH(QColor, fill);
    QFETCH(QString, text);
    SntpIndicatorLook look = SntpIndicatorLookFor(enabled, status);
    QCOMPARE(look.fill, fill);
    QCOMPARE(look.text, text);

    form_.sntpEnabled = enabled;
    form_.sntpLastSyncGood = status;
    Open();
    QWidget* indicator = Control<QWidget>("sntpStatusIndicator");
    QImage image = indicator->grab().toImage();
    QCOMPARE(QColor(image.pixel(image.width() - 3, image.height() - 3)), fill);
    // Bright green text was drawn somewhere in the box.
    bool green = false;
    for (int y = 0; y < image.height() && !green; ++y)
      for (int x = 0; x < image.width() && !green; ++x) green = QColor(image.pixel(x, y)).green() > 200;
    QVERIFY(green);
  }

  // The indicator is drawn from the form's member, not from the check box, so what it shows lags
  // the SNTP box until something takes the controls' values into the form.
  void indicatorFollowsTheBoxOnlyOnceItsValueWasTaken() {
    Open();
    QWidget* indicator = Control<QWidget>("sntpStatusIndicator");
    auto fillNow = [&] {
      QImage image = indicator->grab().toImage();
      return QColor(image.pixel(image.width() - 3, image.height() - 3));
    };
    QCOMPARE(fillNow(), QColor(0, 0, 0));  // enabled and good
    Click(Control<QCheckBox>("enableSntpCheck"));
    QCOMPARE(fillNow(), QColor(0, 0, 0));  // the member still says enabled
    Click(Control<QCheckBox>("changeUserNameCheck"));
    QCOMPARE(fillNow(), QColor(128, 0, 64));  // taken with the other controls: now "Disabled"
  }

  // With no time-zone key, the dialog shows one stop box with the window caption and opens with an
  // empty list. Unlike the seeded case, ipChanged is already set after opening.
  void noTimeZoneKeySaysSoAndLeavesTheDialogUsable() {
    Open(false);
    QCOMPARE(prompter_.Texts(), std::vector<std::string>{"No Time Zones information found."});
    QCOMPARE(prompter_.boxes[0].caption, CaptionKind::Window);
    QCOMPARE(prompter_.boxes[0].flags, unsigned(kMbIconStop));
    QCOMPARE(Control<QComboBox>("timeZoneBox")->count(), 0);
    QVERIFY(form_.timeZoneName.empty());
    QVERIFY(Ok()->isEnabled());  // the address fields' first filling still counts
    QVERIFY(form_.ipChanged);
    QVERIFY(!Control<QLineEdit>("newUserIdEdit")->isEnabled());
  }

  // Two zones are seeded by hand, the second under a subkey name of 112 characters. Reading stops
  // at that subkey with one registry message, and only the Alpha zone stays in the list.
  void anUnreadableZoneStopsTheListWhereItIs() {
    const std::string key = kTimeZonesKey;
    registry_->SetString(key + "\\A", "Display", "(GMT) Alpha");
    registry_->SetString(key + "\\B " + std::string(110, 'b'), "Display", "(GMT) Beta");
    Open(false);
    QCOMPARE(prompter_.Texts(), std::vector<std::string>{"Failed to read system registry"});
    QCOMPARE(prompter_.boxes[0].caption, CaptionKind::Window);
    QComboBox* zones = Control<QComboBox>("timeZoneBox");
    QCOMPARE(zones->count(), 1);
    QCOMPARE(zones->itemText(0), QString("(GMT) Alpha"));
    QVERIFY(Ok()->isEnabled());
  }

  // Typed by the user into a dialog filled from a unit: every text that is no
  // address, and every address that breaks the unit's own network, brings
  // its field's one message on OK and leaves the dialog open; nothing is sent.
  void refusedAddressesBringOneMessageAndSendNothing() {
    // The form is filled from this simulator, so the subnet named in the expected messages is the
    // simulator's own.
    corvane::testing::SimProcess sim;
    QVERIFY(sim.Started());
    const std::unique_ptr<ExchangeWithUnit> unit = ConnectTo(sim);
    QVERIFY(unit);

    struct Typed {
      const char* field;
      std::string text;
      const char* says;  // what the message says after "<text>: "
    };
    std::vector<Typed> cases;
    const std::pair<const char*, const char*> fields[] = {
        {"ipAddressEdit", "Unrecognized IP address format."},
        {"subnetMaskEdit", "Unrecognized Subnet Mask IP address format."},
        {"dnsEdit", "Unrecognized DNS IP address format."},
        {"gatewayEdit", "Unrecognized Gateway IP address format."},
        {"sntpServerEdit", "Unrecognized time server IP address format."},
    };
    // Every address field meets every spelling from NotAddresses, each expecting its own field's
    // message.
    for (const auto& [field, says] : fields) {
      for (const char* text : test::NotAddresses()) {
        // Only the unit's own address may not be left blank.
        if (*text != '\0' || std::string(field) == "ipAddressEdit") cases.push_back({field, text, says});
      }
    }
    // Texts that do parse as addresses but break the unit's network: a mask whose one-bits are not
    // contiguous, the subnet's network address as the unit's own, a multicast address, and a
    // gateway off the subnet.
    cases.push_back({"subnetMaskEdit", "255.0.255.0", "Not a subnet mask."});
    cases.push_back({"ipAddressEdit", "127.0.0.0", "Is the network address of Corvane's subnet 127.0.0.0/8"});
    cases.push_back({"ipAddressEdit", "224.0.0.9", "Cannot be Corvane's IP address."});
    cases.push_back({"gatewayEdit", "10.0.0.1", "The gateway lies outside Corvane's subnet 127.0.0.0/8"});

    for (const Typed& c : cases) {
      prompter_.boxes.clear();
      bool stayedOpen = false;
      // The callback gets the form filled from the unit and returns whether its dialog was
      // accepted. Clicking Cancel after OK closes a dialog that stayed open, so each case returns
      // false.
      unit->exchange.OnIPAddress([&](SettingsForm& form) {
        SettingsDialog dialog(form, *registry_, prompter_);
        dialog.OnInitDialog();
        dialog.show();
        QLineEdit* edit = dialog.findChild<QLineEdit*>(c.field);
        edit->setFocus();
        // Select-all then Backspace clears the field by keystrokes, so the dialog sees the edit as
        // coming from a user.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(c.text));
        QTest::mouseClick(dialog.findChild<QPushButton*>("okButton"), Qt::LeftButton);
        stayedOpen = dialog.isVisible();
        QTest::mouseClick(dialog.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        return dialog.result() == QDialog::Accepted;
      });
      const std::string context = std::string(c.field) + " \"" + c.text + "\"";
      QVERIFY2(stayedOpen, context.c_str());
      QVERIFY2(prompter_.boxes.size() == 1, (context + " " + std::to_string(prompter_.boxes.size())).c_str());
      const std::string& shown = prompter_.boxes[0].text;
      // rfind at position 0 succeeds only when the message starts with the typed text, then ": ",
      // then the expected words.
      QVERIFY2(shown.rfind(c.text + ": " + c.says, 0) == 0, (context + ": " + shown).c_str());
    }
    // Set requests start with command byte 0x0A, so no logged request may begin with "0a".
    for (const std::string& request : sim.ReadLog())
      QVERIFY2(request.rfind("0a", 0) != 0, request.c_str());  // no set request of any kind
  }

  // Fills the dialog from a simulator with SNTP on, a failed status and time-zone index 12, then
  // saves a picture of it to the build's screenshot folder. The callback always returns false, so
  // nothing is sent back; shown proves the dialog was really exposed.
  void filledFromTheSimulatorLooksTidy() {
    corvane::testing::SimProcess sim({"--set", "sntp_enabled=1", "--set", "sntp_status=0", "--set",
                                      "sntp_server=127.0.0.123", "--set", "tz_index=12"});
    QVERIFY(sim.Started());
    const std::unique_ptr<ExchangeWithUnit> unit = ConnectTo(sim);
    QVERIFY(unit);
    bool shown = false;
    unit->exchange.OnIPAddress([&](SettingsForm& form) {
      SettingsDialog dialog(form, *registry_, prompter_);
      dialog.OnInitDialog();
      dialog.show();
      if (!QTest::qWaitForWindowExposed(&dialog)) return false;
      shown = true;
      QLineEdit* address = dialog.findChild<QLineEdit*>("ipAddressEdit");
      // The address field must hold the simulator's own address, which shows the form came from
      // the unit.
      if (address->text() != QString::fromStdString(sim.Address())) return false;
      QDir().mkpath(CORVANE_SCREENSHOT_DIR);
      dialog.grab().save(QString(CORVANE_SCREENSHOT_DIR) + "/settings-dialog.png");
      return false;
    });
    QVERIFY(shown);
    QVERIFY(prompter_.boxes.empty());
    QVERIFY(QFile::exists(QString(CORVANE_SCREENSHOT_DIR) + "/settings-dialog.png"));
  }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc file is included
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialogTest.moc"
