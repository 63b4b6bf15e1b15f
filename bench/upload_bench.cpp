// Upload throughput of the tool's FTP layer against curl's command-line
// upload of the same file to the same server in the same run, on two
// servers: the unit simulator and Debian's pyftpdlib, with a raw TCP copy of
// the file over loopback as the ceiling. Also shows that the tool's peak
// memory does not grow with the size of the file it uploads.
//
//   upload_bench [--size-mib N] [--runs N] [--no-pyftpdlib]
//
// Every server listens on a loopback address of its own; nothing leaves the
// machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/FtpConnection.h"
#include "tests/support/PyFtpd.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kServerPort = 2121;
constexpr double kGoal = 0.90;

struct Options {
  size_t sizeMiB = 64;
  int runs = 5;
  bool pyftpdlib = true;
};

struct Server {
  std::string name;
  std::string address;
  uint16_t port = 0;
  std::string user, password;
  std::string directory;  // where the tool changes to before uploading
  std::string root;       // local folder the server stores into
};

// Thrown on any failure, so the servers' destructors still stop them.
struct BenchFailure {
  std::string text;
};

[[noreturn]] void Die(const std::string& text) { throw BenchFailure{text}; }

// Pseudo-random bytes, written a megabyte at a time so the bench itself
// never holds the file.
void WriteTestFile(const std::string& path, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Die("cannot write " + path);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t done = 0; done < bytes;) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
    if (std::fwrite(block.data(), 1, n, f) != n) Die("cannot write " + path);
    done += n;
  }
  if (std::fclose(f) != 0) Die("cannot write " + path);
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One whole session with the tool's FTP layer: log on, change directory,
// upload, log off. Seconds, or a negative number on failure.
double ToolUpload(const Server& s, const std::string& file, const std::string& remote) {
  corvane::InternetSession internet;
  const auto start = Clock::now();
  std::string error;
  auto ftp = internet.OpenFtpConnection(s.address, s.user, s.password, s.port, false, &error);
  if (!ftp) {
    std::fprintf(stderr, "tool: log-on to %s failed: %s\n", s.name.c_str(), error.c_str());
    return -1;
  }
  ftp->SetCurrentDirectory(s.directory);
  if (!ftp->PutFile(file, remote, true)) {
    std::fprintf(stderr, "tool: upload to %s failed: %s\n", s.name.c_str(), ftp->LastError().c_str());
    return -1;
  }
  ftp->Close();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string CurlUrl(const Server& s) {
  return "ftp://" + s.user + ":" + s.password + "@" + s.address + ":" + std::to_string(s.port) + "/";
}

// curl -s -T FILE URL, timed from spawn to exit.
double CurlUpload(const Server& s, const std::string& file) {
  const std::string url = CurlUrl(s);
  std::vector<std::string> args = {"curl", "-s", "-T", file, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) Die("cannot start curl");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl: upload to %s failed (status %d)\n", s.name.c_str(), status);
    return -1;
  }
  return seconds;
}

double Median(std::vector<double> v) { return corvane::bench::Median(std::move(v)); }

// The ceiling: the file copied over one loopback TCP connection into a file
// on the other side, with nothing of FTP around it. Seconds from connect to
// the last byte written, or a negative number on failure.
double RawCopy(const std::string& address, const std::string& file, const std::string& target) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  socklen_t len = sizeof sa;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  bool stored = false;
  std::thread receiver([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    FILE* out = std::fopen(target.c_str(), "wb");
    std::vector<char> buffer(64 * 1024);
    bool ok = out != nullptr;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = ok && n == 0;
        break;
      }
      ok = ok && std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    }
    if (out) ok = std::fclose(out) == 0 && ok;
    ::close(fd);
    stored = ok;
  });
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  FILE* in = sent ? std::fopen(file.c_str(), "rb") : nullptr;
  sent = sent && in != nullptr;
  std::vector<char> buffer(64 * 1024);
  while (sent) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) break;
    for (size_t done = 0; done < n && sent;) {
      const ssize_t w = ::send(fd, buffer.data() + done, n - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      sent = w > 0;
      if (sent) done += static_cast<size_t>(w);
    }
  }
  if (in) std::fclose(in);
  if (fd >= 0) ::close(fd);
  // An unconnected receiver would wait in accept for ever: wake it.
  if (!sent) ::shutdown(listener, SHUT_RDWR);
  receiver.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(listener);
  return sent && stored ? seconds : -1;
}

struct Row {
  std::string server;
  double toolMBs = 0, curlMBs = 0;
  double toolBestMBs = 0, curlBestMBs = 0;
};

Row Measure(const Server& s, const std::string& file, size_t bytes, int runs) {
  std::vector<double> tool, curl;
  const std::string remote = "bench.bin";
  // curl names the remote file after the local one when the URL ends in '/'.
  const std::string curlRemote = file.substr(file.rfind('/') + 1);
  auto check = [&](double seconds, const char* who) {
    if (seconds < 0) Die(std::string(who) + " failed against " + s.name);
    const std::string stored = s.root + "/" + (std::string(who) == "curl" ? curlRemote : remote);
    if (FileSize(stored) != static_cast<off_t>(bytes))
      Die(std::string(who) + " stored " + std::to_string(FileSize(stored)) + " bytes on " + s.name);
    ::unlink(stored.c_str());
  };
  // One of each to warm the page cache and the servers, not counted.
  check(ToolUpload(s, file, remote), "tool");
  check(CurlUpload(s, file), "curl");
  for (int r = 0; r < runs; ++r) {
    // Alternate who goes first, so neither always meets a warmer server.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (r % 2 == 0)) {
        const double t = ToolUpload(s, file, remote);
        check(t, "tool");
        tool.push_back(t);
      } else {
        const double t = CurlUpload(s, file);
        check(t, "curl");
        curl.push_back(t);
      }
    }
  }
  Row row;
  row.server = s.name;
  row.toolMBs = bytes / 1e6 / Median(tool);
  row.curlMBs = bytes / 1e6 / Median(curl);
  row.toolBestMBs = bytes / 1e6 / *std::min_element(tool.begin(), tool.end());
  row.curlBestMBs = bytes / 1e6 / *std::min_element(curl.begin(), curl.end());
  std::printf("  %-10s tool runs (s):", s.name.c_str());
  for (double t : tool) std::printf(" %.3f", t);
  std::printf("\n  %-10s curl runs (s):", s.name.c_str());
  for (double t : curl) std::printf(" %.3f", t);
  std::printf("\n");
  return row;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mib" && i + 1 < argc) {
      o.sizeMiB = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--no-pyftpdlib") {
      o.pyftpdlib = false;
    } else {
      std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--no-pyftpdlib]\n", argv[0]);
      std::exit(2);
    }
  }
  if (o.sizeMiB < 1 || o.runs < 1) Die("size and runs must be at least 1");
  return o;
}

}  // namespace

int Run(const Options& options);

int main(int argc, char** argv) {
  try {
    return Run(ParseArgs(argc, argv));
  } catch (const BenchFailure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "upload_bench: %s\n", failure.text.c_str());
    corvane::bench::WriteRows(
        {{"firmware upload, FtpConnection::PutFile", "failed: " + failure.text, "-", "-", ">= 0.90 x curl", false}});
    return 1;
  }
}

int Run(const Options& options) {
  signal(SIGPIPE, SIG_IGN);
  const corvane::testing::TempDir workDir("corvane-bench");
  if (!workDir.Made()) Die("cannot make a temporary folder");
  const std::string& work = workDir.Path();
  const std::string small = work + "/small.bin";
  const std::string large = work + "/large.bin";
  const size_t largeBytes = options.sizeMiB * 1024 * 1024;
  WriteTestFile(small, 1024 * 1024);
  WriteTestFile(large, largeBytes);

  corvane::testing::SimProcess sim({"--ftp-port", std::to_string(kServerPort)});
  if (!sim.Started()) Die("the simulator did not start");
  Server simServer{"simulator", sim.Address(), kServerPort, "ajzskgt", "voidpwd", "C:\\", sim.RootDir()};

  // Peak memory first, before anything else in this process grows.
  const std::string memRemote = "memory.bin";
  if (ToolUpload(simServer, small, memRemote) < 0) Die("the 1 MiB upload failed");
  const long afterSmall = PeakRssKiB();
  if (ToolUpload(simServer, large, memRemote) < 0) Die("the large upload failed");
  const long afterLarge = PeakRssKiB();
  ::unlink((simServer.root + "/" + memRemote).c_str());

  const double loadBefore = corvane::bench::LoadAverage();
  std::vector<double> raw;
  const std::string rawTarget = work + "/raw-copy.bin";
  for (int r = 0; r <= options.runs; ++r) {
    const double t = RawCopy(corvane::testing::UniqueLoopbackAddress(), large, rawTarget);
    if (t < 0 || FileSize(rawTarget) != static_cast<off_t>(largeBytes)) Die("the raw TCP copy failed");
    ::unlink(rawTarget.c_str());
    if (r > 0) raw.push_back(t);  // the first only warms up
  }
  const double rawMBs = largeBytes / 1e6 / Median(raw);

  std::printf("Upload of a %zu MiB file, median of %d runs, whole session (log-on to log-off)\n", options.sizeMiB,
              options.runs);
  std::printf("curl command: curl -s -T FILE ftp://USER:PASS@ADDRESS:%u/\n", kServerPort);
  std::vector<Row> rows;
  rows.push_back(Measure(simServer, large, largeBytes, options.runs));

  if (options.pyftpdlib) {
    corvane::testing::PyFtpd py(kServerPort);
    if (!py.Ready()) Die("pyftpdlib did not start (is python3-pyftpdlib installed?)");
    Server pyServer{"pyftpdlib", py.Address(), kServerPort, "unit", "secret", "/", py.Root()};
    rows.push_back(Measure(pyServer, large, largeBytes, options.runs));
  }

  bool allMet = true;
  std::printf("\n%-10s | %10s | %10s | %6s | %s\n", "server", "tool MB/s", "curl MB/s", "ratio", "goal >= 0.90");
  std::printf("-----------+------------+------------+--------+-------------\n");
  for (const Row& r : rows) {
    const double ratio = r.toolMBs / r.curlMBs;
    const bool met = ratio >= kGoal;
    allMet = allMet && met;
    std::printf("%-10s | %10.1f | %10.1f | %6.2f | %s\n", r.server.c_str(), r.toolMBs, r.curlMBs, ratio,
                met ? "met" : "NOT met");
  }
  // The median decides; the fastest runs show what each can do on a quiet machine.
  for (const Row& r : rows)
    std::printf("%-10s   fastest run: tool %.1f MB/s, curl %.1f MB/s (ratio %.2f)\n", r.server.c_str(), r.toolBestMBs,
                r.curlBestMBs, r.toolBestMBs / r.curlBestMBs);
  std::printf("raw TCP copy over loopback (the ceiling): %.1f MB/s\n", rawMBs);
  std::printf("load average: %.2f before, %.2f after\n", loadBefore, corvane::bench::LoadAverage());
  std::vector<corvane::bench::TableRow> table;
  for (const Row& r : rows) {
    const double ratio = r.toolMBs / r.curlMBs;
    table.push_back(
        {"firmware upload, " + std::to_string(options.sizeMiB) + " MiB, FtpConnection::PutFile vs " + r.server,
         corvane::bench::Format("%.1f MB/s", r.toolMBs),
         corvane::bench::Format("curl -T: %.1f MB/s", r.curlMBs) +
             corvane::bench::Format("; raw TCP copy: %.1f MB/s", rawMBs),
         corvane::bench::Format("%.3f", ratio), ">= 0.90 x curl", ratio >= kGoal});
  }
  const long growth = afterLarge - afterSmall;
  std::printf("\nTool peak memory: %ld KiB after a 1 MiB upload, %ld KiB after a %zu MiB upload (growth %ld KiB)\n",
              afterSmall, afterLarge, options.sizeMiB, growth);
  // A streaming upload holds one buffer, whatever the file's size.
  const bool memoryFlat = growth < 4096;
  std::printf("Peak memory independent of file size: %s\n", memoryFlat ? "yes" : "NO");
  table.push_back({"upload: tool's peak memory, 1 MiB vs " + std::to_string(options.sizeMiB) + " MiB file",
                   std::to_string(afterLarge) + " KiB", std::to_string(afterSmall) + " KiB after 1 MiB",
                   "+" + std::to_string(growth) + " KiB", "< 4096 KiB growth", memoryFlat});
  corvane::bench::WriteRows(table);

  return allMet && memoryFlat ? 0 : 1;
}
