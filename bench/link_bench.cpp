// The control channel and the log-on, each against a bare baseline measured
// in the same run:
//
//   round trip   10,000 version probes through DeviceLink::Exchange against
//                the simulator, against a bare blocking-socket ping-pong of
//                the same bytes with the echo peer;
//   turnaround   the same bare ping-pong with the simulator, against the
//                echo peer;
//   connect      Session::ConnectToUnit (TCP, probe, FTP log-on) against a
//                bare TCP connect + probe and a libcurl FTP log-on to the
//                same simulator (needs root: the session logs on at port 21).
//
//   link_bench [--runs N] [google benchmark flags]
//
// A figure and its baselines are measured side by side inside each
// repetition, in turn, and each repetition gives its own ratios: a change of
// load on the shared machine then falls on figure and baseline alike. The
// table shows the medians over the repetitions.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/DeviceLink.h"
#include "link/DeviceMessage.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/RegistryStore.h"
#include "platform/Sockets.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int kProbes = 10000;
constexpr int kConnectsPerRun = 100;  // each way, per repetition
constexpr uint8_t kProbe[2] = {kCmdQuery, kSubVersion};

std::string gSimAddress, gEchoAddress;
bool gFtp = false;

// A blocking TCP connection to address:port, with a receive limit so a
// vanished peer ends the run instead of hanging it. -1 on failure.
int ConnectBlocking(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One probe on a bare socket: send the two bytes, read the two back.
bool BareProbe(int fd) {
  if (send(fd, kProbe, sizeof kProbe, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kProbe)) return false;
  uint8_t reply[2];
  size_t got = 0;
  while (got < sizeof reply) {
    const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// 10,000 probes on a bare socket; seconds, or a negative number on failure.
double BareProbes(int fd) {
  const auto start = SteadyClock::now();
  for (int i = 0; i < kProbes; ++i)
    if (!BareProbe(fd)) return -1;
  return SecondsSince(start);
}

// 10,000 probes through the link, a fresh message for each as the session
// does it; seconds, or a negative number on failure.
double ExchangeProbes(DeviceLink& link) {
  const auto start = SteadyClock::now();
  for (int i = 0; i < kProbes; ++i) {
    DeviceMessage probe(kCmdQuery, kSubVersion, 0);
    if (!link.Exchange(&probe, 2)) return -1;
  }
  return SecondsSince(start);
}

// What one repetition measured: seconds per block of probes, or the median
// seconds of a connect.
struct RoundTrips {
  double bareEcho, bareSim, exchangeSim, exchangeEcho;
};
struct Connects {
  double session, bare;
};
std::vector<RoundTrips> gRoundTrips;
std::vector<Connects> gConnects;

void RoundTrip(benchmark::State& state) {
  DeviceLink simLink, echoLink;
  const int simFd = ConnectBlocking(gSimAddress, DeviceLink::kControlPort);
  const int echoFd = ConnectBlocking(gEchoAddress, DeviceLink::kControlPort);
  if (simFd < 0 || echoFd < 0 || !simLink.Connect(gSimAddress) || !echoLink.Connect(gEchoAddress)) {
    state.SkipWithError("cannot connect");
  } else {
    static int rotation = 0;
    for (auto _ : state) {
      double t[4];
      // The four blocks in turn, starting one further each repetition.
      const int first = rotation++ % 4;
      bool ok = true;
      for (int k = 0; k < 4 && ok; ++k) {
        const int which = (first + k) % 4;
        t[which] = which == 0   ? BareProbes(echoFd)
                   : which == 1 ? BareProbes(simFd)
                   : which == 2 ? ExchangeProbes(simLink)
                                : ExchangeProbes(echoLink);
        ok = t[which] >= 0;
      }
      if (!ok) {
        state.SkipWithError("a probe failed");
        break;
      }
      state.SetIterationTime(t[2]);
      state.counters["bare_echo_ms"] = t[0] * 1e3;
      state.counters["bare_sim_ms"] = t[1] * 1e3;
      state.counters["exchange_echo_ms"] = t[3] * 1e3;
      gRoundTrips.push_back({t[0], t[1], t[2], t[3]});
    }
  }
  if (simFd >= 0) close(simFd);
  if (echoFd >= 0) close(echoFd);
}

// Log-on only, as the tool's FTP layer does it: the URL of the root folder,
// no body, the credentials beside the URL.
CURL* BareFtpLogOn(const std::string& address) {
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  const std::string url = "ftp://" + address + ":21/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, kPlaceholderUserName);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, kPlaceholderPassword);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  if (curl_easy_perform(curl) != CURLE_OK) {
    curl_easy_cleanup(curl);
    return nullptr;
  }
  return curl;
}

// TCP connect, probe and FTP log-on without the tool; seconds, or a
// negative number on failure. Logging off is not part of either figure.
double BareConnect() {
  const auto start = SteadyClock::now();
  const int fd = ConnectBlocking(gSimAddress, DeviceLink::kControlPort);
  const bool probed = fd >= 0 && BareProbe(fd);
  CURL* curl = probed ? BareFtpLogOn(gSimAddress) : nullptr;
  const double seconds = SecondsSince(start);
  if (fd >= 0) close(fd);
  if (!curl) return -1;
  curl_easy_cleanup(curl);
  return seconds;
}

void Connect(benchmark::State& state) {
  TempDir dir;
  testing::RecordingPrompter prompter;
  RegistryStore registry(dir.File("machine.reg"));
  registry.Load();
  InternetSession internet;
  Session session(prompter, registry, internet);
  // Medians within the repetition too: one connect that met a busy
  // moment of the machine must not outweigh the other hundred.
  std::vector<double> sessionTimes, bareTimes;
  int n = 0;
  for (auto _ : state) {
    // Both ways each iteration, the order changing every time.
    double sessionSeconds = -1, bareSeconds = -1;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (n % 2 == 0)) {
        session.SetAddress(gSimAddress);
        session.SetUserName("");
        session.SetPassword("");
        const auto start = SteadyClock::now();
        const bool ok = session.ConnectToUnit();
        sessionSeconds = ok ? SecondsSince(start) : -1;
        session.Disconnect();
      } else {
        bareSeconds = BareConnect();
      }
    }
    if (sessionSeconds < 0 || bareSeconds < 0) {
      state.SkipWithError(sessionSeconds < 0
                              ? (prompter.boxes.empty() ? "ConnectToUnit failed" : prompter.boxes.back().text.c_str())
                              : "the bare connect failed");
      return;
    }
    state.SetIterationTime(sessionSeconds);
    sessionTimes.push_back(sessionSeconds);
    bareTimes.push_back(bareSeconds);
    ++n;
  }
  state.counters["bare_us"] = Median(bareTimes) * 1e6;
  gConnects.push_back({Median(sessionTimes), Median(bareTimes)});
}

// Not figures: the parts of a connect, to tell where its time goes.
void LinkPartOfConnect(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    DeviceLink link;
    DeviceMessage probe(kCmdQuery, kSubVersion, 0);
    const bool ok = link.Connect(gSimAddress) && link.Exchange(&probe, 2);
    state.SetIterationTime(SecondsSince(start));
    if (!ok) {
      state.SkipWithError("the link failed");
      break;
    }
  }
}

void FtpPartOfConnect(benchmark::State& state) {
  InternetSession internet;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    std::string error;
    auto ftp = internet.OpenFtpConnection(gSimAddress, kPlaceholderUserName, kPlaceholderPassword, kFtpDefaultPort,
                                          false, &error);
    state.SetIterationTime(SecondsSince(start));
    if (!ftp) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void BareFtpPartOfConnect(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    CURL* curl = BareFtpLogOn(gSimAddress);
    state.SetIterationTime(SecondsSince(start));
    if (!curl) {
      state.SkipWithError("the bare log-on failed");
      break;
    }
    curl_easy_cleanup(curl);
  }
}

void RegistryPartOfConnect(benchmark::State& state) {
  TempDir dir;
  RegistryStore registry(dir.File("machine.reg"));
  registry.Load();
  const std::string key = std::string(kAddressHistoryKey) + "\\" + gSimAddress;
  registry.CreateKey(key);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    const RegResult result = registry.CreateKey(key);
    state.SetIterationTime(SecondsSince(start));
    if (result != RegResult::Success) {
      state.SkipWithError("CreateKey failed");
      break;
    }
  }
}

// The session's steps written out, with its objects, to compare with it.
void SessionStepsOfConnect(benchmark::State& state) {
  TempDir dir;
  RegistryStore registry(dir.File("machine.reg"));
  registry.Load();
  InternetSession internet;
  const std::string key = std::string(kAddressHistoryKey) + "\\" + gSimAddress;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto link = std::make_unique<DeviceLink>();
    DeviceMessage probe(kCmdQuery, kSubVersion, 0);
    bool ok = link->Connect(gSimAddress) && link->Exchange(&probe, 2);
    std::string error;
    auto ftp = ok ? internet.OpenFtpConnection(gSimAddress, kPlaceholderUserName, kPlaceholderPassword, kFtpDefaultPort,
                                               false, &error)
                  : nullptr;
    ok = ok && ftp && registry.CreateKey(key) == RegResult::Success;
    state.SetIterationTime(SecondsSince(start));
    if (ftp) ftp->Close();
    link->Close();
    if (!ok) {
      state.SkipWithError("a step failed");
      break;
    }
  }
}

// Shows the summaries of each benchmark only.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the output also goes to logs.
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs)
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
        shown.push_back(run);
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
};

// A figure against its baseline over the repetitions: the median of each,
// and the median of the repetitions' own ratios.
template <class Sample>
TableRow Judge(const std::vector<Sample>& samples, double Sample::*figure, double Sample::*baseline,
               const std::string& text, const std::string& baselineText, double goal, const char* unit, double scale) {
  const std::string goalText = Format("<= %.2f x", goal);
  if (samples.empty()) return {text, "failed (see above)", baselineText, "-", goalText, false};
  std::vector<double> f, b, r;
  for (const Sample& s : samples) {
    f.push_back(s.*figure);
    b.push_back(s.*baseline);
    r.push_back(s.*figure / s.*baseline);
  }
  const double ratio = Median(r);
  return {text,
          Format("%.3f ", Median(f) * scale) + unit,
          baselineText + ": " + Format("%.3f ", Median(b) * scale) + unit,
          Format("%.3f", ratio),
          goalText,
          ratio <= goal};
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int runs = 9;
  std::vector<char*> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      args.push_back(argv[i]);
    }
  }
  // The parts of a connect, which are not figures, interleave with the rest.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // The client, the simulator and the echo peer all on one core (the
  // servers inherit it): a ping-pong between two cores is fast or slow by
  // where the scheduler happens to put the threads on a busy machine, which
  // would swamp the few microseconds the figures are about.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) last = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    if (last >= 0 && sched_setaffinity(0, sizeof one, &one) == 0) std::printf("pinned to CPU %d\n", last);
  }
  const double loadBefore = LoadAverage();
  TempDir root;
  gFtp = geteuid() == 0;
  std::vector<std::string> simArgs = {"--address", "{address}", "--root", root.Path()};
  // Without root there is no port 21, and so no connect figure.
  if (!gFtp) simArgs.insert(simArgs.end(), {"--ftp-port", "0"});
  ServerProcess sim(CORVANE_UNITSIM_PATH, simArgs, testing::UniqueLoopbackAddress);
  ServerProcess echo(CORVANE_ECHO_PEER_PATH, {"--address", "{address}"}, testing::UniqueLoopbackAddress);
  if (!sim.Started() || !echo.Started()) {
    std::fprintf(stderr, "link_bench: the simulator or the echo peer did not start\n");
    return 1;
  }
  gSimAddress = sim.Address();
  gEchoAddress = echo.Address();
  // libcurl is loaded and started at the first log-on; that once-only cost
  // is not what the connect figures compare.
  InternetSession internet;
  if (gFtp) {
    std::string error;
    if (!internet.OpenFtpConnection(gSimAddress, kPlaceholderUserName, kPlaceholderPassword, kFtpDefaultPort, false,
                                    &error)) {
      std::fprintf(stderr, "link_bench: cannot log on to the simulator: %s\n", error.c_str());
      return 1;
    }
  }

  benchmark::RegisterBenchmark("round_trip", RoundTrip)
      ->Iterations(1)
      ->Repetitions(runs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  if (gFtp) {
    benchmark::RegisterBenchmark("connect", Connect)
        ->Iterations(kConnectsPerRun)
        ->Repetitions(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (auto [name, fn] :
         {std::pair{"part_link", LinkPartOfConnect}, std::pair{"part_ftp_tool", FtpPartOfConnect},
          std::pair{"part_ftp_bare", BareFtpPartOfConnect}, std::pair{"part_registry", RegistryPartOfConnect},
          std::pair{"part_session_steps", SessionStepsOfConnect}}) {
      benchmark::RegisterBenchmark(name, fn)
          ->Iterations(kConnectsPerRun)
          ->Repetitions(runs)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double loadAfter = LoadAverage();

  std::vector<TableRow> rows;
  rows.push_back(Judge(gRoundTrips, &RoundTrips::exchangeSim, &RoundTrips::bareEcho,
                       "control-channel round trip: 10,000 probes, DeviceLink::Exchange vs simulator",
                       "bare ping-pong vs echo peer", 1.10, "ms", 1e3));
  rows.push_back(Judge(gRoundTrips, &RoundTrips::bareSim, &RoundTrips::bareEcho,
                       "simulator turnaround: 10,000 bare probes vs simulator", "bare ping-pong vs echo peer", 1.20,
                       "ms", 1e3));
  if (gFtp) {
    rows.push_back(Judge(gConnects, &Connects::session, &Connects::bare, "connect: Session::ConnectToUnit vs simulator",
                         "bare TCP connect + probe + libcurl log-on", 1.20, "ms", 1e3));
  } else {
    rows.push_back({"connect: Session::ConnectToUnit vs simulator", "skipped: needs root for port 21", "-", "-",
                    "<= 1.20 x", false});
  }
  // What the link alone adds to a round trip, without the simulator's share.
  if (!gRoundTrips.empty()) {
    const TableRow link = Judge(gRoundTrips, &RoundTrips::exchangeEcho, &RoundTrips::bareEcho, "", "", 1, "ms", 1e3);
    std::printf("\nNot a figure: DeviceLink::Exchange vs echo peer: %s, ratio %s to the bare ping-pong\n",
                link.value.c_str(), link.ratio.c_str());
  }
  std::printf("\n");
  bool met = true;
  for (const TableRow& r : rows) {
    met = met && r.met;
    std::printf("%s: %s (%s) ratio %s, goal %s: %s\n", r.figure.c_str(), r.value.c_str(), r.baseline.c_str(),
                r.ratio.c_str(), r.goal.c_str(), r.met ? "met" : "NOT met");
  }
  std::printf("load average: %.2f before, %.2f after; %d runs each\n", loadBefore, loadAfter, runs);
  WriteRows(rows);
  return met ? 0 : 1;
}
