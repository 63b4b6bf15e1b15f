#pragma once
// Starts the unit simulator as a child process on a loopback address of its
// own and waits until it says it is ready; stops it when the test ends.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace corvane::testing {

// A 127.x.y.z address no other running test is likely to use.
std::string UniqueLoopbackAddress();

class SimProcess {
 public:
  // Extra command-line switches (faults, presets). Retries on another
  // address when the chosen one is taken.
  explicit SimProcess(std::vector<std::string> extraArgs = {});
  // On the address given and no other (not started when it is taken).
  SimProcess(std::vector<std::string> extraArgs, const std::string& address);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return server_ && server_->Started(); }
  int Pid() const { return server_ ? server_->Pid() : -1; }
  const std::string& Address() const { return address_; }
  const std::string& RootDir() const { return rootDir_; }  // the unit's C:\ folder
  const std::string& StateFile() const { return stateFile_; }
  const std::string& LogFile() const { return logFile_; }

  std::map<std::string, std::string> ReadState() const;
  std::vector<std::string> ReadLog() const;  // one line per request, hex bytes
  void Stop();

 private:
  void Start(const std::vector<std::string>& extraArgs, const std::string& fixedAddress);
  TempDir dir_{"corvane-sim"};
  std::optional<ServerProcess> server_;  // after the folder, so it stops first
  std::string address_, rootDir_, stateFile_, logFile_;
};

}  // namespace corvane::testing
