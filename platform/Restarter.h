#pragma once
// Restarting the PC, seen from code that must not care how. The program asks
// the system to reboot; tests put a recorder in its place, so no test ever
// restarts the machine.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Restart flags: reboot, and force (do not wait for programs to close).
inline constexpr unsigned kEwxReboot = 0x02;
inline constexpr unsigned kEwxForce = 0x04;

class Restarter {
 public:
  virtual ~Restarter() = default;

  // Gives this process the right to shut the system down. Returns the last
  // error code after the attempt (0 when there was none).
  virtual uint32_t EnableShutdownPrivilege() = 0;

  // Asks the system to restart (flags: kEwxReboot, kEwxForce) and returns at
  // once; true when the request was handed over. The restart itself happens
  // later, or not at all when the system refuses it.
  virtual bool ExitWindows(unsigned flags, uint32_t reserved) = 0;
};

// Asks for nothing: where no restart may ever be requested.
class NoRestarter : public Restarter {
 public:
  uint32_t EnableShutdownPrivilege() override { return 0; }
  bool ExitWindows(unsigned, uint32_t) override { return false; }
};

// The real one: hands the reboot to the system's service manager
// ("systemctl reboot"), which checks the caller's right itself and closes
// the running programs without asking them, and does not wait for it.
class SystemRestarter : public Restarter {
 public:
  SystemRestarter();
  // Runs `command` (program and arguments, looked up in PATH) instead.
  explicit SystemRestarter(std::vector<std::string> command);

  uint32_t EnableShutdownPrivilege() override;
  bool ExitWindows(unsigned flags, uint32_t reserved) override;

 private:
  std::vector<std::string> command_;
};

}  // namespace corvane
