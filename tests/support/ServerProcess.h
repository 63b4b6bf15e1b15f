#pragma once
// A server program run as a child on a loopback address of its own: it binds
// the address, prints "READY <address>" on standard output when it listens,
// exits 3 when the address is taken, and ends on SIGTERM. The unit simulator
// and the benchmarks' echo peer both do. Tests and benchmarks start them
// through this. The child is killed when the thread that started it ends
// (EndWithTest.h), so start it on one that outlives it, the main thread.

#include <functional>
#include <string>
#include <vector>

namespace corvane::testing {

class ServerProcess {
 public:
  // program and args; "{address}" in args stands for the address tried.
  // Tries another address from nextAddress while the one tried is taken.
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::function<std::string()>& nextAddress);
  // On this address and no other (not started when it is taken).
  ServerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& address);
  ~ServerProcess();  // stops it
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  const std::string& Address() const { return address_; }

  // SIGTERM, a bounded wait, then SIGKILL.
  void Stop();

 private:
  void StartOn(const std::string& program, const std::vector<std::string>& args,
               const std::function<std::string()>& nextAddress, int tries);
  // 1: ready; 0: the address is taken; -1: it failed otherwise.
  int TryOn(const std::string& program, const std::vector<std::string>& args, const std::string& address);

  int pid_ = -1;
  std::string address_;
};

}  // namespace corvane::testing
