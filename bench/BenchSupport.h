#pragma once
// What the benchmark programs share: medians, the load the machine was
// under, the rows they hand to run.sh for the one table, the runs switch,
// and from the test kit temporary folders and servers started as child
// processes on a loopback address of their own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace corvane::bench {

using SteadyClock = std::chrono::steady_clock;

inline double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The one-minute load average, to print beside the figures: on a shared
// machine it tells how far to trust them.
inline double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// One line of the table run.sh prints. The program that measured a figure
// also judges it, as only it knows which way the goal points. Tab-separated:
// figure, value, baseline, ratio, goal, verdict.
struct TableRow {
  std::string figure;
  std::string value;
  std::string baseline;
  std::string ratio;
  std::string goal;
  bool met = false;
};

// Appends rows to the file named by CORVANE_BENCH_RESULTS, if any.
inline void WriteRows(const std::vector<TableRow>& rows) {
  const char* path = std::getenv("CORVANE_BENCH_RESULTS");
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::app);
  for (const TableRow& r : rows)
    out << r.figure << '\t' << r.value << '\t' << r.baseline << '\t' << r.ratio << '\t' << r.goal << '\t'
        << (r.met ? "met" : "NOT met") << '\n';
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A temporary folder, removed with everything in it when it goes: the tests' own.
using TempDir = testing::TempDir;

// Servers on a loopback address of their own: the tests' own.
using ServerProcess = testing::ServerProcess;

// The number of runs from "--runs N", for a program with no other switch;
// anything else prints the usage and ends the program with 2.
inline int RunsArgument(int argc, char** argv, int runs) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      std::exit(2);
    }
  }
  if (runs < 1) {
    std::fprintf(stderr, "%s: runs must be at least 1\n", argv[0]);
    std::exit(2);
  }
  return runs;
}

}  // namespace corvane::bench
