// "Find..." in the connection dialog on the offscreen platform: it proposes
// the PC's /24 and sends nothing until the user presses Search, the ranges
// the user types find the simulators there (a newer one marked), units show
// while the scan still runs, an empty scan names what it searched, choosing
// one fills the address, and Cancel ends a scan that waits on a silent unit.

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QTemporaryDir>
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

  // The user replaces the proposed ranges by typing, then presses Search.
  static void SearchFor(FindUnitsDialog* find, const QString& ranges) {
    QTest::mouseClick(find->RangeEdit(), Qt::LeftButton);
    QTest::keyClick(find->RangeEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(find->RangeEdit(), ranges);
    QTest::mouseClick(find->SearchButton(), Qt::LeftButton);
  }

  // A listener that takes the probe's connection and never answers.
  struct SilentUnit {
    explicit SilentUnit(const std::string& at) : address(at) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(6164);
      where.sin_addr.s_addr = inet_addr(address.c_str());
      bound = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd, 4) == 0;
    }
    ~SilentUnit() { close(fd); }
    std::string address;
    int fd = -1;
    bool bound = false;
  };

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
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("requests.log"));
    SimProcess unit({"--log-file", log.toStdString()}, OwnNetworkAddress(0));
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
      // Open, it proposes the PC's network and has sent nothing.
      QCOMPARE(find->RangeEdit()->text(), QStringLiteral("127.0.0.0/24"));
      QCoreApplication::processEvents();
      QVERIFY(!find->Scanning());
      QCOMPARE(find->Progress()->value(), 0);
      QVERIFY(!QFile::exists(log) || QFile(log).size() == 0);
      SearchFor(find, QString::fromStdString(unit.Address() + "/32, " + newer.Address() + "-" + newer.Address()));
      QTRY_VERIFY_WITH_TIMEOUT(!find->Scanning(), 15000);
      QVERIFY(QFile(log).size() > 0);
      QCOMPARE(find->Progress()->value(), find->Progress()->maximum());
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
      QCOMPARE(TabWalk(find, find->UnitList()),
               (QStringList{"unitList", "useButton", "cancelButton", "rangeEdit", "searchButton"}));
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
    bool searched = false;
    connect(&poll, &QTimer::timeout, [&] {
      auto* find = dialog.findChild<FindUnitsDialog*>();
      if (find && !searched) {
        searched = true;
        QTimer::singleShot(0, find, [find, address] { SearchFor(find, QString::fromStdString(address + "/32")); });
        return;
      }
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

  void unitsShowWhileTheScanRuns() {
    SimProcess unit({}, OwnNetworkAddress(3));
    SilentUnit silent(OwnNetworkAddress(4));
    QVERIFY(unit.Started() && silent.bound);
    ConnectDialog dialog(rig_->session);
    DiscoveryOptions patient;
    patient.replyWait = std::chrono::seconds(60);
    dialog.SetFindScope(Loopback, patient);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    bool shownWhileScanning = false;
    bool cancelClicked = false, stoppedAfterCancel = false;
    QString status;
    QTimer poll;
    bool searched = false;
    // Every step returns to the scan's own event loop: a wait nested in here
    // would keep that loop from ending.
    connect(&poll, &QTimer::timeout, [&] {
      auto* find = dialog.findChild<FindUnitsDialog*>();
      if (!find) return;
      if (!searched) {
        searched = true;
        QTimer::singleShot(0, find, [&, find] {
          SearchFor(find, QString::fromStdString(unit.Address() + "/32," + silent.address + "/32"));
        });
        return;
      }
      if (cancelClicked) {
        if (find->Scanning()) return;
        poll.stop();
        stoppedAfterCancel = true;
        find->reject();
        return;
      }
      QFrame* panel = runner_->BusyPanel();
      if (find->Scanning() && find->UnitList()->count() == 1 && panel && panel->isVisible()) {
        // The silent one holds the scan open; the unit is listed already.
        shownWhileScanning = find->UnitList()->item(0)->text().startsWith(QString::fromStdString(unit.Address()));
        status = find->StatusLabel()->text();
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton"));
        // Through the window the panel stands in, as a real click arrives.
        if (button)
          QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, {},
                            button->mapTo(button->window(), button->rect().center()));
        cancelClicked = true;
      }
    });
    poll.start(10);
    QTimer::singleShot(20000, &dialog, [&dialog] {
      if (auto* find = dialog.findChild<FindUnitsDialog*>()) find->reject();
    });
    dialog.FindButton()->click();
    QVERIFY(shownWhileScanning);
    QVERIFY(stoppedAfterCancel);
    QCOMPARE(status, QStringLiteral("1 unit found so far..."));
  }

  void anEmptyScanNamesTheRangesItSearched() {
    // Nothing listens there: every probe is refused at once.
    const std::string nobody = OwnNetworkAddress(5);
    ConnectDialog dialog(rig_->session);
    dialog.SetFindScope(Loopback);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QString status, refusal;
    QTimer::singleShot(0, this, [&] {
      auto* find = dialog.findChild<FindUnitsDialog*>();
      QVERIFY(find);
      auto closeAnyway = qScopeGuard([&] { find->reject(); });
      // A range the parser refuses says why, and nothing starts.
      SearchFor(find, QStringLiteral("127.0.0.0/8"));
      QVERIFY(!find->Scanning());
      refusal = find->StatusLabel()->text();
      SearchFor(find, QString::fromStdString(nobody + "/32, " + nobody + "-" + nobody));
      QTRY_VERIFY_WITH_TIMEOUT(!find->Scanning(), 15000);
      status = find->StatusLabel()->text();
    });
    dialog.FindButton()->click();
    QVERIFY2(refusal.contains(QStringLiteral("127.0.0.0/8")) && refusal.contains(QStringLiteral("too wide")),
             qPrintable(refusal));
    QVERIFY2(status.startsWith(QStringLiteral("No unit answered on ")), qPrintable(status));
    QVERIFY2(status.contains(QString::fromStdString(nobody + "/32, " + nobody + "-" + nobody)), qPrintable(status));
  }
};

CORVANE_QTEST_MAIN(FindUnitsTest)

#include "FindUnitsTest.moc"
