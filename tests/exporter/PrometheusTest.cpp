// The exporter as Prometheus uses it: three simulators, the exporter
// program and a real Prometheus server, all on loopback. Prometheus scrapes
// every second through the multi-target relabelling of the example scrape
// configuration; the test reads what it stored through its HTTP API.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/exporter/HttpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Prometheus prints no ready line: it is started here and asked for /-/ready.
class Prometheus {
 public:
  // Forks at construction. The child sends its stdout and stderr to the log file when it can open
  // it, and runs prometheus found on PATH. If fork fails, pid_ stays -1, which the destructor and
  // Running both check.
  Prometheus(const std::string& config, const std::string& storage, const std::string& listen, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execlp("prometheus", "prometheus", ("--config.file=" + config).c_str(),
             ("--storage.tsdb.path=" + storage).c_str(), ("--web.listen-address=" + listen).c_str(), "--log.level=warn",
             static_cast<char*>(nullptr));
      // Reached only when execlp fails. The child then ends with status 127, so Running turns
      // false. _exit keeps the child from running the parent's exit handlers and from flushing its
      // copied stdio buffers.
      _exit(127);
    }
  }
  // Asks for a clean stop with SIGTERM and reaps the child if it ends within about ten seconds
  // (100 checks, 100 ms apart). Past that it sends SIGKILL and waits without a limit.
  ~Prometheus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // bounded wait for its end, not for a result
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;
  // A zero from waitpid with WNOHANG means the child exists and has not exited. Once the child has
  // ended, this call reaps it.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Polls until the condition holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  // Checks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polling interval of the API
  }
  return condition();
}

// Keeps letters, digits, '_', '.' and '-', and writes every other byte as '%' and two upper-case
// hex digits. A space (0x20) becomes %20 and '>' (0x3E) becomes %3E, so a PromQL comparison
// survives the query string.
std::string UrlEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class PrometheusTest : public ::testing::Test {
 protected:
  // instance -> value of an instant query; empty on any failure.
  std::map<std::string, double> Query(const std::string& promql) {
    std::map<std::string, double> values;
    // Each query gets a five-second limit, well under the waits that call it.
    const HttpResult result = HttpGet(promHost_, promPort_, "/api/v1/query?query=" + UrlEncode(promql), "", 5);
    if (result.status != 200) return values;
    // Parses with exceptions off, so a malformed body gives a discarded value and an empty map
    // instead of a throw.
    const json doc = json::parse(result.body, nullptr, false);
    if (doc.is_discarded() || doc.value("status", "") != "success") return values;
    // Keys each series by its instance label, which the relabelling sets to the simulator's
    // address. The API returns each sample as a [timestamp, "value"] pair with the value as a
    // string, hence stod on element 1.
    for (const json& item : doc["data"]["result"])
      values[item["metric"].value("instance", "")] = std::stod(item["value"][1].get<std::string>());
    return values;
  }

  TempDir dir_{"corvane-exporter-prom"};
  std::string promHost_ = UniqueLoopbackAddress();
  int promPort_ = 9090;
};

TEST_F(PrometheusTest, ScrapedUnitsShowUpAndAStoppedOneGoesDown) {
  // The first count is 2^32 − 1, the largest 32-bit value. All three come back from Prometheus as
  // doubles, which hold these integers exactly, so the equality check below is exact.
  const std::vector<std::string> storage = {"4294967295", "123456789", "1000"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (const std::string& bytes : storage) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--set", "free_storage=" + bytes}));
    ASSERT_TRUE(sims.back()->Started());
  }

  const std::string config = dir_.File("corvane_exporter.yml");
  {
    std::ofstream out(config);
    out << "allow:\n";
    for (const auto& sim : sims) out << "  - " << sim->Address() << "\n";
  }
  chmod(config.c_str(), 0600);
  ServerProcess exporter(CORVANE_EXPORTER_PATH, {"--config.file", config, "--web.listen-address", "{address}"},
                         [] { return UniqueLoopbackAddress() + ":9891"; });
  ASSERT_TRUE(exporter.Started());

  // Prometheus's own linter finds nothing in either page (names, units,
  // help texts, types).
  const size_t colon = exporter.Address().rfind(':');
  const std::string exporterHost = exporter.Address().substr(0, colon);
  // Splits at the last colon, so "address:9891" gives the host and the port 9891.
  const int exporterPort = std::stoi(exporter.Address().substr(colon + 1));
  for (const std::string& path : {"/probe?target=" + sims[0]->Address(), std::string("/metrics")}) {
    const HttpResult page = HttpGet(exporterHost, exporterPort, path);
    ASSERT_EQ(page.status, 200) << path;
    const std::string file = dir_.File("page.txt");
    std::ofstream(file) << page.body;
    // promtool reads the page on stdin and exits 0 only when it finds nothing; its report goes to
    // lint.txt.
    const std::string lint = "promtool check metrics < " + file + " > " + dir_.File("lint.txt") + " 2>&1";
    EXPECT_EQ(std::system(lint.c_str()), 0) << path << ":\n" << page.body;
  }

  // The example's relabelling, with the exporter's address and a fast pace.
  {
    std::ofstream out(dir_.File("prometheus.yml"));
    out << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        << "scrape_configs:\n  - job_name: corvane\n    metrics_path: /probe\n    static_configs:\n"
        << "      - targets:\n";
    for (const auto& sim : sims) out << "          - " << sim->Address() << "\n";
    // Each listed simulator address becomes the target query parameter and the instance label.
    // Then the scrape address is replaced by the exporter's, so every scrape goes to the
    // exporter's /probe.
    out << "    relabel_configs:\n"
        << "      - source_labels: [__address__]\n        target_label: __param_target\n"
        << "      - source_labels: [__param_target]\n        target_label: instance\n"
        << "      - target_label: __address__\n        replacement: " << exporter.Address() << "\n"
        << "  - job_name: corvane_exporter\n    static_configs:\n      - targets: ['" << exporter.Address() << "']\n";
  }
  Prometheus prometheus(dir_.File("prometheus.yml"), dir_.File("data"), promHost_ + ":" + std::to_string(promPort_),
                        dir_.File("prometheus.log"));
  ASSERT_TRUE(
      WaitFor([&] { return HttpGet(promHost_, promPort_, "/-/ready", "", 2).status == 200; }, std::chrono::seconds(60)))
      << "Prometheus did not get ready; see " << dir_.File("prometheus.log");

  // Declared outside the lambda, so the failure message can show the last answer.
  std::map<std::string, double> up;
  ASSERT_TRUE(WaitFor(
      [&] {
        up = Query("corvane_up");
        // Needs exactly three series, each equal to 1.
        return up.size() == 3 && up[sims[0]->Address()] == 1 && up[sims[1]->Address()] == 1 &&
               up[sims[2]->Address()] == 1;
      },
      std::chrono::seconds(60)))
      << "corvane_up as Prometheus has it: " << json(up).dump();
  // Read right after every unit was up, so each series has at least one sample by then.
  const std::map<std::string, double> free = Query("corvane_free_storage_bytes");
  for (size_t i = 0; i < sims.size(); ++i) {
    ASSERT_EQ(free.count(sims[i]->Address()), 1u);
    EXPECT_EQ(free.at(sims[i]->Address()), std::stod(storage[i])) << sims[i]->Address();
  }
  // The exporter's own metrics are scraped too.
  EXPECT_TRUE(WaitFor([&] { return !Query("corvane_exporter_probes_total > 0").empty(); }, std::chrono::seconds(30)));

  // Stops the middle simulator. Its series must reach 0 while the other two stay at 1 and
  // Prometheus keeps running.
  sims[1]->Stop();
  ASSERT_TRUE(WaitFor(
      [&] {
        up = Query("corvane_up");
        return up[sims[1]->Address()] == 0;
      },
      std::chrono::seconds(30)))
      << json(up).dump();
  EXPECT_EQ(up[sims[0]->Address()], 1);
  EXPECT_EQ(up[sims[2]->Address()], 1);
  EXPECT_TRUE(prometheus.Running());
}

}  // namespace
}  // namespace corvane::testing
