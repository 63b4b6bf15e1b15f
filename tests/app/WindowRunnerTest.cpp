// The window's runner on its own: input held off while work runs, the busy
// panel only for work that takes a while, and a closing program that does
// not wait for ever on work that ignores its cancel.

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/ui/WindowRunner.h"
#include "tests/support/AppTestSupport.h"

namespace corvane {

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
