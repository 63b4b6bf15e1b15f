// The window's runner on its own: input held off while work runs, the busy
// panel only for work that takes a while, its Cancel pressed as a user
// presses it (through the window, not by calling it), and a closing program
// that does not wait for ever on work that ignores its cancel.

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ui/WindowRunner.h"
#include "tests/support/AppTestSupport.h"

namespace corvane {

namespace {

// A Cancel ends the wait within this; the tests allow a margin on top for a
// loaded machine, far below any time limit the work could run into.
constexpr qint64 kCancelWithinMs = 100;
constexpr qint64 kLoadMarginMs = 150;

// Work that waits for its cancel (at most 20 s), as a unit that is slow to
// answer keeps an operation waiting.
void WaitForCancel(const CancelToken& cancel) {
  std::mutex mutex;
  std::condition_variable woken;
  bool cancelled = false;
  const CancelToken::Registration watch = CancelToken::Watch(&cancel, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    woken.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  woken.wait_for(lock, std::chrono::seconds(20), [&] { return cancelled; });
}

}  // namespace

class WindowRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void quickWorkShowsNoPanelAndInputWaits() {
    QWidget window;
    QPushButton button(QStringLiteral("press"), &window);
    int presses = 0;
    connect(&button, &QPushButton::clicked, [&] { ++presses; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowRunner runner(&window);
    bool panelSeen = false;
    QVERIFY(runner.Run([&](const CancelToken&) {
      // A click that arrives while the work runs is not carried out.
      runner.Post([&] { QTest::mouseClick(&button, Qt::LeftButton); });
      runner.Post([&] { panelSeen = runner.BusyPanel() != nullptr; });
    }));
    QVERIFY(!panelSeen);
    QCOMPARE(presses, 0);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 1);
  }

  void panelCancelAnswersTheUser_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse click") << QStringLiteral("click");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("Return") << QStringLiteral("return");
    QTest::newRow("Space") << QStringLiteral("space");
    QTest::newRow("accessibility press") << QStringLiteral("accessible");
  }

  // While the panel shows, the window's own controls take no input, the
  // panel's Cancel has the focus and answers; the wait ends at once and the
  // focus goes back where it was.
  void panelCancelAnswersTheUser() {
    QFETCH(QString, how);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("press"), &window);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.resize(420, 320);
    int presses = 0;
    connect(button, &QPushButton::clicked, [&] { ++presses; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    WindowRunner runner(&window);

    QWindow* handle = window.windowHandle();
    QElapsedTimer sincePress;
    bool pressed = false;
    bool cancelHadFocus = false;
    bool keptFocusAfterClickOutside = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      QFrame* panel = runner.BusyPanel();
      if (!panel || !panel->isVisible()) return;
      poll.stop();
      auto* cancel = panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton"));
      cancelHadFocus = window.focusWidget() == cancel;
      // Held off: a click on the window's button and on its edit field, and
      // a letter typed.
      QTest::mouseClick(handle, Qt::LeftButton, {}, button->mapTo(&window, button->rect().center()));
      QTest::mouseClick(handle, Qt::LeftButton, {}, edit->mapTo(&window, edit->rect().center()));
      QTest::keyClick(handle, Qt::Key_X);
      keptFocusAfterClickOutside = window.focusWidget() == cancel;
      sincePress.start();
      pressed = true;
      if (how == QLatin1String("click")) {
        QTest::mouseClick(handle, Qt::LeftButton, {}, cancel->mapTo(&window, cancel->rect().center()));
      } else if (how == QLatin1String("escape")) {
        QTest::keyClick(handle, Qt::Key_Escape);
      } else if (how == QLatin1String("return")) {
        QTest::keyClick(handle, Qt::Key_Return);
      } else if (how == QLatin1String("space")) {
        QTest::keyClick(handle, Qt::Key_Space);
      } else {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(cancel);
        QVERIFY(access && access->actionInterface());
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      }
    });
    poll.start(10);
    QVERIFY(runner.Run(WaitForCancel));
    const qint64 freeAfter = sincePress.elapsed();
    QVERIFY(pressed);
    QVERIFY(runner.LastRunCancelled());
    QVERIFY2(freeAfter < kCancelWithinMs + kLoadMarginMs, qPrintable(QString::number(freeAfter)));
    QVERIFY(cancelHadFocus);
    QVERIFY(keptFocusAfterClickOutside);
    QCOMPARE(presses, 0);
    QCOMPARE(edit->text(), QString());
    QVERIFY(!runner.BusyPanel());
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(edit));
  }

  // Escape cancels also before the panel shows.
  void escapeCancelsBeforeThePanelShows() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    WindowRunner runner(&window);
    bool panelAtPress = true;
    QTimer::singleShot(0, [&] {
      panelAtPress = runner.BusyPanel() != nullptr;
      QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    });
    QVERIFY(runner.Run(WaitForCancel));
    if (panelAtPress) QSKIP("the machine was too slow to press Escape before the panel showed");
    QVERIFY(runner.LastRunCancelled());
    QCOMPARE(edit->text(), QString());
  }

  // A box the work asks for through the hand-off opens on top of the
  // waiting window, and its buttons answer a real click.
  void aQuestionTheWorkAsksCanBeAnswered() {
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowRunner runner(&window);
    bool clicked = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != QLatin1String("question") || !box->isVisible()) return;
      poll.stop();
      auto* yes = box->findChild<QPushButton*>();
      QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, yes->mapTo(box, yes->rect().center()));
      clicked = true;
    });
    poll.start(10);
    int answer = -1;
    QVERIFY(runner.Run([&](const CancelToken&) {
      answer = runner.Ask([&window] {
        QDialog box(&window);
        box.setObjectName(QStringLiteral("question"));
        auto* yes = new QPushButton(QStringLiteral("&Yes"), &box);
        yes->resize(80, 30);
        QObject::connect(yes, &QPushButton::clicked, &box, &QDialog::accept);
        QTimer::singleShot(20000, &box, &QDialog::reject);  // never a hang
        return box.exec();
      });
    }));
    QVERIFY(clicked);
    QCOMPARE(answer, int(QDialog::Accepted));
  }

  void workThatIgnoresItsCancelIsLeftBehindOnExit() {
    QWidget window;
    window.show();
    WindowRunner runner(&window);
    auto release = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(50, [&runner] { runner.CancelForExit(); });
    QElapsedTimer elapsed;
    elapsed.start();
    const bool ended = runner.Run([release](const CancelToken&) {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QVERIFY(!ended);
    QVERIFY(runner.Abandoned());
    QVERIFY2(elapsed.elapsed() < 3000, "the wait after the cancel is bounded");
    QVERIFY(elapsed.elapsed() >= kExitWaitMs - 100);
    // A runner that left work behind takes no more.
    QVERIFY(!runner.Run([](const CancelToken&) {}));
    *release = true;
  }
};

}  // namespace corvane

CORVANE_QTEST_MAIN(corvane::WindowRunnerTest)
#include "WindowRunnerTest.moc"
