#pragma once
// Helpers of the fault tests: a scratch folder, what /proc says about a
// process, and the child process that belongs to a simulator.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Folders.h"
#include "tests/support/TempDir.h"

// Sanitizers make every allocation and every system call several times
// slower; the endurance runs scale their counts down under them so that a
// sanitizer build still finishes within a few minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_FAULTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_FAULTS_SANITIZED 1
#endif
#endif
#ifndef CORVANE_FAULTS_SANITIZED
#define CORVANE_FAULTS_SANITIZED 0
#endif

namespace corvane::faults {

inline constexpr bool kSanitized = CORVANE_FAULTS_SANITIZED != 0;

// A folder of its own, removed with everything in it.
using ScratchDir = testing::TempDir;

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using testing::FilesIn;

// One number of /proc/<pid>/status, e.g. "VmRSS" (kB) or "Threads"; -1 when absent.
inline long ProcStatusField(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Open descriptors of a process; -1 when it cannot be seen.
inline long OpenFdCount(int pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  long count = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (pid == getpid() ? 1 : 0);  // our own listing holds one
}

// The simulator that this process started on `address`: SimProcess keeps
// its pid to itself, so look for our child whose command line names it.
inline int SimulatorPid(const std::string& address) {
  for (const std::string& entry : FilesIn("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(entry.c_str());
    if (ProcStatusField(pid, "PPid") != getpid()) continue;
    std::string cmdline = ReadFileBytes("/proc/" + entry + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < cmdline.size()) {
      size_t end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--address" && args[i + 1] == address) return pid;
    }
  }
  return -1;
}

// Polls a condition until it holds or the limit passes, like QTRY_VERIFY;
// true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

using SteadyClock = std::chrono::steady_clock;

inline double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace corvane::faults
