// corvane_exporter probing a fleet the way Prometheus does: every unit once
// per 15 s, the probes spread evenly over the interval. Two figures: the
// exporter's CPU time as a share of one core, and how much longer a probe
// through the exporter takes than the same queries sent straight to the
// unit (connect, log on, status, settings) from this process.
//
//   exporter_bench [--units N] [--cycles C]   (default 256 units, 2 cycles)
// CORVANE_BENCH_EXPORTER_UNITS sets the number of units too, for run.sh.

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/FtpConnection.h"
#include "tests/exporter/HttpClient.h"
#include "unit/UnitClient.h"

namespace corvane::bench {
namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "exporter_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string UnitAddress(int i) { return "127.91." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// The exporter's user and system time so far, in seconds.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) Die("cannot read the exporter's CPU time");
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same queries the exporter sends, straight to the unit.
double DirectProbe(InternetSession& internet, const std::string& address) {
  const SteadyClock::time_point start = SteadyClock::now();
  UnitClient client(internet);
  CancelToken cancel;
  if (!client.Connect(MakeLogOn(address, "", ""), &cancel).ok()) Die("no direct connection to " + address);
  if (!client.QueryStatus(&cancel).ok() || !client.ReadSettings(&cancel).ok()) Die("no direct answer from " + address);
  client.Disconnect();
  return SecondsSince(start);
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  int units = 256, cycles = 2;
  if (const char* env = std::getenv("CORVANE_BENCH_EXPORTER_UNITS")) units = std::atoi(env);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--units" && i + 1 < argc) {
      units = std::atoi(argv[++i]);
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      ++i;  // one long run measures this; the switch is taken for run.sh's sake
    } else {
      std::fprintf(stderr, "usage: %s [--units N] [--cycles C]\n", argv[0]);
      return 2;
    }
  }
  if (units < 1 || units > 2000 || cycles < 1) Die("units must be 1 to 2000, cycles at least 1");
  constexpr double kInterval = 15;

  TempDir dir("corvane-exporter-bench");
  std::vector<std::unique_ptr<TempDir>> roots;
  std::vector<std::unique_ptr<ServerProcess>> sims;
  std::printf("starting %d simulators...\n", units);
  std::fflush(stdout);
  for (int i = 0; i < units; ++i) {
    roots.push_back(std::make_unique<TempDir>());
    sims.push_back(std::make_unique<ServerProcess>(
        CORVANE_UNITSIM_PATH, std::vector<std::string>{"--address", "{address}", "--root", roots.back()->Path()},
        UnitAddress(i)));
    if (!sims.back()->Started()) Die("no simulator on " + UnitAddress(i) + " (root? address taken?)");
  }
  const std::string config = dir.File("corvane_exporter.yml");
  std::ofstream(config) << "allow: [127.91.0.0/16]\nlimits: {concurrent_probes: 64}\n";
  chmod(config.c_str(), 0600);
  ServerProcess exporter(CORVANE_EXPORTER_PATH, {"--config.file", config, "--web.listen-address", "{address}"},
                         std::string("127.92.0.1:9891"));
  if (!exporter.Started()) Die("the exporter did not start");

  // The unit's own reply time: the median of three direct probes per unit.
  corvane::InternetSession internet;
  std::vector<double> direct(static_cast<size_t>(units));
  for (int i = 0; i < units; ++i) {
    std::vector<double> times;
    for (int k = 0; k < 3; ++k) times.push_back(DirectProbe(internet, UnitAddress(i)));
    direct[static_cast<size_t>(i)] = Median(times);
  }

  // Prometheus's pace: each unit once per interval, evenly spread. A few
  // workers send the probes at their due times.
  struct Job {
    int unit;
    double due;
  };
  std::vector<Job> jobs;
  for (int c = 0; c < cycles; ++c)
    for (int i = 0; i < units; ++i) jobs.push_back({i, c * kInterval + i * kInterval / units});
  std::vector<double> excess(jobs.size(), 0);
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  const double cpuBefore = CpuSeconds(exporter.Pid());
  const SteadyClock::time_point start = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
        const Job& job = jobs[j];
        std::this_thread::sleep_until(start + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(job.due)));  // the scrape schedule
        const SteadyClock::time_point sent = SteadyClock::now();
        const corvane::testing::HttpResult result =
            corvane::testing::HttpGet("127.92.0.1", 9891, "/probe?target=" + UnitAddress(job.unit),
                                      "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
        const double took = SecondsSince(sent);
        if (result.status != 200 || result.body.find("\ncorvane_up 1\n") == std::string::npos) ++failed;
        excess[j] = took - direct[static_cast<size_t>(job.unit)];
      }
    });
  }
  for (std::thread& t : workers) t.join();
  // The CPU share over whole intervals, as Prometheus would cause it.
  const double wall = std::max(SecondsSince(start), cycles * kInterval);
  const double cpu = CpuSeconds(exporter.Pid()) - cpuBefore;
  const double share = 100 * cpu / wall;
  std::sort(excess.begin(), excess.end());
  const double worst = excess.back();
  const double p99 = excess[excess.size() * 99 / 100];
  std::printf(
      "%d units, %d cycles of %.0f s: exporter CPU %.3f s in %.1f s = %.2f %% of a core; "
      "probe time over the unit's own: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms; "
      "%d probes failed; direct probe median %.1f ms; load %.2f\n",
      units, cycles, kInterval, cpu, wall, share, 1000 * Median(excess), 1000 * p99, 1000 * worst, failed.load(),
      1000 * Median(direct), LoadAverage());

  const std::string fleet = std::to_string(units) + " units every 15 s";
  std::vector<TableRow> rows;
  rows.push_back({"exporter CPU, " + fleet, Format("%.2f %% of a core", share), "-", "-", "< 5 % of a core",
                  share < 5 && failed == 0});
  rows.push_back({"exporter probe over the unit's own reply time (worst), " + fleet, Format("%.1f ms", 1000 * worst),
                  "direct probe " + Format("%.1f ms", 1000 * Median(direct)), "-", "< 100 ms",
                  worst < 0.1 && failed == 0});
  WriteRows(rows);
  return 0;
}
