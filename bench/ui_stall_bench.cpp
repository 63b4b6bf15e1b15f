// How long the user-interface thread stops answering while the firmware
// upgrade uploads a 64 MiB member: the real path, MainDialog::OnFirmware with
// the progress window and the worker thread, against the unit simulator
// (port 21, so it needs root). A 10 ms timer on the UI thread records the
// longest gap between its ticks while the progress window is up; the same
// timer on an idle window is the baseline.
//
//   ui_stall_bench [--runs N] [--size-mib N]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/MainDialog.h"
#include "bench/BenchSupport.h"
#include "firmware/FirmwareDialog.h"
#include "firmware/TransferDialog.h"
#include "tests/app/AppTestSupport.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::testing;

namespace {

constexpr double kGoalMs = 50;
const char* const kFigure = "UI stall during a 64 MiB upload (MainDialog::OnFirmware vs simulator)";

// Ticks every 10 ms on the UI thread and keeps the longest gap between two
// ticks: over all, and over those next to a tick that saw the progress
// window up.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    longest_ = longestInTransfer_ = 0;
    ticks_ = 0;
    wasInTransfer_ = false;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  // Saves a picture of the progress window the first time a tick sees it.
  void TakeScreenshot(const QString& name) { screenshot_ = name; }
  double LongestMs() const { return longest_ / 1e6; }
  double LongestInTransferMs() const { return longestInTransfer_ / 1e6; }
  long Ticks() const { return ticks_; }

 private:
  void Tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 gap = now - last_;
    last_ = now;
    ++ticks_;
    auto* transfer = qobject_cast<TransferDialog*>(QApplication::activeModalWidget());
    const bool inTransfer = transfer != nullptr;
    if (transfer && !screenshot_.isEmpty()) {
      SaveScreenshot(transfer, screenshot_);
      screenshot_.clear();
    }
    longest_ = std::max(longest_, gap);
    if (inTransfer || wasInTransfer_) longestInTransfer_ = std::max(longestInTransfer_, gap);
    wasInTransfer_ = inTransfer;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0, longestInTransfer_ = 0;
  long ticks_ = 0;
  bool wasInTransfer_ = false;
  QString screenshot_;
};

void Report(const TableRow& row) {
  std::printf("%s: %s (%s), goal %s: %s\n", row.figure.c_str(), row.value.c_str(), row.baseline.c_str(),
              row.goal.c_str(), row.met ? "met" : "NOT met");
  WriteRows({row});
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "ui_stall_bench: %s\n", why.c_str());
  Report({kFigure, "failed: " + why, "-", "-", "<= 50 ms", false});
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  size_t sizeMiB = 64;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
      sizeMiB = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--size-mib N]\n", argv[0]);
      return 2;
    }
  }
  TestEnvironment environment;  // offscreen, and a config folder of its own
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("CorvaneTools"));
  if (geteuid() != 0) {
    Report({kFigure, "skipped: needs root for port 21", "-", "-", "<= 50 ms", false});
    return 1;
  }
  const double loadBefore = LoadAverage();

  // A member that passes the package test, as big as asked.
  FirmwareFolder cd;
  const std::string member = cd.File("kestrel.bin");
  WriteBytes(member, ValidKernel(sizeMiB * 1024 * 1024, 5));
  struct stat st {};
  if (stat(member.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != sizeMiB * 1024 * 1024)
    return Fail("cannot write the member");

  SimProcess sim;  // its FTP server on port 21, where the session logs on
  if (!sim.Started()) return Fail("the simulator did not start");
  AppRig rig;
  MainDialog window(rig.app);
  window.show();
  {
    QElapsedTimer waited;
    waited.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && waited.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  rig.session.SetAddress(sim.Address());
  if (!rig.session.ConnectToUnit()) return Fail("cannot connect to the simulator");

  StallMeter meter;
  // The baseline: the same ticks on the idle window, for two seconds.
  meter.Start();
  {
    QEventLoop idle;
    QTimer::singleShot(2000, &idle, &QEventLoop::quit);
    idle.exec();
  }
  meter.Stop();
  const double idleMs = meter.LongestMs();

  std::vector<double> inTransfer, overall, uploadSeconds;
  // The first upgrade is not counted: it warms the page cache and the
  // simulator, and takes the screenshot (which itself stalls the window).
  for (int run = -1; run < runs; ++run) {
    auto ran = WhenModal<FirmwareDialog>([&member](FirmwareDialog* dialog) {
      dialog->m_editPath->setText(QString::fromStdString(member));
      dialog->OkButton()->click();
      if (dialog->isVisible()) dialog->reject();
    });
    rig.prompter.boxes.clear();
    rig.prompter.answers = {kIdNo};  // no reset of the unit afterwards
    const auto start = SteadyClock::now();
    meter.Start();
    if (run < 0) meter.TakeScreenshot(QStringLiteral("ui_stall_transfer"));
    window.OnFirmware();
    meter.Stop();
    const double seconds = SecondsSince(start);
    CancelModalWatches();
    const std::string stored = sim.RootDir() + "/kestrel.bin";
    struct stat up {};
    const bool uploaded = stat(stored.c_str(), &up) == 0 && up.st_size == st.st_size;
    ::unlink(stored.c_str());
    if (!*ran || !uploaded) return Fail("the upgrade did not upload the member");
    if (rig.prompter.Texts() != std::vector<std::string>{kResetQuestionText})
      return Fail("unexpected message boxes during the upgrade");
    if (run < 0) continue;
    inTransfer.push_back(meter.LongestInTransferMs());
    overall.push_back(meter.LongestMs());
    uploadSeconds.push_back(seconds);
    std::printf("run %d: %.2f s, longest gap %.1f ms while the progress window was up, %.1f ms over the whole "
                "command, %ld ticks\n",
                run + 1, seconds, meter.LongestInTransferMs(), meter.LongestMs(), meter.Ticks());
  }
  const double loadAfter = LoadAverage();
  const double median = Median(inTransfer);
  std::printf("idle baseline: longest gap %.1f ms over 2 s\n", idleMs);
  std::printf("median longest gap: %.1f ms during the upload, %.1f ms over the whole command (worst %.1f ms)\n",
              median, Median(overall), *std::max_element(overall.begin(), overall.end()));
  std::printf("load average: %.2f before, %.2f after; %d runs\n", loadBefore, loadAfter, runs);
  Report({kFigure, Format("%.1f ms longest gap", median), Format("idle UI thread: %.1f ms", idleMs), "-",
          "<= 50 ms", median <= kGoalMs});
  return median <= kGoalMs ? 0 : 1;
}
