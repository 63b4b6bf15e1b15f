// The firmware option of the main window from the button to the reset
// question, against the unit simulator, and the progress window itself.

#include <QDir>
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/MainDialog.h"
#include "app/ui/PictureButton.h"
#include "app/ui/WindowRunner.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/ui/ClipPlayer.h"
#include "firmware/ui/FirmwareDialog.h"
#include "firmware/ui/TransferDialog.h"
#include "session/Session.h"
#include "res/StringTable.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SimProcess.h"
#include "tests/support/UnitClientTestAccess.h"

using namespace corvane;
using namespace corvane::testing;
using Strings = std::vector<std::string>;

namespace {

const std::string kResetQuestion = LoadStringById(IDS_UPGRADE_SUCCEEDED_RESET);

// A one-shot latch the worker may wait on, never for ever.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A cancel ends the wait within this; the tests allow a margin on top for a
// loaded machine, far below the time the slow unit needs for the upload.
constexpr qint64 kCancelWithinMs = 100;
constexpr qint64 kLoadMarginMs = 150;
// The unit takes uploads at this rate: the file below needs a minute.
const std::string kSlowRate = "50000";
constexpr size_t kSlowFileBytes = 3000000;

// Once the progress window shows an upload under way, does to it what a
// user does: a click on Cancel, Escape, Space on the focused Cancel, the
// close box, or closing the main window. Notes how long after that the
// window's runner was free again.
// The files the unit keeps; the simulator's own staging file of an upload
// it is still reading (a dot name) is not one of them.
Strings StoredFiles(const SimProcess& sim) {
  Strings stored;
  for (const std::string& name : FilesIn(sim.RootDir()))
    if (name.rfind(".upload-", 0) != 0) stored.push_back(name);
  return stored;
}

class ProgressPress : public QObject {
 public:
  ProgressPress(MainDialog& window, QString how) : window_(window), how_(std::move(how)) {
    poll_.setTimerType(Qt::PreciseTimer);
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    poll_.start(1);
  }
  bool pressed = false;
  bool busyWhenPressed = false;
  bool cancelHadFocus = false;
  bool panelShown = false;
  qint64 freeAfterMs = -1;

 private:
  void Poll() {
    if (window_.Runner().BusyPanel()) panelShown = true;
    if (pressed) {
      if (window_.Runner().Busy()) return;
      freeAfterMs = since_.elapsed();
      poll_.stop();
      return;
    }
    auto* progress = qobject_cast<TransferDialog*>(QApplication::activeModalWidget());
    if (!progress || !progress->isVisible() || progress->FileNameLabel()->text().isEmpty() ||
        progress->ProgressBar()->value() <= 0)
      return;
    QPushButton* cancel = progress->CancelButton();
    cancelHadFocus = progress->focusWidget() == cancel;
    busyWhenPressed = window_.Runner().Busy();
    pressed = true;
    since_.start();
    if (how_ == QLatin1String("click")) {
      QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (how_ == QLatin1String("escape")) {
      QTest::keyClick(progress, Qt::Key_Escape);
    } else if (how_ == QLatin1String("space")) {
      QTest::keyClick(progress->focusWidget(), Qt::Key_Space);
    } else if (how_ == QLatin1String("close box")) {
      progress->close();  // what the window manager's close box does
    } else {
      // The close request the window system sends the main window.
      QCloseEvent close;
      QApplication::sendEvent(&window_, &close);
    }
  }

  MainDialog& window_;
  QString how_;
  QTimer poll_;
  QElapsedTimer since_;
};

}  // namespace

class FirmwareUpgradeTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppRig> rig_;
  std::unique_ptr<MainDialog> window_;
  std::unique_ptr<FirmwareFolder> cd_;

  void Open() {
    rig_ = std::make_unique<AppRig>();
    window_ = std::make_unique<MainDialog>(rig_->app);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void Connect(const SimProcess& sim) {
    QVERIFY(sim.Started());
    rig_->session.SetAddress(sim.Address());
    QVERIFY(rig_->session.ConnectToUnit());
    rig_->prompter.boxes.clear();
  }

  // Presses the firmware button and answers the firmware dialog with `path`.
  void Upgrade(const std::string& path) {
    auto ran = WhenModal<FirmwareDialog>([path](FirmwareDialog* dialog) {
      dialog->m_editPath->setText(QString::fromStdString(path));
      dialog->OkButton()->click();
      if (dialog->isVisible()) dialog->reject();
    });
    QTest::mouseClick(window_->FirmwareButton(), Qt::LeftButton);
    QVERIFY(*ran);
  }

  std::string Cd(const std::string& name) const { return cd_->File(name); }

 private slots:
  void init() {
    Open();
    cd_ = std::make_unique<FirmwareFolder>();
    QVERIFY(!cd_->Path().empty());
  }

  void cleanup() {
    CancelModalWatches();
    window_.reset();
    rig_.reset();
    cd_.reset();
  }

  void singleMemberUploadsUnderItsOwnName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("kestrel.bin") << QStringLiteral("kestrel.bin");
    QTest::newRow("KESTREL.bin") << QStringLiteral("KESTREL.bin");
    QTest::newRow("Ostragon.EXE") << QStringLiteral("Ostragon.EXE");
  }

  void singleMemberUploadsUnderItsOwnName() {
    QFETCH(QString, name);
    SimProcess sim;
    Connect(sim);
    const std::string member = name.toStdString();
    const std::string bytes =
        member[0] == 'k' || member[0] == 'K' ? ValidKernel(200000, 11) : ValidExecutable(150000, 12);
    WriteBytes(Cd(member), bytes);
    rig_->prompter.answers = {kIdNo};
    Upgrade(Cd(member));
    QCOMPARE(FilesIn(sim.RootDir()), Strings({member}));
    QVERIFY(ReadBytes(sim.RootDir() + "/" + member) == bytes);
    QCOMPARE(rig_->prompter.Texts(), Strings({kResetQuestion}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbYesNo | kMbIconQuestion});
    // No: the unit keeps running and stays connected.
    QVERIFY(rig_->session.HasFtpConnection());
    QVERIFY(rig_->session.IsLinkConnected());
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
  }

  void listUploadsWhatItNamesButNotItself() {
    SimProcess sim;
    Connect(sim);
    WriteBytes(Cd("ostragon.exe"), ValidExecutable(9000, 1));
    WriteBytes(Cd("kestrel.bin"), ValidKernel(9000, 2));
    WriteBytes(Cd("corvane.cvi"), "ostragon.exe\r\nkestrel.bin\r\n");
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(FilesIn(sim.RootDir()), Strings({"kestrel.bin", "ostragon.exe"}));
    QVERIFY(ReadBytes(sim.RootDir() + "/ostragon.exe") == ReadBytes(Cd("ostragon.exe")));
    QVERIFY(ReadBytes(sim.RootDir() + "/kestrel.bin") == ReadBytes(Cd("kestrel.bin")));
    QCOMPARE(rig_->prompter.Texts(), Strings({kResetQuestion}));
  }

  void entriesInSubfolders_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("slash") << QStringLiteral("sub/a.bin");
    QTest::newRow("backslash") << QStringLiteral("sub\\a.bin");
  }

  void entriesInSubfolders() {
    QFETCH(QString, entry);
    SimProcess sim;
    Connect(sim);
    QCOMPARE(mkdir(Cd("sub").c_str(), 0755), 0);
    WriteBytes(Cd("sub/a.bin"), MemberBytes(3000, 0, "", 5));
    WriteBytes(Cd("corvane.cvi"), entry.toStdString() + "\r\n");
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(FilesIn(sim.RootDir()), Strings({"a.bin"}));
    QVERIFY(ReadBytes(sim.RootDir() + "/a.bin") == ReadBytes(Cd("sub/a.bin")));
  }

  void lastLineUploadsOnce_data() {
    QTest::addColumn<QString>("list");
    QTest::newRow("with line feed") << QStringLiteral("a.bin\nb.bin\n");
    QTest::newRow("without line feed") << QStringLiteral("a.bin\nb.bin");
  }

  void lastLineUploadsOnce() {
    QFETCH(QString, list);
    SimProcess sim;
    Connect(sim);
    WriteBytes(Cd("a.bin"), "a");
    WriteBytes(Cd("b.bin"), "b");
    WriteBytes(Cd("corvane.cvi"), list.toStdString());
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(FilesIn(sim.RootDir()), Strings({"a.bin", "b.bin"}));
    // The unit notes an upload just after its reply.
    QTRY_COMPARE(sim.ReadState()["uploads"], std::string("2"));
    QCOMPARE(rig_->prompter.Texts(), Strings({kResetQuestion}));
  }

  // Every file is still tried and each failure shown, but a package with a
  // file missing is no upgrade: nothing is put in place and no reset is offered.
  void secondOfThreeFailingIsShownAndNothingIsReplaced() {
    SimProcess sim;
    Connect(sim);
    WriteBytes(sim.RootDir() + "/one.bin", "old 1");
    WriteBytes(Cd("one.bin"), "1");
    WriteBytes(Cd("three.bin"), "3");
    WriteBytes(Cd("corvane.cvi"), "one.bin\r\ntwo.bin\r\nthree.bin\r\n");
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(rig_->prompter.Texts(),
             Strings({"Error copy file " + Cd("two.bin") + "\nThe file is missing from the package folder.",
                      UpgradeFailedText({"two.bin"}, /*oldFilesKept=*/true)}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QCOMPARE(rig_->prompter.boxes[1].flags, unsigned{kMbIconStop});
    QCOMPARE(FilesIn(sim.RootDir()), Strings({"one.bin"}));
    QCOMPARE(ReadBytes(sim.RootDir() + "/one.bin"), std::string("old 1"));
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
  }

  // A package whose second file the unit cuts off: the old files stay byte
  // for byte, the stop box names the file, and no reset is offered.
  void listWithADroppedConnectionKeepsTheOldFiles() {
    SimProcess sim({"--drop-upload-after", "20000"});
    Connect(sim);
    WriteBytes(sim.RootDir() + "/small.bin", "old small");
    WriteBytes(sim.RootDir() + "/kestrel.bin", "old kernel");
    WriteBytes(Cd("small.bin"), MemberBytes(1000, 0, "", 9));
    WriteBytes(Cd("kestrel.bin"), ValidKernel(60000, 10));
    WriteBytes(Cd("corvane.cvi"), "small.bin\r\nkestrel.bin\r\n");
    rig_->prompter.answers = {kIdOk, kIdOk, kIdYes};
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(rig_->prompter.Texts(), Strings({"Error copy file " + Cd("kestrel.bin") +
                                                  "\nThe connection to Corvane broke off during the upload.",
                                              UpgradeFailedText({"kestrel.bin"}, /*oldFilesKept=*/true)}));
    QCOMPARE(rig_->prompter.boxes[1].flags, unsigned{kMbIconStop});
    QCOMPARE(FilesIn(sim.RootDir()), Strings({"kestrel.bin", "small.bin"}));
    QCOMPARE(ReadBytes(sim.RootDir() + "/small.bin"), std::string("old small"));
    QCOMPARE(ReadBytes(sim.RootDir() + "/kestrel.bin"), std::string("old kernel"));
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
  }

  void failedSingleUploadShowsString109AndNoQuestion() {
    SimProcess sim({"--refuse-upload"});
    Connect(sim);
    WriteBytes(Cd("kestrel.bin"), ValidKernel());
    Upgrade(Cd("kestrel.bin"));
    QCOMPARE(rig_->prompter.Texts(),
             Strings({LoadStringById(IDS_UPGRADE_FAILED), UpgradeFailedText({"kestrel.bin"}, /*oldFilesKept=*/true)}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QVERIFY(FilesIn(sim.RootDir()).empty());
  }

  // The progress window counts the whole package, and its Cancel button,
  // pressed with the mouse or from the keyboard, stops the upload: the old
  // files stay, nothing temporary is left and the unit is not reset.
  void cancelStopsTheUploadAndKeepsTheOldFiles_data() { AddMouseAndKeyRows("space key"); }

  void cancelStopsTheUploadAndKeepsTheOldFiles() {
    QFETCH(bool, byKey);
    SimProcess sim({"--ftp-rate", "20000"});
    Connect(sim);
    WriteBytes(sim.RootDir() + "/kestrel.bin", "old kernel");
    WriteBytes(Cd("small.bin"), MemberBytes(1000, 0, "", 11));
    WriteBytes(Cd("kestrel.bin"), ValidKernel(400000, 12));
    WriteBytes(Cd("corvane.cvi"), "small.bin\r\nkestrel.bin\r\n");
    QString counted;
    bool enabledBefore = false, disabledAfter = false;
    auto pressed = WhenModal<TransferDialog>([&](TransferDialog* progress) {
      QTRY_VERIFY_WITH_TIMEOUT(progress->ProgressBar()->value() > 0 &&
                                   progress->ProgressText()->text().startsWith(QStringLiteral("File 2 of 2: ")),
                               20000);
      counted = progress->ProgressText()->text();
      QPushButton* cancel = progress->CancelButton();
      enabledBefore = cancel->isEnabled() && cancel->isVisible();
      if (byKey) {
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
      } else {
        QTest::mouseClick(cancel, Qt::LeftButton);
      }
      disabledAfter = !cancel->isEnabled();
    });
    Upgrade(Cd("corvane.cvi"));
    QVERIFY(*pressed);
    QVERIFY(enabledBefore);
    QVERIFY(disabledAfter);
    QVERIFY2(counted.contains(QStringLiteral(" of 401,000 bytes")), qPrintable(counted));
    QCOMPARE(rig_->prompter.Texts(), Strings({UpgradeCancelledText(/*oldFilesKept=*/true)}));
    // Nothing of the package is left: the file that went up whole is removed
    // again. (The unit's own hidden part of the cut-off upload is its business.)
    Strings visible;
    for (const std::string& name : FilesIn(sim.RootDir()))
      if (name[0] != '.') visible.push_back(name);
    QCOMPARE(visible, Strings({"kestrel.bin"}));
    QCOMPARE(ReadBytes(sim.RootDir() + "/kestrel.bin"), std::string("old kernel"));
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
    QVERIFY(!window_->findChild<TransferDialog*>());
  }

  void unitDroppingTheUploadLeavesACleanState() {
    SimProcess sim({"--drop-upload-after", "30000"});
    Connect(sim);
    WriteBytes(Cd("kestrel.bin"), ValidKernel(500000, 3));
    const auto start = std::chrono::steady_clock::now();
    Upgrade(Cd("kestrel.bin"));
    QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(30));
    QCOMPARE(rig_->prompter.Texts(),
             Strings({LoadStringById(IDS_UPGRADE_FAILED), UpgradeFailedText({"kestrel.bin"}, /*oldFilesKept=*/true)}));
    QVERIFY(!window_->findChild<TransferDialog*>());
    QVERIFY(window_->isEnabled());
    // The option works again afterwards: a small file gets through.
    rig_->prompter.boxes.clear();
    WriteBytes(Cd("ostragon.exe"), ValidExecutable(2000, 4));
    Upgrade(Cd("ostragon.exe"));
    QCOMPARE(rig_->prompter.Texts(), Strings({kResetQuestion}));
    QVERIFY(ReadBytes(sim.RootDir() + "/ostragon.exe") == ReadBytes(Cd("ostragon.exe")));
  }

  // A list that is not there is named as missing by the dialog, before
  // anything starts; one that is there but cannot be read as a list (a
  // folder of that name) stops the transfer with "Error reading files".
  void missingListIsNamedAndUnreadableListShowsErrorReadingFiles() {
    SimProcess sim;
    Connect(sim);
    ShownCounter<TransferDialog> transfers;
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(QString::fromStdString(rig_->prompter.Texts().at(0)),
             QString::fromLatin1(LoadStringById(IDS_FIRMWARE_FILE_MISSING))
                 .replace(QStringLiteral("%s"), QString::fromStdString(Cd("corvane.cvi"))));
    QCOMPARE(transfers.Count(), 0);
    rig_->prompter.boxes.clear();
    QVERIFY(QDir().mkpath(QString::fromStdString(Cd("corvane.cvi"))));
    Upgrade(Cd("corvane.cvi"));
    QCOMPARE(rig_->prompter.Texts(), Strings({"Error reading files"}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
  }

  void hostileListShowsOneReasonAndUploadsNothing() {
    SimProcess sim;
    Connect(sim);
    QCOMPARE(mkdir(Cd("cd").c_str(), 0755), 0);
    WriteBytes(Cd("secret.txt"), "secret");
    WriteBytes(Cd("cd/kestrel.bin"), ValidKernel());
    WriteBytes(Cd("cd/corvane.cvi"), "kestrel.bin\r\n..\\secret.txt\r\n");
    Upgrade(Cd("cd/corvane.cvi"));
    QCOMPARE(rig_->prompter.Texts(), Strings({"..\\secret.txt is outside the package folder"}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QVERIFY(FilesIn(sim.RootDir()).empty());
    // The progress window is gone and the window works again.
    QVERIFY(!window_->findChild<TransferDialog*>());
    QVERIFY(window_->isEnabled());
  }

  void yesResetsAtOnceWithoutTheMenusQuestion() {
    SimProcess sim;
    Connect(sim);
    WriteBytes(Cd("kestrel.bin"), ValidKernel());
    rig_->prompter.answers = {kIdYes};
    Upgrade(Cd("kestrel.bin"));
    QCOMPARE(rig_->prompter.Texts(), Strings({kResetQuestion}));
    QTRY_COMPARE(sim.ReadState()["resets"], std::string("1"));
    QVERIFY(!rig_->session.HasFtpConnection());
    QVERIFY(window_->MenuAction(ID_CONNECT)->isEnabled());
    QVERIFY(!window_->MenuAction(ID_RESET)->isEnabled());
  }

  void cancelStartsNoTransfer() {
    SimProcess sim;
    Connect(sim);
    ShownCounter<TransferDialog> transfers;
    auto ran = WhenModal<FirmwareDialog>([](FirmwareDialog* dialog) { dialog->CancelButton()->click(); });
    QTest::mouseClick(window_->FirmwareButton(), Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(transfers.Count(), 0);
    QVERIFY(rig_->prompter.boxes.empty());
    QVERIFY(FilesIn(sim.RootDir()).empty());
  }

  void withoutFtpConnectionNoDialogOpens() {
    ShownCounter<FirmwareDialog> dialogs;
    // Closes one that opens by mistake, so the test fails instead of hanging.
    WhenModal<FirmwareDialog>([](FirmwareDialog* d) { d->reject(); });
    QTest::mouseClick(window_->FirmwareButton(), Qt::LeftButton);
    QCOMPARE(rig_->prompter.Texts(), Strings({LoadStringById(IDS_NOT_CONNECTED)}));
    QCOMPARE(rig_->prompter.boxes[0].flags, unsigned{kMbIconStop});
    QCOMPARE(dialogs.Count(), 0);
  }

  void progressWindowMidTransfer() {
    SimProcess sim;
    Connect(sim);
    WriteBytes(Cd("kestrel.bin"), ValidKernel(300000, 7));
    // The worker holds still inside the upload until the picture is taken.
    Gate gate;
    std::atomic<bool> held{false};
    UnitClientTestAccess::Ftp(rig_->session.Client())->SetProgressCallback([&](uint64_t sent, uint64_t) {
      if (sent > 0 && !held.exchange(true)) gate.Wait();
    });
    QString label, title;
    int frames = -1;
    bool playing = false, stillOpen = false;
    auto shot = WhenModal<TransferDialog>([&](TransferDialog* progress) {
      QTRY_VERIFY(held.load());
      label = progress->FileNameLabel()->text();
      title = progress->windowTitle();
      if (progress->Animation()) {
        frames = progress->Animation()->FrameCount();
        playing = progress->Animation()->IsPlaying();
      }
      // An Enter pressed by mistake does not stop a long upgrade (Escape,
      // Space on Cancel and the close box do: see below).
      QTest::keyClick(progress, Qt::Key_Return);
      stillOpen = progress->isVisible() && !progress->CancelRequested();
      SaveScreenshot(progress, QStringLiteral("TransferDialog-midTransfer"));
      gate.Open();
    });
    Upgrade(Cd("kestrel.bin"));
    gate.Open();
    QVERIFY(*shot);
    QCOMPARE(title, QStringLiteral("Transferring files..."));
    QCOMPARE(label, QStringLiteral("kestrel.bin"));
    QVERIFY(stillOpen);
    QVERIFY(frames > 0);
    QVERIFY(playing);
    QVERIFY(ReadBytes(sim.RootDir() + "/kestrel.bin") == ReadBytes(Cd("kestrel.bin")));
  }

  // --- cancelling ---------------------------------------------------------

  void cancelPressedAsAUserEndsTheUpgrade_data() {
    QTest::addColumn<QString>("how");
    for (const char* how : {"click", "escape", "space", "close box"}) QTest::newRow(how) << QString::fromLatin1(how);
  }

  // A slow unit takes the upload; the user cancels in the progress window.
  // The wait ends at once, the window says the upgrade was cancelled and
  // the unit's files are unchanged, and no success or reset question
  // follows (a yes is ready for it).
  void cancelPressedAsAUserEndsTheUpgrade() {
    QFETCH(QString, how);
    SimProcess sim({"--ftp-rate", kSlowRate});
    Connect(sim);
    WriteBytes(Cd("kestrel.bin"), ValidKernel(kSlowFileBytes, 5));
    rig_->prompter.answers = {kIdOk, kIdYes};
    ProgressPress press(*window_, how);
    Upgrade(Cd("kestrel.bin"));
    QVERIFY(press.pressed);
    QVERIFY(press.busyWhenPressed);
    QVERIFY(press.cancelHadFocus);
    QVERIFY(!press.panelShown);
    QTRY_VERIFY(press.freeAfterMs >= 0);
    QVERIFY2(press.freeAfterMs < kCancelWithinMs + kLoadMarginMs, qPrintable(QString::number(press.freeAfterMs)));
    QCOMPARE(rig_->prompter.Texts(), Strings({UpgradeCancelledText(true)}));
    QVERIFY(!QApplication::activeModalWidget() || !qobject_cast<TransferDialog*>(QApplication::activeModalWidget()));
    QCOMPARE(StoredFiles(sim), Strings());
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
    // The connection stands for the next try.
    QVERIFY(rig_->session.HasFtpConnection());
    QVERIFY(window_->isVisible());
  }

  // Closing the main window during an upgrade cancels it, and the window
  // closes once the upgrade has come back, well within the exit wait: the
  // user asked to quit, so no "cancelled" box waits for an answer (a Cancel
  // in the progress window keeps it, above), yet the upgrade's temporary
  // file is removed as on every cancel and the unit is not reset (a yes is
  // ready for a question that must not come).
  void closingTheMainWindowCancelsAnUpgradeWithoutABox() {
    SimProcess sim({"--ftp-rate", kSlowRate});
    Connect(sim);
    WriteBytes(sim.RootDir() + "/kestrel.bin", "old kernel");
    WriteBytes(Cd("kestrel.bin"), ValidKernel(kSlowFileBytes, 6));
    rig_->prompter.answers = {kIdYes, kIdYes};
    ProgressPress press(*window_, QStringLiteral("main window"));
    Upgrade(Cd("kestrel.bin"));
    QVERIFY(press.pressed);
    QVERIFY(press.busyWhenPressed);
    QTRY_VERIFY(press.freeAfterMs >= 0);
    QVERIFY2(press.freeAfterMs < kCancelWithinMs + kLoadMarginMs, qPrintable(QString::number(press.freeAfterMs)));
    QTRY_VERIFY(!window_->isVisible());
    QVERIFY(!window_->Runner().Abandoned());
    QCOMPARE(rig_->prompter.Texts(), Strings());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(StoredFiles(sim), Strings({"kestrel.bin"}));
    QCOMPARE(ReadBytes(sim.RootDir() + "/kestrel.bin"), std::string("old kernel"));
    QCOMPARE(sim.ReadState()["resets"], std::string("0"));
  }

  // --- the progress window on its own ---------------------------------------

  void workDoneBeforeTheWindowShowsStillClosesIt() {
    RecordingPrompter prompter;
    TransferDialog progress(prompter, nullptr);
    WindowRunner runner;
    QVERIFY(progress.Run(runner, [](TransferWindow& window, const CancelToken&) {
      window.SetLabel("early.bin");
      window.Close();
    }));
    QCOMPARE(progress.FileNameLabel()->text(), QStringLiteral("early.bin"));
    QVERIFY(!progress.isVisible());
    QVERIFY(!runner.Busy());
  }

  // The worker asks through the runner's hand-off: the box is shown on the
  // window's thread, and the worker goes on with the user's answer.
  void workerBoxesWaitForTheirAnswer() {
    struct ThreadNotingPrompter : RecordingPrompter {
      std::thread::id thread;
      int MessageBox(const std::string& text, unsigned flags, CaptionKind caption) override {
        thread = std::this_thread::get_id();
        return RecordingPrompter::MessageBox(text, flags, caption);
      }
    } prompter;
    prompter.answers = {kIdYes};
    TransferDialog progress(prompter, nullptr);
    WindowRunner runner;
    int answer = 0;
    QVERIFY(progress.Run(runner, [&](TransferWindow& window, const CancelToken&) {
      answer = window.MessageBox("Error copy file /cd/x.bin", kMbIconStop);
      window.Close();
    }));
    QCOMPARE(answer, int(kIdYes));
    QCOMPARE(prompter.Texts(), Strings({"Error copy file /cd/x.bin"}));
    QVERIFY(prompter.boxes[0].caption == CaptionKind::Application);
    QVERIFY(prompter.thread == std::this_thread::get_id());
    QVERIFY(!progress.isVisible());
  }

  // Under the clip and the file name, the bar follows the worker's progress
  // and its words give the bytes sent of the file's size.
  void barFollowsTheBytesSentOfTheTotal() {
    RecordingPrompter prompter;
    TransferDialog progress(prompter, nullptr);
    WindowRunner runner;
    constexpr uint64_t kTotal = 16777216;
    Gate seenQuarter, seenAll;
    int quarter = -1, all = -1;
    QString quarterText, allText, label;
    bool clip = false;
    auto look = WhenModal<TransferDialog>([&](TransferDialog* shown) {
      QProgressBar* bar = shown->ProgressBar();
      QTRY_VERIFY(bar->value() > bar->minimum());
      quarter = bar->value();
      quarterText = shown->ProgressText()->text();
      seenQuarter.Open();
      QTRY_VERIFY(bar->value() > quarter);
      all = bar->value() == bar->maximum() ? bar->value() : -1;
      allText = shown->ProgressText()->text();
      label = shown->FileNameLabel()->text();
      clip = shown->Animation() && shown->Animation()->IsPlaying();
      QVERIFY(bar->isVisible() && shown->ProgressText()->isVisible());
      QVERIFY(bar->geometry().top() >= shown->Animation()->parentWidget()->geometry().bottom());
      // The window is the operation's presentation: no waiting panel on it.
      QVERIFY(!runner.BusyPanel());
      SaveScreenshot(shown, QStringLiteral("TransferDialog-bar"));
      seenAll.Open();
    });
    QVERIFY(progress.Run(runner, [&](TransferWindow& window, const CancelToken&) {
      window.SetLabel("kestrel.bin");
      window.SetProgress(kTotal / 4, kTotal);
      seenQuarter.Wait();
      window.SetProgress(kTotal, kTotal);
      seenAll.Wait();
      window.Close();
    }));
    QVERIFY(*look);
    QVERIFY2(quarterText.startsWith(QStringLiteral("4,194,304 of 16,777,216 bytes")), qPrintable(quarterText));
    QCOMPARE(quarter, progress.ProgressBar()->maximum() / 4);
    QCOMPARE(all, progress.ProgressBar()->maximum());
    QCOMPARE(allText, QStringLiteral("16,777,216 of 16,777,216 bytes, 0:00 left"));
    QCOMPARE(label, QStringLiteral("kestrel.bin"));
    QVERIFY(clip);
  }

  void damagedClipShowsNothingButTheTransferRuns() {
    RecordingPrompter prompter;
    TransferDialog progress(prompter, nullptr, QString::fromStdString(Cd("broken.avi")));
    WriteBytes(Cd("broken.avi"), "RIFF....AVI junk");
    WindowRunner runner;
    Gate gate;
    auto look = WhenModal<TransferDialog>([&](TransferDialog* shown) {
      QTRY_COMPARE(shown->FileNameLabel()->text(), QStringLiteral("kestrel.bin"));
      gate.Open();
    });
    QVERIFY(progress.Run(runner, [&](TransferWindow& window, const CancelToken&) {
      window.SetLabel("kestrel.bin");
      gate.Wait();
      window.Close();
    }));
    QVERIFY(*look);
    QVERIFY(progress.Animation());
    QCOMPARE(progress.Animation()->FrameCount(), 0);
  }
};

CORVANE_QTEST_MAIN(FirmwareUpgradeTest)
#include "FirmwareUpgradeTest.moc"
