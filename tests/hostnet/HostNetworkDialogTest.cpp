// The main window's start and end with a profile left by an earlier run: the
// automatic connect after a restart, the question at the end, and the switch
// asked for through the connection dialog. The unit is the simulator; the
// restart is only recorded.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/MainDialog.h"
#include "hostnet/HostNetwork.h"
#include "hostnet/PrivateNetwork.h"
#include "session/Connected.h"
#include "link/ui/ConnectDialog.h"
#include "platform/IniProfile.h"
#include "platform/NetworkManager.h"
#include "res/StringTable.h"
#include "tests/support/RecordingRestarter.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/HostNetworkStates.h"
#include "tests/support/NmMock.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// What an earlier run left in the profile for one of the five states, with
// the PC's own values remembered.
void WriteProfileState(int state, const std::string& unitAddress) {
  IniProfile profile(ApplicationProfilePath());
  profile.Load();
  WriteStateKeys(profile, state, unitAddress);
  profile.WriteInt(kSectionTcpIp, kKeyEnableDhcp, 1);
  profile.WriteString(kSectionTcpIp, kKeyIpAddress, "10.1.2.3");
  profile.WriteString(kSectionTcpIp, kKeySubnetMask, "255.255.0.0");
  profile.WriteString(kSectionLogOn, kKeyUserName, "");
  profile.WriteString(kSectionLogOn, kKeyPassword, "");
}

int ProfileInt(const char* section, const char* key) {
  IniProfile profile(ApplicationProfilePath());
  profile.Load();
  return profile.GetInt(section, key);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void SetAdapter(RegistryStore& registry, uint32_t dhcp, const std::string& address, const std::string& mask) {
  registry.SetDword(kAdapterKey, kAdapterEnableDhcp, dhcp);
  registry.SetValue(kAdapterKey, kAdapterIpAddress, RegType::MultiString, MultiStringData(address));
  registry.SetValue(kAdapterKey, kAdapterSubnetMask, RegType::MultiString, MultiStringData(mask));
}

std::vector<uint8_t> AdapterOnDisk(const RegistryStore& registry, const char* name) {
  RegistryStore onDisk(registry.FilePath());
  onDisk.Load();
  std::vector<uint8_t> data;
  onDisk.QueryValue(kAdapterKey, name, nullptr, &data);
  return data;
}

bool AnyMainWindowVisible() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<MainDialog*>(widget) && widget->isVisible()) return true;
  }
  return false;
}

}  // namespace

class HostNetworkDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  std::unique_ptr<RecordingRestarter> restarter_;

 private slots:
  void init() {
    std::remove(ApplicationProfilePath().c_str());
    rig_ = std::make_unique<AppRig>();
    restarter_ = std::make_unique<RecordingRestarter>(rig_->prompter);
    rig_->app.SetRestarter(restarter_.get());
  }

  void cleanup() {
    CancelModalWatches();
    rig_.reset();
    restarter_.reset();
    std::remove(ApplicationProfilePath().c_str());
  }

  // Puts the profile in state 2 with the adapter already on the private values, as the restart
  // that a switch asked for leaves them. The simulator is the unit that the automatic connect
  // reaches.
  void startAfterASwitchConnectsBeforeTheWindowShows() {
    SimProcess sim;
    QVERIFY(sim.Started());
    WriteProfileState(2, sim.Address());
    SetAdapter(rig_->registry, 0, kPrivateIpAddress, kPrivateSubnetMask);

    // Building the window runs the start. The automatic connect and its note happen inside the
    // MainDialog constructor, so every check up to show() sees the result before the window
    // appears.
    MainDialog window(rig_->app);
    // The start is over and the window not yet shown: the note came first.
    QVERIFY(!window.isVisible());
    QCOMPARE(rig_->prompter.boxes.size(), size_t(1));
    QCOMPARE(rig_->prompter.boxes[0].text, "Connecting to Corvane at " + sim.Address() + " succeeded.");
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned(kMbIconInformation));
    QVERIFY(ConnectionEstablished(rig_->session));
    QCOMPARE(rig_->session.PrivateNetworkActive(), 1);
    // The start has cleared Reconnect, so a later start will not dial again. It has also copied
    // PrivateNetwork into Restore, which the end then acts on.
    QCOMPARE(ProfileInt(kSectionStartup, kKeyReconnect), 0);
    QCOMPARE(ProfileInt(kSectionTcpIp, kKeyRestore), 1);
    // The connection stands, so the menu says so.
    QVERIFY(!window.MenuAction(ID_CONNECT)->isEnabled());
    // With a connection standing, Disconnect and Reset are on and Connect is off.
    QVERIFY(window.MenuAction(ID_DISCONNECT)->isEnabled());
    QVERIFY(window.MenuAction(ID_RESET)->isEnabled());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SaveScreenshot(&window, QStringLiteral("MainDialog-after-automatic-connect"));

    // Keeping the private network at the end leaves everything as it is.
    rig_->prompter.answers = {kIdYes};
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(rig_->prompter.boxes.size(), size_t(2));
    QCOMPARE(rig_->prompter.boxes[1].text, std::string(LoadStringById(IDS_KEEP_PRIVATE_NETWORK)));
    // Yes keeps PrivateNetwork at 1 and the private address in the registry file, and records no
    // privilege or restart request.
    QCOMPARE(ProfileInt(kSectionTcpIp, kKeyPrivateNetwork), 1);
    QCOMPARE(AdapterOnDisk(rig_->registry, kAdapterIpAddress), MultiStringData(kPrivateIpAddress));
    QVERIFY(restarter_->events.empty());
  }

  void endingOnThePrivateNetworkAsksAndPutsTheAdapterBack_data() {
    // Each row picks one way to end the window, chosen by number in the switch below: 0 is the
    // File Exit action, 1 is the Escape key and 2 is closing the window.
    QTest::addColumn<int>("how");
    QTest::newRow("File Exit") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
  }

  void endingOnThePrivateNetworkAsksAndPutsTheAdapterBack() {
    QFETCH(int, how);
    // State 3 is on the private network with no reconnect due, so no simulator runs; the link
    // state checked below shows that nothing was dialled.
    WriteProfileState(3, "127.0.0.1");
    SetAdapter(rig_->registry, 0, kPrivateIpAddress, kPrivateSubnetMask);

    MainDialog window(rig_->app);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(rig_->prompter.boxes.empty());  // no reconnect was due
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);

    // No means restore, so two boxes follow: the yes/no question, then the restore note with only
    // an OK button.
    rig_->prompter.answers = {kIdNo};
    switch (how) {
      case 0: window.MenuAction(ID_APP_EXIT)->trigger(); break;
      case 1: QTest::keyClick(&window, Qt::Key_Escape); break;
      default: window.close(); break;
    }
    QTRY_VERIFY(!window.isVisible());

    const auto& boxes = rig_->prompter.boxes;
    QCOMPARE(boxes.size(), size_t(2));
    QCOMPARE(boxes[0].text, std::string("Do you want to keep this private network settings ?"));
    QCOMPARE(boxes[0].flags, unsigned(kMbYesNo | kMbIconQuestion));
    QCOMPARE(boxes[1].text, std::string("Corvane will now restore the original network settings. "));
    QCOMPARE(boxes[1].flags, unsigned(kMbOk));

    // The own values come back as raw bytes. DHCP 1 is the little-endian DWORD 1,0,0,0, and the
    // address and mask each end in two NULs, the form of a one-entry multi-string.
    QCOMPARE(AdapterOnDisk(rig_->registry, kAdapterEnableDhcp), Bytes(std::string("\1\0\0\0", 4)));
    QCOMPARE(AdapterOnDisk(rig_->registry, kAdapterIpAddress), Bytes(std::string("10.1.2.3\0\0", 10)));
    QCOMPARE(AdapterOnDisk(rig_->registry, kAdapterSubnetMask), Bytes(std::string("255.255.0.0\0\0", 13)));
    // The restore clears SaveOriginal, PrivateNetwork and Reconnect. It prepares the privilege for
    // a later reboot but requests no restart.
    QCOMPARE(ProfileInt(kSectionTcpIp, kKeySaveOriginal), 0);
    QCOMPARE(ProfileInt(kSectionTcpIp, kKeyPrivateNetwork), 0);
    QCOMPARE(ProfileInt(kSectionStartup, kKeyReconnect), 0);
    QCOMPARE(restarter_->Count("privilege"), size_t(1));
    QCOMPARE(restarter_->Count("restart"), size_t(0));

    // Ending again asks nothing more.
    window.done(QDialog::Rejected);
    // The window is already closed here, so the box count staying at 2 shows that the end's
    // question and restore run only once per window.
    QCOMPARE(boxes.size(), size_t(2));
  }

  void aFailedAutomaticConnectOpensTheConnectionDialogFirst() {
    SimProcess sim({"--version", "0x0202"});  // a unit newer than the tool
    QVERIFY(sim.Started());
    WriteProfileState(2, sim.Address());

    // Starts true so that only a value recorded inside the handler can pass the check below.
    bool windowShownMeanwhile = true;
    QString addressShown;
    // Registered before the window is built because the connection dialog opens modally inside the
    // MainDialog constructor. The handler rejects the dialog, and ran tells whether it ever fired.
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      windowShownMeanwhile = AnyMainWindowVisible();
      addressShown = dialog->AddressBox()->currentText();
      SaveScreenshot(dialog, QStringLiteral("ConnectDialog-after-failed-automatic-connect"));
      dialog->reject();
    });
    MainDialog window(rig_->app);
    QVERIFY(*ran);
    QVERIFY(!windowShownMeanwhile);
    // The dialog comes up prefilled with the address that the failed automatic connect used.
    QCOMPARE(addressShown, QString::fromStdString(sim.Address()));
    // Only the refusal message is shown, and Reconnect is already 0, so the next start will not
    // try again.
    QCOMPARE(rig_->prompter.Texts(), std::vector<std::string>{LoadStringById(IDS_TOOL_TOO_OLD)});
    QCOMPARE(ProfileInt(kSectionStartup, kKeyReconnect), 0);
    // With no connection, Connect stays on and Reset stays off.
    QVERIFY(window.MenuAction(ID_CONNECT)->isEnabled());
    QVERIFY(!window.MenuAction(ID_RESET)->isEnabled());
  }

  void theConnectionDialogsCheckStartsTheSwitchAndEndsTheProgram() {
    // The adapter starts on the own values with DHCP on; these are what the switch must remember
    // in the profile.
    SetAdapter(rig_->registry, 1, "10.1.2.3", "255.255.0.0");
    MainDialog window(rig_->app);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Starts true so that the check only passes if the handler really saw the box hidden.
    bool checkOffered = true;
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      checkOffered = dialog->PrivateNetworkCheck()->isVisible();
      dialog->AddressBox()->setEditText(QStringLiteral("127.0.0.1"));
      // The box stays hidden; set it as a user could on a build that shows it.
      dialog->PrivateNetworkCheck()->setChecked(true);
      dialog->ConnectButton()->click();
    });
    // Triggering Connect opens the dialog modally, and the registered handler runs inside this
    // call.
    window.MenuAction(ID_CONNECT)->trigger();
    QVERIFY(*ran);
    QVERIFY(!checkOffered);
    // Without NetworkManager the switch ends the program. The window closes Accepted after the
    // reconfigure note and one restart request with reboot and force.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));

    QCOMPARE(rig_->prompter.Texts(), std::vector<std::string>{LoadStringById(IDS_RECONFIGURE_NETWORK)});
    QCOMPARE(restarter_->Count("restart"), size_t(1));
    QCOMPARE(restarter_->events.back().flags, unsigned(kEwxReboot | kEwxForce));
    QCOMPARE(AdapterOnDisk(rig_->registry, kAdapterIpAddress), MultiStringData(kPrivateIpAddress));
    QCOMPARE(ProfileInt(kSectionTcpIp, kKeyPrivateNetwork), 1);
    // Reconnect 1 and the unit address under Startup are what the start after the reboot reads to
    // connect by itself. The own address stays remembered under TCP/IP for the later restore.
    QCOMPARE(ProfileInt(kSectionStartup, kKeyReconnect), 1);
    IniProfile profile(ApplicationProfilePath());
    profile.Load();
    QCOMPARE(profile.GetString(kSectionStartup, kKeyIp), std::string("127.0.0.1"));
    QCOMPARE(profile.GetString(kSectionTcpIp, kKeyIpAddress), std::string("10.1.2.3"));
    QVERIFY(rig_->session.GetLinkState() == LinkState::None);  // no connection was tried
  }

  // With NetworkManager (the stand-in on the test's own bus): the check is
  // offered with the devices, the switch is live, the program stays and
  // connects at once, and the end puts the running settings back exactly.
  void withNetworkManagerTheSwitchIsLiveAndTheEndPutsItBack() {
    // eth0 carries the default route and the own address; eth1 is a second device that the switch
    // must not touch.
    NmMock nm(R"({"devices": [{"name": "eth0", "addresses": ["10.1.2.3/16"], "default": true},
                              {"name": "eth1", "addresses": ["172.16.5.9/24"]}]})");
    QVERIFY(nm.Started());
    // The running settings are captured before anything changes so that the end can be compared
    // with them exactly.
    const std::string own = nm.RunningSettings();
    NetworkManagerAddresses addresses;
    // The session gets its host addresses through NetworkManager here. The object is local, so it
    // is detached again before the test returns.
    rig_->session.SetHostAddresses(&addresses);
    SimProcess sim;
    QVERIFY(sim.Started());

    MainDialog window(rig_->app);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool checkOffered = false;
    QStringList devices;
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      checkOffered = dialog->PrivateNetworkCheck()->isVisible();
      for (int i = 0; i < dialog->PrivateNetworkDeviceBox()->count(); ++i) {
        devices << dialog->PrivateNetworkDeviceBox()->itemText(i);
      }
      dialog->AddressBox()->setEditText(QString::fromStdString(sim.Address()));
      dialog->PrivateNetworkCheck()->setChecked(true);
      SaveScreenshot(dialog, QStringLiteral("ConnectDialog-private-network-offered"));
      dialog->ConnectButton()->click();
    });
    window.MenuAction(ID_CONNECT)->trigger();
    QVERIFY(*ran);
    QVERIFY(checkOffered);
    // Devices are listed in the mock's order, and the default-route device is labelled as such.
    QCOMPARE(devices, QStringList({QStringLiteral("eth0 (default route)"), QStringLiteral("eth1")}));

    // No restart and no end: connected at once, with the resume's message.
    QVERIFY(window.isVisible());
    QCOMPARE(rig_->prompter.Texts(), std::vector<std::string>{ConnectSucceededText(sim.Address())});
    QVERIFY(restarter_->events.empty());
    QVERIFY(ConnectionEstablished(rig_->session));
    QVERIFY(window.MenuAction(ID_DISCONNECT)->isEnabled());
    QVERIFY(rig_->session.PrivateNetworkActive());
    QCOMPARE(nm.RunningAddresses(), std::string("eth0=10.1.2.3/16,192.168.1.2/24;eth1=172.16.5.9/24"));

    rig_->prompter.answers = {kIdNo};
    window.MenuAction(ID_APP_EXIT)->trigger();
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(rig_->prompter.Texts(),
             (std::vector<std::string>{ConnectSucceededText(sim.Address()), LoadStringById(IDS_KEEP_PRIVATE_NETWORK),
                                       LoadStringById(IDS_RESTORE_NETWORK)}));
    // After No, the running settings match the captured ones exactly, the mock counts no settings
    // calls, and no privilege or restart is requested.
    QCOMPARE(nm.RunningSettings(), own);
    QCOMPARE(nm.SettingsCalls(), 0);
    QVERIFY(restarter_->events.empty());
    // The session outlives this local object until cleanup, so it must not keep the pointer.
    rig_->session.SetHostAddresses(nullptr);
  }

  void withoutNetworkManagerTheCheckStaysHidden() {
    // The bus runs but no NetworkManager service answers on it.
    NmMock bus("{}", NmMock::Service::Absent);  // a bus where nobody answers for it
    QVERIFY(bus.Started());
    NetworkManagerAddresses addresses;
    rig_->session.SetHostAddresses(&addresses);
    ConnectDialog dialog(rig_->session);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // With nothing to offer, both the private-network check and its device list stay hidden.
    QVERIFY(!dialog.PrivateNetworkCheck()->isVisible());
    QVERIFY(!dialog.PrivateNetworkDeviceBox()->isVisible());
    dialog.reject();
    rig_->session.SetHostAddresses(nullptr);
  }
};

CORVANE_QTEST_MAIN(HostNetworkDialogTest)
#include "HostNetworkDialogTest.moc"
