#pragma once
// What the benchmark programs share: medians, the load the machine was
// under, the rows they hand to run.sh for the one table, temporary folders,
// and servers started as child processes on a loopback address of their own.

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

// A server program run as a child that binds a loopback address, prints
// "READY <address>" on standard output when it listens, exits 3 when the
// address is taken, and ends on SIGTERM: the unit simulator and the echo
// peer both do. Stopped by its pid.
class ServerProcess {
 public:
  // program and args; "{address}" in args stands for the address tried.
  // nextAddress gives a fresh loopback address for each try.
  template <class NextAddress>
  ServerProcess(const std::string& program, const std::vector<std::string>& args, NextAddress nextAddress) {
    for (int attempt = 0; attempt < 6 && pid_ <= 0; ++attempt) {
      const std::string address = nextAddress();
      std::vector<std::string> argvText = {program};
      for (const std::string& a : args) argvText.push_back(a == "{address}" ? address : a);
      if (Start(argvText, address)) address_ = address;
    }
  }
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& Address() const { return address_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // The servers end promptly on SIGTERM; a bounded wait, then SIGKILL.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (SteadyClock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      poll(nullptr, 0, 10);
    }
    pid_ = -1;
  }

 private:
  bool Start(std::vector<std::string>& argvText, const std::string& address) {
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
      ::close(out[0]);
      ::close(out[1]);
      return false;
    }
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);
    std::string text;
    bool ready = false;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (!ready) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) break;
      pollfd p{out[0], POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      ready = text.find("READY " + address + "\n") != std::string::npos;
    }
    ::close(out[0]);
    if (ready) {
      pid_ = child;
      return true;
    }
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    return false;
  }

  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace corvane::bench
