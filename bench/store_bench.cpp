// The registry file at start-up and in the connection dialog, each against
// a baseline measured in the same run:
//
//   history     the connection dialog's start (Session::StartDialog) with
//               40,000 addresses in the history, against copying the same
//               names out of the store in one plain pass (Subkeys);
//   big file    peak memory of a start whose registry file is 400 MB (it is
//               refused unread past its first 4 MiB), against a start with
//               an empty one;
//   at limit    peak memory of loading the worst shape of file just under
//               the limit (one short key per line), against the same empty
//               start. Informative: the goal is an absolute bound.
//
//   store_bench [--runs N]
//
// Each load runs in a child of its own, so that its peak memory (from
// wait4) is its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "session/Session.h"
#include "platform/FtpConnection.h"
#include "platform/RegistryStore.h"
#include "tests/support/RecordingPrompter.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int kAddresses = 40000;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "store_bench: %s\n", what);
  std::exit(1);
}

std::string AddressHistoryFile(int count) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  for (int i = 0; i < count; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\" + std::string(kAddressHistoryKey) + "\\10." + std::to_string(i / 65536 % 256) +
            "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "]\n\n";
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Die("cannot write a test file");
}

// Runs body in a child; its peak resident memory in KiB, or -1.
long ChildPeakKiB(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void LoadIn(const std::string& path) {
  RegistryStore store(path);
  store.Load();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = RunsArgument(argc, argv, 5);
  TempDir dir;
  if (!dir.Made()) Die("no temporary folder");

  // ---- the history listing
  const std::string hive = dir.File("HKEY_LOCAL_MACHINE.reg");
  WriteFile(hive, AddressHistoryFile(kAddresses));
  RegistryStore registry(hive);
  registry.Load();
  if (!registry.KeptAsidePath().empty()) Die("the history file was refused");
  testing::RecordingPrompter prompter;
  InternetSession internet;
  Session session(prompter, registry, internet);

  std::vector<double> dialogTimes, plainTimes, ratios;
  for (int r = 0; r < runs; ++r) {
    auto start = SteadyClock::now();
    const AddressBoxContents box = session.StartDialog();
    dialogTimes.push_back(SecondsSince(start));
    start = SteadyClock::now();
    const std::vector<std::string> names = registry.Subkeys(kAddressHistoryKey);
    plainTimes.push_back(SecondsSince(start));
    if (box.entries.size() != static_cast<size_t>(kAddresses) || names.size() != box.entries.size()) {
      Die("the listing is not the whole history");
    }
    ratios.push_back(dialogTimes.back() / plainTimes.back());
  }
  std::printf("History of %d addresses, %d runs: dialog start %.2f ms, plain pass %.2f ms (medians)\n", kAddresses,
              runs, Median(dialogTimes) * 1e3, Median(plainTimes) * 1e3);

  // ---- memory at start-up
  const std::string empty = dir.File("empty.reg");
  const std::string huge = dir.File("huge.reg");
  const std::string atLimit = dir.File("limit.reg");
  WriteFile(empty, "");
  {
    // Sparse: the size without the disk space.
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    WriteFile(huge, text);
    if (truncate(huge.c_str(), 400l << 20) != 0) Die("cannot grow the big file");
    for (int i = 0; text.size() < (4u << 20) - 32; ++i) text += "[H\\" + std::to_string(i) + "]\n";
    WriteFile(atLimit, text);
  }
  std::vector<long> emptyPeaks, hugePeaks, limitPeaks;
  for (int r = 0; r < runs; ++r) {
    emptyPeaks.push_back(ChildPeakKiB([&] { LoadIn(empty); }));
    hugePeaks.push_back(ChildPeakKiB([&] {
      RegistryStore store(huge);
      store.Load();
      if (store.KeptAsidePath().empty()) _exit(3);
      std::rename(store.KeptAsidePath().c_str(), huge.c_str());  // the same file for the next run
    }));
    limitPeaks.push_back(ChildPeakKiB([&] {
      RegistryStore store(atLimit);
      store.Load();
      if (!store.KeptAsidePath().empty()) _exit(3);
    }));
  }
  auto medianKiB = [](const std::vector<long>& peaks) {
    std::vector<double> values;
    for (long p : peaks) {
      if (p < 0) Die("a load failed");
      values.push_back(static_cast<double>(p));
    }
    return Median(values);
  };
  const double emptyKiB = medianKiB(emptyPeaks), hugeKiB = medianKiB(hugePeaks), limitKiB = medianKiB(limitPeaks);
  std::printf("Peak memory of a load: empty %.0f KiB, 400 MB file %.0f KiB, worst file at the limit %.0f KiB\n",
              emptyKiB, hugeKiB, limitKiB);

  std::vector<TableRow> rows;
  const double ratio = Median(ratios);
  rows.push_back({"Connection dialog start, 40,000 addresses", Format("%.2f ms", Median(dialogTimes) * 1e3),
                  Format("%.2f ms (plain pass)", Median(plainTimes) * 1e3), Format("%.1f", ratio), "ratio <= 5",
                  ratio <= 5});
  const double hugeRatio = hugeKiB / emptyKiB;
  rows.push_back({"Start with a 400 MB registry file: peak memory", Format("%.1f MiB", hugeKiB / 1024),
                  Format("%.1f MiB (empty file)", emptyKiB / 1024), Format("%.2f", hugeRatio),
                  "<= 16 MiB more than empty", hugeKiB - emptyKiB <= 16 * 1024});
  rows.push_back({"Load of the worst 4 MiB registry file: peak memory", Format("%.1f MiB", limitKiB / 1024),
                  Format("%.1f MiB (empty file)", emptyKiB / 1024), Format("%.1f", limitKiB / emptyKiB), "<= 150 MiB",
                  limitKiB <= 150 * 1024});
  for (const TableRow& row : rows) {
    std::printf("  %-52s %s against %s: %s\n", row.figure.c_str(), row.value.c_str(), row.baseline.c_str(),
                row.met ? "met" : "NOT met");
  }
  WriteRows(rows);
  for (const TableRow& row : rows) {
    if (!row.met) return 1;
  }
  return 0;
}
