// Start-up: CorvaneTools from process start to its main window shown and the
// event loop idle, against a minimal Qt program that shows one empty dialog
// the same way, runs alternating. Both run on the offscreen platform with a
// fresh config folder each time and end themselves when idle
// (CORVANE_EXIT_WHEN_IDLE=1); the time runs from fork to exit, and the peak
// memory is the child's own, from wait4.
//
//   startup_bench [--runs N]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

using namespace corvane::bench;

namespace {

constexpr int kLimitSeconds = 30;

struct Sample {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;  // user + system: what the load of others barely moves
  long peakKiB = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// configDir: the XDG config folder for this run.
Sample RunOnce(const char* program, const std::string& configDir, const std::string& logPath, bool withText) {
  Sample sample;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("CORVANE_EXIT_WHEN_IDLE=", 0) == 0 || entry.rfind("CORVANE_MINIMAL_TEXT=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("XDG_CONFIG_HOME=" + configDir);
  env.push_back("CORVANE_EXIT_WHEN_IDLE=1");
  if (withText) env.push_back("CORVANE_MINIMAL_TEXT=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  const auto start = SteadyClock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    if (log >= 0) ::close(log);
    return sample;
  }
  if (pid == 0) {
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  if (log >= 0) ::close(log);
  // A program that never goes idle is stopped at the limit.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, kLimitSeconds * 1000);
    } while (n < 0 && errno == EINTR);
    ::close(pidfd);
    if (n == 0) kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  sample.seconds = SecondsSince(start);
  sample.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  sample.peakKiB = usage.ru_maxrss;
  sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sample;
}

void ShowLog(const std::string& path) {
  std::ifstream in(path);
  std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = RunsArgument(argc, argv, 11);
  TempDir logs;
  const double loadBefore = LoadAverage();
  // The third is not a baseline: the minimal dialog with one line of text,
  // to tell how much of the difference is only the setting up of fonts. The
  // fourth is the tool's very first start, in an empty config folder: it
  // writes its profile once (with fsync), which later starts do not.
  constexpr int kPrograms = 4;
  const char* programs[kPrograms] = {CORVANE_TOOL_PATH, CORVANE_MINIMAL_DIALOG_PATH, CORVANE_MINIMAL_DIALOG_PATH,
                                     CORVANE_TOOL_PATH};
  const char* names[kPrograms] = {"CorvaneTools", "minimal dialog", "minimal + text", "first start"};
  // Each program keeps its config folder from run to run, as a user's does.
  TempDir configs[kPrograms];
  std::vector<double> seconds[kPrograms], cpu[kPrograms], peak[kPrograms];
  // One of each first, not counted: it fills the page cache and the font
  // cache, and makes the tool's first start.
  for (int round = -1; round < runs; ++round) {
    for (int turn = 0; turn < kPrograms; ++turn) {
      // Rotate who goes first, so none always runs right after another.
      const int which = (turn + round + kPrograms) % kPrograms;
      const std::string log = logs.File(std::to_string(which) + ".log");
      TempDir fresh;
      const std::string& config = which == 3 ? fresh.Path() : configs[which].Path();
      const Sample s = RunOnce(programs[which], config, log, which == 2);
      if (!s.ok) {
        std::fprintf(stderr, "startup_bench: %s did not start and end cleanly; its output:\n", names[which]);
        ShowLog(log);
        WriteRows({{"start-up: process start to main window shown and idle", "failed", "-", "-", "<= 1.30 x", false}});
        return 1;
      }
      if (round < 0) continue;
      seconds[which].push_back(s.seconds);
      cpu[which].push_back(s.cpuSeconds);
      peak[which].push_back(static_cast<double>(s.peakKiB));
    }
  }
  const double loadAfter = LoadAverage();

  for (int w = 0; w < kPrograms; ++w) {
    std::printf("%-15s runs (ms):", names[w]);
    for (double t : seconds[w]) std::printf(" %.1f", t * 1e3);
    std::printf("\n%-15s CPU (ms): ", names[w]);
    for (double t : cpu[w]) std::printf(" %.1f", t * 1e3);
    std::printf("\n%-15s peak (KiB):", names[w]);
    for (double k : peak[w]) std::printf(" %.0f", k);
    std::printf("\n");
  }
  const double t0 = Median(seconds[0]), t1 = Median(seconds[1]);
  const double c0 = Median(cpu[0]), c1 = Median(cpu[1]), c2 = Median(cpu[2]);
  const double m0 = Median(peak[0]), m1 = Median(peak[1]);
  std::printf("median CPU time: CorvaneTools %.1f ms, minimal dialog %.1f ms (ratio %.2f), minimal + text %.1f ms\n",
              c0 * 1e3, c1 * 1e3, c0 / c1, c2 * 1e3);
  std::printf("median wall time: minimal + text %.1f ms (peak %.1f MiB); first start %.1f ms (CPU %.1f ms)\n",
              Median(seconds[2]) * 1e3, Median(peak[2]) / 1024, Median(seconds[3]) * 1e3, Median(cpu[3]) * 1e3);
  std::vector<TableRow> rows = {
      {"start-up: process start to main window shown and idle",
       Format("%.1f ms", t0 * 1e3) + Format(" (CPU %.1f ms)", c0 * 1e3),
       Format("minimal Qt dialog: %.1f ms", t1 * 1e3) + Format(" (CPU %.1f ms)", c1 * 1e3), Format("%.3f", t0 / t1),
       "<= 1.30 x", t0 / t1 <= 1.30},
      {"start-up: peak memory", Format("%.1f MiB", m0 / 1024), Format("minimal Qt dialog: %.1f MiB", m1 / 1024),
       Format("%.3f", m0 / m1), "<= 1.30 x", m0 / m1 <= 1.30},
  };
  for (const TableRow& r : rows)
    std::printf("%s: %s (%s) ratio %s, goal %s: %s\n", r.figure.c_str(), r.value.c_str(), r.baseline.c_str(),
                r.ratio.c_str(), r.goal.c_str(), r.met ? "met" : "NOT met");
  std::printf("load average: %.2f before, %.2f after; %d runs each\n", loadBefore, loadAfter, runs);
  WriteRows(rows);
  return rows[0].met && rows[1].met ? 0 : 1;
}
