// The connection dialog on the offscreen platform: what it shows at each
// opening, how it hands its fields to the Session, and when it closes.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "link/ui/ConnectDialog.h"
#include "res/StringTable.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/AddressSpellings.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Collects every item text in index order, empty items included, so a comparison catches a blank
// entry and its position as well as the real addresses; an empty box gives an empty list.
QStringList Entries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

}  // namespace

// Each test function gets a fresh AppRig from init, and Open builds the dialog on that rig's
// session, so nothing a test leaves in the session, prompter or registry reaches the next one.
class ConnectDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  // Replaced by every Open, so a second Open in one test destroys the previous dialog and builds a
  // new one on the same session; that is how the tests see what a later opening shows.
  std::unique_ptr<ConnectDialog> dialog_;

  void Open() {
    dialog_ = std::make_unique<ConnectDialog>(rig_->session);
    dialog_->show();
    // Waiting for the window to be exposed lets visibility, focus and key clicks act on a mapped
    // window on the offscreen platform.
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // Fills the fields without key events; leaving user or password out clears those fields rather
  // than keeping earlier text.
  void Type(const QString& address, const QString& user = QString(), const QString& password = QString()) {
    dialog_->AddressBox()->setEditText(address);
    dialog_->UserNameEdit()->setText(user);
    dialog_->PasswordEdit()->setText(password);
  }

 private slots:
  void init() { rig_ = std::make_unique<AppRig>(); }

  // The dialog is reset before the rig because it was constructed from the rig's session.
  void cleanup() {
    dialog_.reset();
    rig_.reset();
  }

  void controlsAsDesigned() {
    Open();
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Connecting to Corvane"));
    QCOMPARE(dialog_->AddressBox()->objectName(), QStringLiteral("addressBox"));
    QVERIFY(dialog_->AddressBox()->isEditable());
    QCOMPARE(dialog_->AddressBox()->insertPolicy(), QComboBox::NoInsert);
    QCOMPARE(dialog_->UserNameEdit()->objectName(), QStringLiteral("userNameEdit"));
    QCOMPARE(dialog_->PasswordEdit()->objectName(), QStringLiteral("passwordEdit"));
    QCOMPARE(dialog_->PasswordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog_->UserNameEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(ShownText(dialog_->ConnectButton()->text()), QStringLiteral("Connect..."));
    QVERIFY(dialog_->ConnectButton()->isDefault());
    QCOMPARE(ShownText(dialog_->CancelButton()->text()), QStringLiteral("Cancel"));
    QCOMPARE(dialog_->PrivateNetworkCheck()->objectName(), QStringLiteral("privateNetworkCheck"));
    QCOMPARE(ShownText(dialog_->PrivateNetworkCheck()->text()), QStringLiteral("Use Private Network"));

    auto* group = dialog_->findChild<QGroupBox*>();
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Log-On "));
    QVERIFY(group->isAncestorOf(dialog_->UserNameEdit()));
    QVERIFY(group->isAncestorOf(dialog_->PasswordEdit()));

    QStringList labels;
    int icons = 0;
    // A label with a pixmap counts as an icon and its text is ignored; every other label's shown
    // text is collected, so the checks do not depend on label order and three icons must be found.
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull())
        ++icons;
      else
        labels << ShownText(label->text());
    }
    QVERIFY(labels.contains(QStringLiteral("Corvane IP Address:")));
    QVERIFY(labels.contains(QStringLiteral("User Name:")));
    QVERIFY(labels.contains(QStringLiteral("Password:")));
    QCOMPARE(icons, 3);

    QVERIFY(SaveScreenshot(dialog_.get(), QStringLiteral("ConnectDialog")));
  }

  void credentialFieldsTakeEightCharacters_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("user name") << QStringLiteral("userNameEdit");
    QTest::newRow("password") << QStringLiteral("passwordEdit");
  }

  // Runs once per row of the data table, finding the edit by object name; ten characters typed as
  // key events must leave only the first eight.
  void credentialFieldsTakeEightCharacters() {
    QFETCH(QString, field);
    Open();
    auto* edit = dialog_->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    QTest::keyClicks(edit, QStringLiteral("abcdefghij"));
    QCOMPARE(edit->text(), QStringLiteral("abcdefgh"));
  }

  // With the session flag set to 1, each of the two openings must show the check hidden, enabled
  // and checked; between them the test shows and unchecks it, then rejects and shows the same
  // dialog object again.
  void privateNetworkCheckIsHiddenAtEveryOpening() {
    rig_->session.SetPrivateNetworkActive(1);
    Open();
    for (int opening = 0; opening < 2; ++opening) {
      QVERIFY(!dialog_->PrivateNetworkCheck()->isVisible());
      QVERIFY(dialog_->PrivateNetworkCheck()->isEnabled());
      // The check mirrors the flag, so OK never asks for a switch.
      QVERIFY(dialog_->PrivateNetworkCheck()->isChecked());
      // Shown by someone in between, it is hidden again at the next opening.
      dialog_->PrivateNetworkCheck()->show();
      // Unchecking here proves the next opening takes the state from the session flag again
      // instead of keeping the widget's own state.
      dialog_->PrivateNetworkCheck()->setChecked(false);
      dialog_->reject();
      dialog_->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }
  }

  // Credentials already in the session are not copied into the fields; with no history the list
  // holds the default address and one empty entry, with the default selected at index 0.
  void firstOpeningWithoutHistory() {
    rig_->session.SetUserName("old");
    rig_->session.SetPassword("oldpw");
    Open();
    QCOMPARE(dialog_->AddressBox()->currentText(), QStringLiteral("192.168.1.2"));
    QCOMPARE(Entries(dialog_->AddressBox()), QStringList({QStringLiteral("192.168.1.2"), QString()}));
    QCOMPARE(dialog_->AddressBox()->currentIndex(), 0);
    QVERIFY(dialog_->UserNameEdit()->text().isEmpty());
    QVERIFY(dialog_->PasswordEdit()->text().isEmpty());
  }

  // A session address changes the shown text only; the list keeps the same two default entries.
  void laterOpeningShowsTheAddressUsedLast() {
    rig_->session.SetAddress("127.3.4.5");
    Open();
    QCOMPARE(dialog_->AddressBox()->currentText(), QStringLiteral("127.3.4.5"));
    QCOMPARE(Entries(dialog_->AddressBox()), QStringList({QStringLiteral("192.168.1.2"), QString()}));
  }

  void successfulConnectionClosesAndRemembersTheAddress() {
    SimProcess sim;
    QVERIFY(sim.Started());
    Open();
    Type(QString::fromStdString(sim.Address()));
    dialog_->ConnectButton()->click();
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    QVERIFY(rig_->session.IsLinkConnected());
    QVERIFY(rig_->session.HasFtpConnection());
    QCOMPARE(rig_->session.Address(), sim.Address());
    QVERIFY(rig_->prompter.boxes.empty());
    // The history is a registry key per address under kAddressHistoryKey, joined with a backslash.
    QVERIFY(rig_->registry.KeyExists(std::string(kAddressHistoryKey) + "\\" + sim.Address()));

    // Reopened, the list holds only the history and the field is blank.
    Open();
    // Once history exists, the defaults are gone and the list holds just the remembered address.
    QCOMPARE(Entries(dialog_->AddressBox()), QStringList({QString::fromStdString(sim.Address())}));
    QVERIFY(dialog_->AddressBox()->currentText().isEmpty());
    dialog_->reject();
  }

  void credentialsAreCutToEightCharacters() {
    // The simulator accepts only these exact credentials, so the succeeding connection shows the
    // cut values are the ones sent.
    SimProcess sim({"--user", "abcdefgh", "--password", "secret12"});
    QVERIFY(sim.Started());
    Open();
    dialog_->AddressBox()->setEditText(QString::fromStdString(sim.Address()));
    // Ten and nine characters typed as keys; the session must end up with the first eight of each.
    QTest::keyClicks(dialog_->UserNameEdit(), QStringLiteral("abcdefghij"));
    QTest::keyClicks(dialog_->PasswordEdit(), QStringLiteral("secret123"));
    dialog_->ConnectButton()->click();
    QCOMPARE(rig_->session.UserName(), std::string("abcdefgh"));
    QCOMPARE(rig_->session.Password(), std::string("secret12"));
    QVERIFY(rig_->session.HasFtpConnection());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  }

  void failingAddressKeepsTheDialogOpen_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("Connect... clicked") << false;
    QTest::newRow("Enter in the address field") << true;
  }

  // Runs twice, once by button and once by Return in the combo's line edit; Return needs the
  // window active first, which is why it is activated and awaited.
  void failingAddressKeepsTheDialogOpen() {
    QFETCH(bool, byEnter);
    const std::string nobody = UniqueLoopbackAddress();  // no simulator listens here
    Open();
    Type(QString::fromStdString(nobody));
    if (byEnter) {
      dialog_->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
      QTest::keyClick(dialog_->AddressBox()->lineEdit(), Qt::Key_Return);
    } else {
      dialog_->ConnectButton()->click();
    }
    QVERIFY(dialog_->isVisible());
    // Exactly one message, the TCP failure text, with the typed address still shown for
    // correction.
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QCOMPARE(rig_->prompter.boxes[0].text, std::string(LoadStringById(IDS_TCP_FAILED)));
    QCOMPARE(dialog_->AddressBox()->currentText(), QString::fromStdString(nobody));
    QCOMPARE(dialog_->AddressBox()->count(), 2);  // a typed address joins the list only by succeeding
    // A failed attempt writes no history key at all, not even the parent key.
    QVERIFY(!rig_->registry.KeyExists(kAddressHistoryKey));
    dialog_->CancelButton()->click();
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
  }

  // The unit's own address typed in another spelling that the system's
  // reader would take (octal, hex, one number, the short form, as a URL too):
  // one message naming the text, the dialog stays open, nothing reaches the unit.
  void otherSpellingsOfTheUnitReachNothing() {
    SimProcess sim;
    QVERIFY(sim.Started());
    Open();
    // The aliases of the simulator's address, plus the first alias as an ftp URL, are typed as
    // real key presses after clearing the field, so the same path a user takes is checked for
    // each.
    std::vector<std::string> spellings = corvane::test::AliasesOf(sim.Address());
    spellings.push_back("ftp://" + spellings.front());
    for (const std::string& typed : spellings) {
      rig_->prompter.boxes.clear();
      QLineEdit* field = dialog_->AddressBox()->lineEdit();
      field->selectAll();
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, QString::fromStdString(typed));
      QTest::mouseClick(dialog_->ConnectButton(), Qt::LeftButton);
      QVERIFY2(dialog_->isVisible(), typed.c_str());
      QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
      // Each spelling gets the invalid-address refusal naming the typed text, not the TCP failure,
      // so the refusal comes before any connect.
      QCOMPARE(rig_->prompter.boxes[0].text, AddressRefusalText(typed, ConnectError::InvalidAddress));
      QVERIFY(!rig_->session.IsLinkConnected());
    }
    // An empty simulator log proves none of the spellings produced a request.
    QVERIFY(sim.ReadLog().empty());
    QVERIFY(!rig_->registry.KeyExists(kAddressHistoryKey));
  }

  void cancelLeavesAnExistingConnection() {
    SimProcess sim;
    QVERIFY(sim.Started());
    rig_->session.SetAddress(sim.Address());
    QVERIFY(rig_->session.ConnectToUnit());
    // A new connection would open with a version probe of its own.
    const size_t requestsBefore = sim.ReadLog().size();

    Open();
    Type(QStringLiteral("127.200.1.1"), QStringLiteral("someone"), QStringLiteral("secret"));
    dialog_->CancelButton()->click();
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    // An unchanged log length shows Cancel opened no new connection, and the session still holds
    // the old link and address.
    QCOMPARE(sim.ReadLog().size(), requestsBefore);
    QVERIFY(rig_->session.IsLinkConnected());
    QVERIFY(rig_->session.HasFtpConnection());
    QCOMPARE(rig_->session.Address(), sim.Address());
  }

  void textsOutsideLatin1AreRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("focus");
    // Each row puts the wide text in one field only, and names the widget that must have focus
    // after the refusal.
    const QString wide = QString::fromUtf8(
        "\xc5\x81\xc3\xb3"
        "d"
        "\xc5\xba");  // Polish letters outside Latin-1
    QTest::newRow("address") << QStringLiteral("127.0.0.") + wide << QString() << QString()
                             << QStringLiteral("addressBox");
    QTest::newRow("user name") << QStringLiteral("127.0.0.9") << wide << QString() << QStringLiteral("userNameEdit");
    QTest::newRow("password") << QStringLiteral("127.0.0.9") << QStringLiteral("user") << wide
                              << QStringLiteral("passwordEdit");
  }

  void textsOutsideLatin1AreRefused() {
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, focus);
    // A placeholder address that must survive the refusal, showing the session was left unchanged.
    rig_->session.SetAddress("before");
    Open();
    dialog_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    Type(address, user, password);
    dialog_->ConnectButton()->click();
    QVERIFY(dialog_->isVisible());
    QCOMPARE(rig_->prompter.boxes.size(), size_t{1});
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QCOMPARE(rig_->session.Address(), std::string("before"));
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    // The parent is checked too because the address box's focus lands on its child line edit,
    // whose parent carries the addressBox name.
    QVERIFY(focused->objectName() == focus || focused->parentWidget()->objectName() == focus);
  }

  void latin1AccentsAreKept() {
    Open();
    // A name with Latin-1 letters goes to the Session byte for byte.
    const std::string nobody = UniqueLoopbackAddress();
    Type(QString::fromStdString(nobody), QString::fromUtf8("J\xc3\xbcrg"), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    dialog_->ConnectButton()->click();
    // The UTF-8 input arrives in the session as single Latin-1 bytes.
    QCOMPARE(rig_->session.UserName(), std::string("J\xfcrg"));
    QCOMPARE(rig_->session.Password(), std::string("\xe9t\xe9"));
  }
};

CORVANE_QTEST_MAIN(ConnectDialogTest)
#include "ConnectDialogTest.moc"
