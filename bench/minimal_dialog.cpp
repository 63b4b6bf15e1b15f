// The start-up baseline: the least a Qt Widgets program can do to show one
// empty dialog, ended the same way the tool is ended for its start-up
// measurement (CORVANE_EXIT_WHEN_IDLE=1): once the dialog is shown and the
// event loop has run dry.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <QTimer>
#include <QWindow>

#include <memory>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QDialog dialog;
  // Not the baseline: with CORVANE_MINIMAL_TEXT=1 the dialog shows one line of
  // text, which shows what setting up fonts alone costs.
  if (qEnvironmentVariableIntValue("CORVANE_MINIMAL_TEXT") == 1) {
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Connection"), &dialog));
  }
  if (qEnvironmentVariableIntValue("CORVANE_EXIT_WHEN_IDLE") == 1) {
    // A zero-interval timer fires only when no other event waits; the second
    // such pass after the window is exposed comes after its first paint.
    auto* timer = new QTimer(&application);
    auto idlePasses = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &dialog, idlePasses] {
      const bool shown = dialog.isVisible() && dialog.windowHandle() && dialog.windowHandle()->isExposed();
      *idlePasses = shown ? *idlePasses + 1 : 0;
      if (*idlePasses >= 2) {
        timer->stop();
        QCoreApplication::exit(0);
      }
    });
    timer->start(0);
  }
  dialog.exec();
  return 0;
}
