// "Find..." in the connection dialog on the offscreen platform: the scan of
// the PC's /24 finds the simulators there (a newer one marked), choosing
// one fills the address, and Cancel ends a scan that waits on a silent unit.

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/ui/WindowRunner.h"
#include "link/ui/ConnectDialog.h"
#include "link/ui/FindUnitsDialog.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Addresses in 127.0.0.0/24, where the scan of the loopback interface
// looks; apart for parallel test programs by the pid.
std::string OwnNetworkAddress(unsigned offset) {
  return "127.0.0." + std::to_string(100 + (static_cast<unsigned>(getpid()) + offset * 50) % 150);
}

}  // namespace

class FindUnitsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  std::unique_ptr<WindowRunner> runner_;

  static std::vector<uint32_t> Loopback() { return {ntohl(inet_addr("127.0.0.1"))}; }

 private slots:
  // The scan runs on the window's runner, as in the program.
  void init() {
    rig_ = std::make_unique<AppRig>();
    runner_ = std::make_unique<WindowRunner>();
    rig_->session.SetRunner(runner_.get());
  }
  void cleanup() {
    rig_->session.SetRunner(nullptr);
    runner_.reset();
    rig_.reset();
  }

  void findsTheUnitsAndChoosingOneFillsTheAddress() {
    SimProcess unit({}, OwnNetworkAddress(0));
    SimProcess newer({"--version", "0x0202"}, OwnNetworkAddress(1));
    QVERIFY(unit.Started() && newer.Started());
    ConnectDialog dialog(rig_->session);
    dialog.SetFindScope(Loopback);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(ShownText(dialog.FindButton()->text()), QStringLiteral("Find..."));

    bool checked = false;
    QTimer::singleShot(0, this, [&] {
      auto* find = dialog.findChild<FindUnitsDialog*>();
      QVERIFY(find);
      // A failed check must not leave the dialog waiting for a click.
      auto closeAnyway = qScopeGuard([&] {
        if (!checked) find->reject();
      });
      QTRY_VERIFY_WITH_TIMEOUT(!find->Scanning(), 15000);
      QCOMPARE(find->Progress()->value(), find->Progress()->maximum());
      QCOMPARE(find->Progress()->maximum(), 254);
      QStringList rows;
      for (int i = 0; i < find->UnitList()->count(); ++i) rows << find->UnitList()->item(i)->text();
      QStringList expected{QString::fromStdString(unit.Address()) + QStringLiteral("    2.01"),
                           QString::fromStdString(newer.Address()) + QStringLiteral("    2.02 (newer than this tool)")};
      if (ntohl(inet_addr(newer.Address().c_str())) < ntohl(inet_addr(unit.Address().c_str())))
        std::swap(expected[0], expected[1]);
      QCOMPARE(rows, expected);
      QCOMPARE(find->StatusLabel()->text(), QStringLiteral("2 units found."));
      // The list holds units now: it has the focus, and Tab goes on to the
      // buttons below it.
      QCOMPARE(find->focusWidget(), static_cast<QWidget*>(find->UnitList()));
      QCOMPARE(TabWalk(find, find->UnitList()), (QStringList{"unitList", "useButton", "cancelButton"}));
      QCOMPARE(MnemonicProblems(find), QStringList());
      SaveScreenshot(find, QStringLiteral("FindUnitsDialog"));
      const int row = rows.indexOf(expected.filter(QString::fromStdString(unit.Address())).front());
      find->UnitList()->setCurrentRow(row);
      QVERIFY(find->UseButton()->isEnabled());
      checked = true;
      find->UseButton()->click();
    });
    dialog.FindButton()->click();
    QVERIFY(checked);
    QCOMPARE(dialog.AddressBox()->currentText(), QString::fromStdString(unit.Address()));
  }

  void cancelEndsAScanThatWaitsOnASilentUnit() {
    // A listener that takes the probe's connection and never answers.
    const std::string address = OwnNetworkAddress(2);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6164);
    at.sin_addr.s_addr = inet_addr(address.c_str());
    QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    QCOMPARE(listen(listener, 4), 0);
    std::atomic<bool> probed{false};
    int taken = -1;
    std::thread acceptor([&] {
      taken = accept(listener, nullptr, nullptr);
      probed = true;
    });

    ConnectDialog dialog(rig_->session);
    DiscoveryOptions patient;
    patient.connectFirst = patient.connectMost = patient.replyWait = std::chrono::seconds(60);
    dialog.SetFindScope(Loopback, patient);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.AddressBox()->setEditText(QStringLiteral("127.0.0.2"));

    // The user presses the busy panel's Cancel with the mouse, through the
    // window as a real click arrives; the dialog's own Cancel is off while
    // the scan runs.
    QElapsedTimer clock;
    qint64 stoppedAfter = -1;
    bool cancelled = false;
    bool ownCancelOff = false;
    QString status;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      auto* find = dialog.findChild<FindUnitsDialog*>();
      if (cancelled) {
        // Stopped, the dialog stays with what it found; Escape closes it.
        if (!find || find->Scanning()) return;
        poll.stop();
        stoppedAfter = clock.elapsed();
        status = find->StatusLabel()->text();
        QTest::keyClick(find->windowHandle(), Qt::Key_Escape);
        return;
      }
      QFrame* panel = runner_->BusyPanel();
      if (!find || !probed.load() || !panel || !panel->isVisible()) return;
      poll.stop();
      ownCancelOff = find->Scanning() && !find->CancelButton()->isEnabled();
      auto* button = panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton"));
      clock.start();
      QTest::mouseClick(find->windowHandle(), Qt::LeftButton, {}, button->mapTo(find, button->rect().center()));
      cancelled = true;
      poll.start(10);
    });
    poll.start(10);
    // Should the panel never come, the test ends instead of hanging.
    QTimer::singleShot(20000, &dialog, [&dialog] {
      if (auto* find = dialog.findChild<FindUnitsDialog*>()) find->reject();
    });
    dialog.FindButton()->click();
    QVERIFY(cancelled);
    QVERIFY(ownCancelOff);
    QVERIFY(stoppedAfter >= 0 && stoppedAfter < 5000);
    QCOMPARE(status, QStringLiteral("Stopped: 0 units found so far."));
    QCOMPARE(dialog.AddressBox()->currentText(), QStringLiteral("127.0.0.2"));
    acceptor.join();
    if (taken >= 0) close(taken);
    close(listener);
  }
};

CORVANE_QTEST_MAIN(FindUnitsTest)

#include "FindUnitsTest.moc"
