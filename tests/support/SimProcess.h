#pragma once
// Starts the unit simulator as a child process on a loopback address of its
// own and waits until it says it is ready; stops it when the test ends.

#include <map>
#include <string>
#include <vector>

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

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  const std::string& Address() const { return address_; }
  const std::string& RootDir() const { return rootDir_; }  // the unit's C:\ folder
  const std::string& StateFile() const { return stateFile_; }
  const std::string& LogFile() const { return logFile_; }

  std::map<std::string, std::string> ReadState() const;
  std::vector<std::string> ReadLog() const;  // one line per request, hex bytes
  void Stop();

 private:
  void Start(std::vector<std::string> extraArgs, const std::string& fixedAddress);
  int pid_ = -1;
  TempDir dir_{"corvane-sim"};
  std::string address_, rootDir_, stateFile_, logFile_;
};

}  // namespace corvane::testing
