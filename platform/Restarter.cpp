#include "platform/Restarter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

SystemRestarter::SystemRestarter() : command_{"systemctl", "reboot"} {}

SystemRestarter::SystemRestarter(std::vector<std::string> command) : command_(std::move(command)) {}

uint32_t SystemRestarter::EnableShutdownPrivilege() {
  // There is no per-process right to switch on here: the service manager
  // decides when it gets the request.
  return 0;
}

bool SystemRestarter::ExitWindows(unsigned flags, uint32_t reserved) {
  (void)reserved;
  if ((flags & kEwxReboot) == 0 || command_.empty()) return false;

  // Everything the children need is built before fork: after it, only calls
  // that are safe in a forked child.
  std::vector<char*> argv;
  for (std::string& part : command_) argv.push_back(part.data());
  argv.push_back(nullptr);

  // Fork twice, so the request runs on its own and leaves no child of ours
  // to wait for; we only wait for the short-lived middle one.
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    setsid();
    const pid_t worker = fork();
    if (worker != 0) _exit(worker < 0 ? 1 : 0);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      if (devNull > 2) close(devNull);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane
