#pragma once
// What the window tests share: the program's objects wired to a recording
// prompter and a fake shell, a way to act on a modal window once it is up,
// and the screenshot folder.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/ToolApp.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/RegistryStore.h"
#include "platform/Shell.h"
#include "tests/support/RecordingPrompter.h"

namespace corvane::testing {

// Never opens a browser: it only writes down what it was asked to open.
class FakeShell : public Shell {
 public:
  void OpenUrl(const std::string& address) override { opened.push_back(address); }
  std::vector<std::string> opened;
};

// The program's objects, fresh for each test, with a registry file of its own.
struct AppRig {
  AppRig() : registry(dir.filePath(QStringLiteral("machine.reg")).toStdString()) { registry.Load(); }

  QTemporaryDir dir;
  RecordingPrompter prompter;
  RegistryStore registry;
  InternetSession internet;
  Session session{prompter, registry, internet};
  FakeShell shell;
  ToolApp app{prompter, shell, session};
};

// Watches for a modal window; true once the action ran.
struct ModalWatch {
  bool ran = false;
  explicit operator bool() const { return ran; }
};

inline const QString kModalWatchName = QStringLiteral("corvane-modal-watch");

// Runs `action` on the first modal window of type T that comes up while the
// caller sits in a nested event loop (exec()). If no such window comes within
// the limit, whatever modal dialog is up is rejected, so a test fails instead
// of hanging.
template <class T>
std::shared_ptr<ModalWatch> WhenModal(std::function<void(T*)> action, int limitMs = 15000) {
  auto watch = std::make_shared<ModalWatch>();
  auto* timer = new QTimer(qApp);
  timer->setObjectName(kModalWatchName);
  auto waited = std::make_shared<int>(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action, watch, waited, limitMs] {
    *waited += timer->interval();
    T* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (window && window->isVisible()) {
      timer->stop();
      timer->deleteLater();
      watch->ran = true;
      action(window);
      return;
    }
    if (*waited >= limitMs) {
      timer->stop();
      timer->deleteLater();
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    }
  });
  timer->start();
  return watch;
}

// Counts the windows of type T that are shown while it lives. The program
// opens its dialogs in nested loops inside the handler that asked for them,
// so once that handler has returned, a count of 0 means none ever opened.
template <class T>
class ShownCounter : public QObject {
 public:
  ShownCounter() { qApp->installEventFilter(this); }
  ~ShownCounter() override { qApp->removeEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<T*>(watched)) ++count_;
    return false;
  }

 private:
  int count_ = 0;
};

// Drops the watches a test left behind, so none acts on the next test.
inline void CancelModalWatches() {
  const auto timers = qApp->findChildren<QTimer*>(kModalWatchName, Qt::FindDirectChildrenOnly);
  qDeleteAll(timers);
}

// Saves a picture of a window for a person to look at.
inline bool SaveScreenshot(QWidget* window, const QString& name) {
  QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR));
  return window->grab().save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// A private config folder for the whole test program, and the offscreen
// platform when the caller did not choose one.
struct TestEnvironment {
  TestEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  }
  QTemporaryDir config;
};

}  // namespace corvane::testing

// main() for a QtTest class with the environment above.
#define CORVANE_QTEST_MAIN(TestClass)                                 \
  int main(int argc, char** argv) {                                   \
    corvane::testing::TestEnvironment environment;                    \
    QApplication application(argc, argv);                             \
    QApplication::setApplicationName(QStringLiteral("CorvaneTools")); \
    TestClass test;                                                   \
    return QTest::qExec(&test, argc, argv);                           \
  }
