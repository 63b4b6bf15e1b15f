// corvanectl on fleets of simulators: discovery over a /24 where eight units
// answer, over a /22 where nothing answers (eight listeners with a full
// accept queue, the rest refusing), an upgrade of eight units at 4 MB/s each
// against one unit alone, and the status of 64 units against one.
//
//   cli_bench [--runs N]
//
// Root only (the simulators' FTP servers listen on port 21). Every address
// is on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

#ifndef CORVANE_CTL_PATH
#error "CORVANE_CTL_PATH must name corvanectl"
#endif
#ifndef CORVANE_UNITSIM_PATH
#error "CORVANE_UNITSIM_PATH must name the simulator"
#endif

namespace corvane::bench {
namespace {

constexpr uint64_t kFirmwareBytes = 16ull * 1024 * 1024;
constexpr const char* kRate = "4000000";

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "cli_bench: %s\n", why.c_str());
  std::exit(1);
}

// 127.B.C.0: a block of four /24s of our own, by our pid, away from the
// tests' addresses.
std::string Block(int third, int last) {
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned b = 200 + pid % 50;
  const unsigned c = (pid / 50 % 60) * 4 + static_cast<unsigned>(third);
  return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(last);
}

// Runs corvanectl and gives the seconds it took; its exit status in *status.
double RunCtl(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> text{CORVANE_CTL_PATH};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = SteadyClock::now();
  const pid_t child = fork();
  if (child < 0) Die("fork failed");
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  const double seconds = SecondsSince(start);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return seconds;
}

double Timed(const std::vector<std::string>& args) {
  int status = 0;
  const double seconds = RunCtl(args, &status);
  if (status != 0) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    Die("corvanectl " + line + "ended with " + std::to_string(status));
  }
  return seconds;
}

struct Fleet {
  std::vector<std::unique_ptr<TempDir>> roots;
  std::vector<std::unique_ptr<ServerProcess>> units;
  std::vector<std::string> addresses;
};

// Units on the given addresses; extra options go to each.
void Start(Fleet& fleet, const std::vector<std::string>& addresses, const std::vector<std::string>& extra) {
  for (const std::string& address : addresses) {
    fleet.roots.push_back(std::make_unique<TempDir>());
    std::vector<std::string> args{"--address", "{address}", "--root", fleet.roots.back()->Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    // On this address only: the address is the point.
    fleet.units.push_back(std::make_unique<ServerProcess>(CORVANE_UNITSIM_PATH, args, address));
    if (!fleet.units.back()->Started()) Die("no simulator on " + address + " (root? address taken?)");
    fleet.addresses.push_back(address);
  }
}

// A listener that never accepts, its queue full.
class FullQueue {
 public:
  explicit FullQueue(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6164);
    at.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd_, 0) != 0)
      Die("no listener on " + address);
    for (int i = 0; i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(c);
    }
  }
  ~FullQueue() {
    for (int c : fillers_) close(c);
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::vector<int> fillers_;
};

TableRow Row(const std::string& figure, double value, double baseline, const std::string& baselineText,
             const std::string& goal, bool met) {
  return {figure,
          Format("%.3f s", value),
          baselineText + " " + Format("%.3f s", baseline),
          Format("%.2f", value / baseline),
          goal,
          met};
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  const int runs = RunsArgument(argc, argv, 3);
  if (geteuid() != 0) {
    std::printf("not root: skipped (the simulators' FTP servers need port 21)\n");
    return 0;
  }
  std::vector<TableRow> rows;

  // Discovery over a /24: eight units answer, the rest refuse.
  {
    Fleet fleet;
    std::vector<std::string> addresses;
    for (int i = 1; i <= 8; ++i) addresses.push_back(Block(0, i * 30));
    Start(fleet, addresses, {"--ftp-port", "0"});
    std::vector<double> scan, one;
    for (int r = 0; r < runs; ++r) {
      scan.push_back(Timed({"discover", Block(0, 0) + "/24"}));
      one.push_back(Timed({"discover", addresses[0] + "/32"}));
    }
    std::printf("discover /24, 8 answering: %.3f s; one address: %.3f s (medians of %d)\n", Median(scan), Median(one),
                runs);
    rows.push_back(Row("discover /24, 8 units answer, the rest refuse", Median(scan), Median(one),
                       "one answering address", "<= 1.5 s", Median(scan) <= 1.5));
  }

  // Discovery over a /22: nothing answers; eight listeners never accept.
  {
    std::vector<std::unique_ptr<FullQueue>> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<FullQueue>(Block(i % 4, 10 + i)));
    std::vector<double> scan;
    for (int r = 0; r < runs; ++r) scan.push_back(Timed({"discover", Block(0, 0) + "/22"}));
    std::printf("discover /22, none answering, 8 full queues: %.3f s (median of %d)\n", Median(scan), runs);
    rows.push_back(Row("discover /22, no answer, 8 full accept queues", Median(scan), 1.0, "the per-address limit",
                       "<= 5 s", Median(scan) <= 5.0));
  }

  // Upgrade: eight units at 4 MB/s each against one alone, 16 MiB each.
  {
    TempDir files;
    const std::string firmware = files.File("ostragon.exe");
    {
      std::string bytes(kFirmwareBytes, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
      bytes.replace(904, 12, "ostragon.exe");
      std::ofstream(firmware, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Fleet fleet;
    std::vector<std::string> addresses;
    for (int i = 1; i <= 8; ++i) addresses.push_back(Block(1, i));
    Start(fleet, addresses, {"--ftp-rate", kRate});
    std::vector<double> eight, one;
    for (int r = 0; r < runs; ++r) {
      std::vector<std::string> args{"-j", "8", "upgrade"};
      args.insert(args.end(), addresses.begin(), addresses.end());
      args.push_back(firmware);
      eight.push_back(Timed(args));
      one.push_back(Timed({"upgrade", addresses[0], firmware}));
    }
    const double ratio = Median(eight) / Median(one);
    std::printf("upgrade 16 MiB at 4 MB/s: 8 units -j 8 %.3f s, one unit %.3f s, ratio %.2f (medians of %d)\n",
                Median(eight), Median(one), ratio, runs);
    rows.push_back(Row("upgrade -j 8 of 8 units, 16 MiB each at 4 MB/s", Median(eight), Median(one), "one unit alone",
                       "<= 1.25x one unit", ratio <= 1.25));
  }

  // Status of 64 units, eight at a time, against one.
  {
    Fleet fleet;
    std::vector<std::string> addresses;
    for (int i = 1; i <= 64; ++i) addresses.push_back(Block(2, i));
    Start(fleet, addresses, {});
    std::vector<double> all, one;
    for (int r = 0; r < runs; ++r) {
      std::vector<std::string> args{"-j", "8", "status"};
      args.insert(args.end(), addresses.begin(), addresses.end());
      all.push_back(Timed(args));
      one.push_back(Timed({"status", addresses[0]}));
    }
    const double ratio = Median(all) / Median(one);
    std::printf("status: 64 units -j 8 %.3f s, one unit %.3f s, ratio %.2f (medians of %d)\n", Median(all), Median(one),
                ratio, runs);
    rows.push_back(
        Row("status of 64 units with -j 8", Median(all), Median(one), "one unit", "<= 10x one unit", ratio <= 10.0));
  }

  std::printf("load average: %.2f\n", LoadAverage());
  WriteRows(rows);
  return 0;
}
