/*
 * Starts a private D-Bus daemon from a config written into a fresh /tmp folder, reads the address
 * it prints, and points this process's DBUS_SYSTEM_BUS_ADDRESS at it. Unless the service is
 * Absent, it then starts python-dbusmock on that bus and counts the mock as started only once it
 * prints READY. Each query opens its own sd-bus connection through Call, invokes a method of the
 * mock interface, and reads the reply into a string, a string list or an element count. The
 * destructor stops the mock before the daemon, restores the variable and removes the folder.
 */
#include "tests/support/NmMock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/EndWithTest.h"

namespace corvane::testing {

namespace {

constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
constexpr const char* kMainPath = "/org/freedesktop";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
// Far beyond what starting needs; only tells a hang from a start.
constexpr int kStartLimitMs = 30000;

// The first line a child writes to fd, or empty when it writes none in time.
std::string ReadLineWithin(int fd, int limitMs) {
  // Reads one byte at a time so that nothing past the newline is taken from the pipe. Returns
  // empty on time-out, end-of-file or a read error, and also for a last line with no newline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A poll time-out or an interrupted poll loops back, and the remaining time is worked out
    // again, so the deadline check above ends the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// Starts argv with stdout on a pipe whose read end is returned in *out.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& busAddress, int* out) {
  int fds[2];
  // With close-on-exec set on both ends, a later child does not inherit these ends. dup2 onto fd 1
  // gives the child a copy without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in the child of a process with threads.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  // Drops any inherited bus address (24 is the length of the prefix literal). An empty busAddress,
  // as for the daemon, leaves the child with none.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) environment.emplace_back(*e);
  }
  if (!busAddress.empty()) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child's stderr is discarded. If /dev/null cannot be opened, the child keeps the test's
  // stderr.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    EndWithTest(test);
    dup2(fds[1], 1);
    if (null >= 0) dup2(null, 2);
    execve(args[0], args.data(), envp.data());
    // When exec fails, the pipe closes with no line, so ReadLineWithin returns empty at once
    // instead of waiting out the limit.
    _exit(127);
  }
  if (null >= 0) close(null);
  // The parent's copy of the write end must be closed, or a child that dies would not end the
  // reader's wait with end-of-file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

// A pid of -1 from a failed start is skipped. The wait for the child to end has no limit.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

}  // namespace

NmMock::NmMock(const std::string& parametersJson, Service service) {
  char pattern[] = "/tmp/corvane-nm-XXXXXX";
  // Every early return leaves started_ false. The destructor copes with each partial state because
  // Stop skips -1 and an empty dir_ is not removed.
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  // A bus of the test's own, open to this user only, where anyone may own any name.
  const std::string config = dir_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << dir_
        << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  int daemonOut = -1;
  daemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, "", &daemonOut);
  if (daemon_ < 0) return;
  // The daemon prints its address once it listens.
  address_ = ReadLineWithin(daemonOut, kStartLimitMs);
  close(daemonOut);
  if (address_.empty()) return;

  // The earlier value is kept so the destructor can put it back.
  if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadAddress_ = true;
    previousAddress_ = previous;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  // With no service, the bus being up is all that Started reports.
  if (service == Service::Absent) {
    started_ = true;
    return;
  }

  int mockOut = -1;
  // Its log of calls goes to a file, so the pipe carries only the line that
  // says it is ready.
  mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", CORVANE_NM_MOCK_TEMPLATE, "-l",
                 dir_ + "/mock.log", "-p", parametersJson},
                address_, &mockOut);
  if (mock_ < 0) return;
  // Only the exact line READY counts; an empty line from a time-out or an early exit does not.
  started_ = ReadLineWithin(mockOut, kStartLimitMs) == "READY";
  close(mockOut);
}

NmMock::~NmMock() {
  Stop(mock_);
  Stop(daemon_);
  if (hadAddress_) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool NmMock::Call(const char* path, const char* member, const char* inSignature, bool flag, std::string* text,
                  std::vector<std::string>* list, int* count) {
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The chain stops at the first failing step. set_bus_client makes the connection a bus client
  // rather than a direct peer.
  bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
  if (ok) {
    // An empty signature sends no arguments. The "b" signature passes the flag as an int, 1 or 0.
    ok = (*inSignature ? sd_bus_call_method(bus, "org.freedesktop.NetworkManager", path, kMockIface, member, &error,
                                            &reply, inSignature, flag ? 1 : 0)
                       : sd_bus_call_method(bus, "org.freedesktop.NetworkManager", path, kMockIface, member, &error,
                                            &reply, nullptr)) >= 0;
  }
  if (ok && text) {
    const char* s = nullptr;
    ok = sd_bus_message_read(reply, "s", &s) >= 0;
    if (ok) *text = s;
  }
  if (ok && list) {
    // Strings are read until the read returns 0 at the end of the array.
    ok = sd_bus_message_enter_container(reply, 'a', "s") >= 0;
    const char* s = nullptr;
    while (ok && sd_bus_message_read(reply, "s", &s) > 0) list->push_back(s);
  }
  // *count is set to 0 only after a successful call, so SettingsCalls keeps -1 when the call
  // itself fails.
  if (ok && count) {
    *count = 0;
    ok = sd_bus_message_enter_container(reply, 'a', "(tsav)") >= 0;
    while (ok && sd_bus_message_skip(reply, "(tsav)") > 0) ++*count;
  }
  // Runs on every path; each pointer is freed only when it was set.
  sd_bus_error_free(&error);
  if (reply) sd_bus_message_unref(reply);
  if (bus) sd_bus_flush_close_unref(bus);
  return ok;
}

std::vector<std::string> NmMock::DeviceCalls() {
  std::vector<std::string> calls;
  // A marker entry makes a comparison with the expected calls fail visibly, instead of matching an
  // empty list.
  if (!Call(kMainPath, "DeviceCalls", "", false, nullptr, &calls, nullptr)) calls.push_back("(mock did not answer)");
  return calls;
}

std::string NmMock::RunningSettings() {
  // The marker stays when the call fails, because Call writes *text only after a successful read.
  std::string text = "(mock did not answer)";
  Call(kMainPath, "RunningSettings", "", false, &text, nullptr, nullptr);
  return text;
}

std::string NmMock::RunningAddresses() {
  std::string text = "(mock did not answer)";
  Call(kMainPath, "RunningAddresses", "", false, &text, nullptr, nullptr);
  return text;
}

int NmMock::SettingsCalls() {
  int count = -1;
  Call(kSettingsPath, "GetCalls", "", false, nullptr, nullptr, &count);
  return count;
}

// The result of Call is not checked here.
void NmMock::SimulateRestart() { Call(kMainPath, "SimulateRestart", "", false, nullptr, nullptr, nullptr); }

void NmMock::SetDeny(bool deny) { Call(kMainPath, "SetDeny", "b", deny, nullptr, nullptr, nullptr); }

}  // namespace corvane::testing
