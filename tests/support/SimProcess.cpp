/*
 * Runs the unit simulator through ServerProcess in a new temporary folder that holds the unit's
 * root folder, its state file and its request log, and reads those files back for tests. Start
 * builds the arguments from those paths plus the caller's extra switches, then either retries on
 * addresses from UniqueLoopbackAddress or uses the one fixed address. ReadState splits key=value
 * lines and undoes the escapes in each value.
 */
#include "tests/support/SimProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#ifndef CORVANE_UNITSIM_PATH
#error "CORVANE_UNITSIM_PATH must name the simulator program"
#endif

namespace corvane::testing {

namespace {

// "\\" becomes one backslash and "\x" with two hex digits becomes that byte, so "a\x41b" gives
// "aAb"; any other backslash is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      if (text[i + 1] == 'x' && i + 3 < text.size()) {
        out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string UniqueLoopbackAddress() {
  // The pid keeps parallel test programs apart, the counter the simulators of
  // one program. Never .0, .255 or 127.0.0.1.
  static std::atomic<unsigned> counter{0};
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned c = counter.fetch_add(1);
  const unsigned a = 10 + pid % 200;
  const unsigned b = 1 + (pid / 200 + c / 254) % 254;
  const unsigned d = 1 + c % 254;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(d);
}

SimProcess::SimProcess(std::vector<std::string> extraArgs) { Start(extraArgs, ""); }

SimProcess::SimProcess(std::vector<std::string> extraArgs, const std::string& address) { Start(extraArgs, address); }

void SimProcess::Start(const std::vector<std::string>& extraArgs, const std::string& fixedAddress) {
  // Without the folder nothing starts, and Started() stays false.
  if (!dir_.Made()) return;
  rootDir_ = dir_.File("root");
  stateFile_ = dir_.File("state.txt");
  logFile_ = dir_.File("requests.log");
  if (::mkdir(rootDir_.c_str(), 0755) != 0) return;
  std::vector<std::string> args = {"--address",    "{address}", "--root",     rootDir_,
                                   "--state-file", stateFile_,  "--log-file", logFile_};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (fixedAddress.empty()) {
    // The function itself is passed, so each try calls it for a new address.
    server_.emplace(CORVANE_UNITSIM_PATH, args, UniqueLoopbackAddress);
  } else {
    server_.emplace(CORVANE_UNITSIM_PATH, args, fixedAddress);
  }
  // With a fixed address, Address() reports it even when the start failed; otherwise it is empty
  // then.
  address_ = server_->Started() ? server_->Address() : fixedAddress;
}

SimProcess::~SimProcess() {
  Stop();  // before the folder goes with the unit's files
}

void SimProcess::Stop() {
  if (server_) server_->Stop();
}

std::map<std::string, std::string> SimProcess::ReadState() const {
  std::map<std::string, std::string> state;
  // A missing file gives an empty map, and a key that appears twice keeps its last value.
  std::ifstream in(stateFile_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first '=', so a value may contain '=' itself.
    state[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
  }
  return state;
}

std::vector<std::string> SimProcess::ReadLog() const {
  std::vector<std::string> lines;
  std::ifstream in(logFile_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace corvane::testing
