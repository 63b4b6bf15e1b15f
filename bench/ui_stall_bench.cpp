// How long the user-interface thread stops answering while the window works
// with a unit, each time through the real MainDialog commands against the
// unit simulator (port 21, so it needs root):
//
//   upload    the firmware upgrade uploads a 64 MiB member (MainDialog::
//             OnFirmware with the progress window and the worker thread);
//   a         Connect, the unit's version reply 1.9 s late;
//   b         the IPAddress option (Settings), each get 1.9 s late;
//   c         the About box, each status query 1.9 s late;
//   d         Connect to a unit whose FTP server accepts and never says a
//             word, cancelled with the busy panel's Cancel after 1 s;
//   e         Connect to an address whose accept queue is full, so its SYNs
//             are dropped as a switched-off unit's would be (also: it must
//             fail within 5.5 s).
//
// A 10 ms timer on the UI thread records the longest gap between its ticks;
// the same timer on an idle window is the baseline.
//
//   ui_stall_bench [--runs N] [--size-mib N] [--rows upload,a,b,c,d,e]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "about/ui/AboutDialog.h"
#include "app/ui/MainDialog.h"
#include "app/ui/WindowRunner.h"
#include "bench/BenchSupport.h"
#include "firmware/ui/FirmwareDialog.h"
#include "firmware/ui/TransferDialog.h"
#include "link/ui/ConnectDialog.h"
#include "res/StringTable.h"
#include "settings/ui/SettingsDialog.h"
#include "tests/firmware/FirmwareFixtures.h"
#include "tests/support/AppTestSupport.h"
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

int Fail(const std::string& why, const char* figure = kFigure) {
  std::fprintf(stderr, "ui_stall_bench: %s: %s\n", figure, why.c_str());
  Report({figure, "failed: " + why, "-", "-", "<= 50 ms", false});
  return 1;
}

bool Connected(const MainDialog& window) { return window.MenuAction(ID_DISCONNECT)->isEnabled(); }

// A listening socket on address:port with nothing behind it; -1 if the
// address cannot be had.
int Listen(const std::string& address, uint16_t port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts a connect to address:port; true once it completed within waitMs.
// The socket is kept in fds either way: a pending one keeps retrying its SYN.
bool ConnectWithin(const std::string& address, uint16_t port, int waitMs, std::vector<int>* fds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  fds->push_back(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, waitMs) != 1) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// A control-channel listener whose accept queue is full: listen backlog 0,
// never accepting, and connections made until one no longer completes. A new
// client's SYNs are then dropped, as when nothing answers at all.
class FullListener {
 public:
  FullListener() {
    for (int attempt = 0; attempt < 6 && listenFd_ < 0; ++attempt) {
      address_ = UniqueLoopbackAddress();
      listenFd_ = Listen(address_, DeviceLink::kControlPort, 0);
    }
    if (listenFd_ < 0) return;
    for (int i = 0; i < 8 && !full_; ++i) full_ = !ConnectWithin(address_, DeviceLink::kControlPort, 300, &fillers_);
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool Full() const { return listenFd_ >= 0 && full_; }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  int listenFd_ = -1;
  bool full_ = false;
  std::vector<int> fillers_;
};

// What one row of the table measures.
struct StallRow {
  const char* key;     // for --rows
  const char* figure;  // the table's text
};

const StallRow kRows[] = {
    {"a", "UI stall: Connect, version reply 1.9 s late (MainDialog, simulator)"},
    {"b", "UI stall: opening Settings, each get 1.9 s late (MainDialog::OnIPAddress, simulator)"},
    {"c", "UI stall: opening About, each query 1.9 s late (MainDialog, simulator)"},
    {"d", "UI stall: Connect, FTP server never answers, Cancel after 1 s (busy panel)"},
    {"e", "UI stall: Connect, accept queue full so SYNs are dropped (must fail in <= 5.5 s)"},
};

// The window, a meter, and what every row needs: connecting through the
// connection dialog as a user does.
struct Bench {
  AppRig& rig;
  MainDialog& window;
  StallMeter& meter;

  // Connect from the menu, typing address. onClick runs just before the
  // click; seconds spent in the click (the connect itself).
  double ConnectThroughMenu(const std::string& address, const std::function<void()>& onClick = {}) {
    double seconds = -1;
    auto ran = WhenModal<ConnectDialog>([&](ConnectDialog* dialog) {
      dialog->AddressBox()->setEditText(QString::fromStdString(address));
      if (onClick) onClick();
      const auto start = SteadyClock::now();
      dialog->ConnectButton()->click();
      seconds = SecondsSince(start);
      // A failed attempt leaves the dialog open; give up on it.
      if (dialog->isVisible()) dialog->reject();
    });
    window.MenuAction(ID_CONNECT)->trigger();
    CancelModalWatches();
    return *ran ? seconds : -1;
  }
};

// Runs one command `runs` times under the meter. command returns an empty
// text when it did what it should, or what went wrong; *seconds is the time
// the row reports beside the gap. Prints each run.
struct RowResult {
  std::vector<double> gaps, seconds;
  std::string error;
};
RowResult MeasureRuns(StallMeter& meter, int runs, const std::function<std::string(double* seconds)>& command) {
  RowResult result;
  for (int run = 0; run < runs; ++run) {
    double seconds = 0;
    meter.Start();
    const std::string error = command(&seconds);
    meter.Stop();
    if (!error.empty()) {
      result.error = error;
      return result;
    }
    result.gaps.push_back(meter.LongestMs());
    result.seconds.push_back(seconds);
    std::printf("  run %d: longest gap %.1f ms, %.2f s, %ld ticks\n", run + 1, meter.LongestMs(), seconds,
                meter.Ticks());
  }
  return result;
}

// Each row: a simulator (or listener) set up to be slow, the command, and
// the check that the command did what it should.
bool RunStallRow(const StallRow& row, Bench& b, int runs, double idleMs) {
  std::printf("\n%s\n", row.figure);
  auto fail = [&row](const std::string& why) {
    Fail(why, row.figure);
    return false;
  };
  const std::string key = row.key;
  RowResult result;
  std::string extra;
  bool extraMet = true;
  const std::vector<std::string> delayed = {"--reply-delay-ms", "1900"};
  auto faultOn = [&](std::initializer_list<const char*> selectors) {
    std::vector<std::string> args = delayed;
    for (const char* s : selectors) args.insert(args.end(), {"--fault-on", s});
    return args;
  };

  if (key == "a") {
    SimProcess sim(faultOn({"0x14:0x64"}));
    if (!sim.Started()) return fail("the simulator did not start");
    result = MeasureRuns(b.meter, runs, [&](double* seconds) -> std::string {
      b.rig.prompter.boxes.clear();
      *seconds = b.ConnectThroughMenu(sim.Address());
      const bool ok = Connected(b.window);
      b.window.OnDisconnect();
      if (!ok) return "the connect failed";
      if (*seconds < 1.9) return "the version reply was not late";
      return "";
    });
  } else if (key == "b" || key == "c") {
    const bool settings = key == "b";
    SimProcess sim(settings ? faultOn({"0x14:0x28", "0x14:0x32", "0x14:0x3c", "0x14:0x46"})
                            : faultOn({"0x14:0x5a", "0x14:0x6e", "0x14:0x78", "0x14:0x82", "0x14:0x8c"}));
    if (!sim.Started()) return fail("the simulator did not start");
    if (b.ConnectThroughMenu(sim.Address()) < 0 || !Connected(b.window)) return fail("cannot connect to the simulator");
    result = MeasureRuns(b.meter, runs, [&](double* seconds) -> std::string {
      b.rig.prompter.boxes.clear();
      const auto start = SteadyClock::now();
      std::shared_ptr<ModalWatch> ran;
      if (settings) {
        ran = WhenModal<SettingsDialog>([](SettingsDialog* dialog) { dialog->reject(); }, 30000);
        b.window.OnIPAddress();
      } else {
        ran = WhenModal<AboutDialog>([](AboutDialog* about) { about->accept(); }, 30000);
        b.window.MenuAction(ID_APP_ABOUT)->trigger();
      }
      *seconds = SecondsSince(start);
      CancelModalWatches();
      if (!*ran) return settings ? "the Settings dialog did not open" : "the About box did not open";
      if (!b.rig.prompter.boxes.empty()) return "a message box: " + b.rig.prompter.boxes.front().text;
      if (*seconds < 1.9) return "the replies were not late";
      return "";
    });
    b.window.OnDisconnect();
  } else if (key == "d") {
    // The control channel answers; port 21 accepts (the kernel completes
    // the handshake) but nothing ever reads or writes there.
    SimProcess sim({"--ftp-port", "0"});
    if (!sim.Started()) return fail("the simulator did not start");
    const int silent = Listen(sim.Address(), 21, 16);
    if (silent < 0) return fail("cannot listen on port 21");
    result = MeasureRuns(b.meter, runs, [&](double* seconds) -> std::string {
      b.rig.prompter.boxes.clear();
      bool cancelled = false;
      SteadyClock::time_point cancelledAt;
      QTimer cancel;
      cancel.setSingleShot(true);
      QObject::connect(&cancel, &QTimer::timeout, [&] {
        QFrame* panel = b.window.Runner().BusyPanel();
        auto* button = panel ? panel->findChild<QPushButton*>(QStringLiteral("busyCancelButton")) : nullptr;
        if (!button || !panel->isVisible()) return;
        cancelledAt = SteadyClock::now();
        cancelled = true;
        button->click();
      });
      b.ConnectThroughMenu(sim.Address(), [&] { cancel.start(1000); });
      // The row's seconds: from the Cancel to the window being free again.
      *seconds = cancelled ? SecondsSince(cancelledAt) : -1;
      const bool connected = Connected(b.window);
      b.window.OnDisconnect();
      if (!cancelled) return "no busy panel to cancel after 1 s";
      if (connected) return "connected to a silent FTP server";
      // A cancel is the user's own doing: no failure box follows it.
      if (!b.rig.prompter.boxes.empty()) return "a message box after Cancel: " + b.rig.prompter.boxes[0].text;
      return "";
    });
    ::close(silent);
    if (result.error.empty()) extra = Format(", window free %.0f ms after Cancel", Median(result.seconds) * 1e3);
  } else if (key == "e") {
    FullListener listener;
    if (!listener.Full()) return fail("cannot fill a listener's accept queue");
    result = MeasureRuns(b.meter, runs, [&](double* seconds) -> std::string {
      b.rig.prompter.boxes.clear();
      *seconds = b.ConnectThroughMenu(listener.Address());
      if (Connected(b.window)) return "connected through a full accept queue";
      if (b.rig.prompter.boxes.size() != 1 ||
          b.rig.prompter.boxes[0].text.rfind(LoadStringById(IDS_TCP_FAILED), 0) != 0)
        return "not the connect failure box";
      return "";
    });
    if (result.error.empty()) {
      const double worst = *std::max_element(result.seconds.begin(), result.seconds.end());
      extraMet = worst <= 5.5;
      extra = Format(", failed after %.2f s", Median(result.seconds)) + Format(" (worst %.2f s)", worst);
    }
  }
  if (!result.error.empty()) return fail(result.error);
  const double median = Median(result.gaps);
  const bool met = median <= kGoalMs && extraMet;
  Report({row.figure, Format("%.1f ms longest gap", median) + extra, Format("idle UI thread: %.1f ms", idleMs), "-",
          key == "e" ? "<= 50 ms, fails in <= 5.5 s" : "<= 50 ms", met});
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  size_t sizeMiB = 64;
  std::string rows = "upload,a,b,c,d,e";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
      sizeMiB = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--size-mib N] [--rows upload,a,b,c,d,e]\n", argv[0]);
      return 2;
    }
  }
  rows = "," + rows + ",";
  auto wanted = [&rows](const std::string& key) { return rows.find("," + key + ",") != std::string::npos; };
  TestEnvironment environment;  // offscreen, and a config folder of its own
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("CorvaneTools"));
  if (geteuid() != 0) {
    for (const StallRow& row : kRows)
      if (wanted(row.key)) Report({row.figure, "skipped: needs root for port 21", "-", "-", "<= 50 ms", false});
    if (wanted("upload")) Report({kFigure, "skipped: needs root for port 21", "-", "-", "<= 50 ms", false});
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
  std::printf("idle baseline: longest gap %.1f ms over 2 s\n", idleMs);

  // The rows of slow and silent units first: they leave the window as
  // they found it, not connected.
  bool met = true;
  Bench bench{rig, window, meter};
  for (const StallRow& row : kRows)
    if (wanted(row.key)) met = RunStallRow(row, bench, runs, idleMs) && met;
  if (!wanted("upload")) return met ? 0 : 1;

  std::printf("\n%s\n", kFigure);
  rig.session.SetAddress(sim.Address());
  if (!rig.session.ConnectToUnit()) return Fail("cannot connect to the simulator");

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
    if (rig.prompter.Texts() != std::vector<std::string>{LoadStringById(IDS_UPGRADE_SUCCEEDED_RESET)})
      return Fail("unexpected message boxes during the upgrade");
    if (run < 0) continue;
    inTransfer.push_back(meter.LongestInTransferMs());
    overall.push_back(meter.LongestMs());
    uploadSeconds.push_back(seconds);
    std::printf(
        "run %d: %.2f s, longest gap %.1f ms while the progress window was up, %.1f ms over the whole "
        "command, %ld ticks\n",
        run + 1, seconds, meter.LongestInTransferMs(), meter.LongestMs(), meter.Ticks());
  }
  const double loadAfter = LoadAverage();
  const double median = Median(inTransfer);
  std::printf("median longest gap: %.1f ms during the upload, %.1f ms over the whole command (worst %.1f ms)\n", median,
              Median(overall), *std::max_element(overall.begin(), overall.end()));
  std::printf("load average: %.2f before, %.2f after; %d runs\n", loadBefore, loadAfter, runs);
  Report({kFigure, Format("%.1f ms longest gap", median), Format("idle UI thread: %.1f ms", idleMs), "-", "<= 50 ms",
          median <= kGoalMs});
  return median <= kGoalMs && met ? 0 : 1;
}
