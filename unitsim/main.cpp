// corvane-unitsim: a stand-in Corvane unit on a loopback address. See README.md.

#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/FtpServer.h"
#include "unitsim/UnitState.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitBind = 3;

const char kUsage[] =
    "usage: corvane-unitsim --address 127.x.y.z [options]\n"
    "  --control-port P  --ftp-port P (0: no FTP)  --root DIR\n"
    "  --state-file F  --log-file F  --set KEY=VALUE  --user U  --password P  --version N\n"
    "  --fault-on CODE:SUB  --reply-delay-ms MS  --split-pieces N  --split-gap-ms MS\n"
    "  --extra-bytes N  --missing-bytes N  --no-reply  --close-on CODE:SUB\n"
    "  --refuse-login  --refuse-upload  --drop-upload-after BYTES\n"
    "  --idle-timeout-ms MS (0: never)  --max-ftp-sessions N  --max-upload-bytes BYTES (0: no limit)\n"
    "  --ftp-rate BYTES_PER_SECOND (0: no limit)\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "corvane-unitsim: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

bool ParseInt(const std::string& text, long long min, long long max, long long* value) {
  if (text.empty() || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

struct Options {
  std::string address, root, stateFile, logFile;
  long long controlPort = 6164, ftpPort = 21;
  std::vector<std::pair<std::string, std::string>> presets;  // applied in order
  unitsim::FaultOptions faults;
  bool refuseLogin = false, refuseUpload = false;
  long long dropUploadAfter = -1;
  long long idleTimeoutMs = unitsim::kDefaultIdleTimeoutMs;
  long long maxFtpSessions = unitsim::kDefaultMaxFtpSessions;
  long long maxUploadBytes = 0;
  long long ftpRate = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos && arg != "--set") {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInline = true;
      }
    }
    auto take = [&](std::string* out) {
      if (hasInline) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    auto number = [&](long long min, long long max, long long* out) {
      std::string text;
      if (!take(&text)) return Usage(arg + " needs a value"), false;
      if (!ParseInt(text, min, max, out))
        return Usage(arg + ": '" + text + "' is not a number from " + std::to_string(min) + " to " +
                     std::to_string(max)),
               false;
      return true;
    };
    auto selector = [&](std::vector<unitsim::RequestSelector>* list) {
      std::string text;
      unitsim::RequestSelector s;
      if (!take(&text) || !unitsim::ParseSelector(text, &s))
        return Usage(arg + " needs CODE:SUB, e.g. 0x14:0x64"), false;
      list->push_back(s);
      return true;
    };
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--address") {
      if (!take(&o.address)) return Usage("--address needs a value");
    } else if (arg == "--control-port") {
      if (!number(1, 65535, &o.controlPort)) return kExitUsage;
    } else if (arg == "--ftp-port") {
      if (!number(0, 65535, &o.ftpPort)) return kExitUsage;
    } else if (arg == "--root") {
      if (!take(&o.root)) return Usage("--root needs a value");
    } else if (arg == "--state-file") {
      if (!take(&o.stateFile)) return Usage("--state-file needs a value");
    } else if (arg == "--log-file") {
      if (!take(&o.logFile)) return Usage("--log-file needs a value");
    } else if (arg == "--set") {
      std::string text;
      if (!take(&text)) return Usage("--set needs KEY=VALUE");
      const size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0) return Usage("--set needs KEY=VALUE, not '" + text + "'");
      o.presets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (arg == "--user" || arg == "--password") {
      std::string text;
      if (!take(&text)) return Usage(arg + " needs a value");
      o.presets.emplace_back(arg == "--user" ? "user" : "password", text);
    } else if (arg == "--version") {
      if (!number(0, 0xFFFF, &n)) return kExitUsage;
      o.presets.emplace_back("version", std::to_string(n));
    } else if (arg == "--fault-on") {
      if (!selector(&o.faults.faultOn)) return kExitUsage;
    } else if (arg == "--close-on") {
      if (!selector(&o.faults.closeOn)) return kExitUsage;
    } else if (arg == "--reply-delay-ms") {
      if (!number(0, 600000, &n)) return kExitUsage;
      o.faults.replyDelayMs = static_cast<int>(n);
    } else if (arg == "--split-pieces") {
      if (!number(1, 1000, &n)) return kExitUsage;
      o.faults.splitPieces = static_cast<int>(n);
    } else if (arg == "--split-gap-ms") {
      if (!number(0, 600000, &n)) return kExitUsage;
      o.faults.splitGapMs = static_cast<int>(n);
    } else if (arg == "--extra-bytes") {
      if (!number(0, 1 << 20, &n)) return kExitUsage;
      o.faults.extraBytes = static_cast<int>(n);
    } else if (arg == "--missing-bytes") {
      if (!number(0, 65535, &n)) return kExitUsage;
      o.faults.missingBytes = static_cast<int>(n);
    } else if (arg == "--no-reply") {
      o.faults.noReply = true;
    } else if (arg == "--refuse-login") {
      o.refuseLogin = true;
    } else if (arg == "--refuse-upload") {
      o.refuseUpload = true;
    } else if (arg == "--drop-upload-after") {
      if (!number(0, INT64_MAX, &o.dropUploadAfter)) return kExitUsage;
    } else if (arg == "--idle-timeout-ms") {
      if (!number(0, 86400000, &o.idleTimeoutMs)) return kExitUsage;
    } else if (arg == "--max-ftp-sessions") {
      if (!number(1, 1000, &o.maxFtpSessions)) return kExitUsage;
    } else if (arg == "--max-upload-bytes") {
      if (!number(0, INT64_MAX, &o.maxUploadBytes)) return kExitUsage;
    } else if (arg == "--ftp-rate") {
      if (!number(0, INT64_MAX, &o.ftpRate)) return kExitUsage;
    } else {
      return Usage("unknown option " + arg);
    }
  }

  // Only loopback: the simulator must never answer for a real unit's address.
  uint32_t address = 0;
  if (o.address.empty()) return Usage("--address is required");
  if (!unitsim::ParseDotted(o.address, &address))
    return Usage("'" + o.address + "' is not a dotted IPv4 address");
  if (reinterpret_cast<const uint8_t*>(&address)[0] != 127) {
    std::fprintf(stderr,
                 "corvane-unitsim: refusing address %s: only loopback addresses (127.0.0.0/8) are allowed\n",
                 o.address.c_str());
    return kExitUsage;
  }

  unitsim::UnitState state;
  std::string error;
  state.Set("ip", o.address, &error);
  for (const auto& [key, value] : o.presets) {
    if (!state.Set(key, value, &error)) return Usage(error);
  }

  bool ownRoot = false;
  if (o.root.empty()) {
    char templ[] = "/tmp/corvane-unitsim-XXXXXX";
    if (!mkdtemp(templ)) {
      std::fprintf(stderr, "corvane-unitsim: cannot make a root folder: %s\n", std::strerror(errno));
      return 1;
    }
    o.root = templ;
    ownRoot = true;
  }

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask, so none of them is interrupted by SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto cleanup = [&] {
    if (ownRoot) nftw(o.root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  };

  unitsim::ControlServerOptions controlOptions;
  controlOptions.address = o.address;
  controlOptions.port = static_cast<uint16_t>(o.controlPort);
  controlOptions.faults = o.faults;
  controlOptions.stateFile = o.stateFile;
  controlOptions.logFile = o.logFile;
  controlOptions.idleTimeoutMs = static_cast<int>(o.idleTimeoutMs);
  unitsim::ControlServer control(controlOptions, state);
  if (!control.Listen()) {
    std::fprintf(stderr, "corvane-unitsim: cannot listen on %s:%lld: %s\n", o.address.c_str(), o.controlPort,
                 std::strerror(errno));
    cleanup();
    return kExitBind;
  }

  std::unique_ptr<unitsim::FtpServer> ftp;
  if (o.ftpPort != 0) {
    unitsim::FtpServerOptions ftpOptions;
    ftpOptions.address = o.address;
    ftpOptions.port = static_cast<uint16_t>(o.ftpPort);
    ftpOptions.rootDir = o.root;
    ftpOptions.refuseLogin = o.refuseLogin;
    ftpOptions.refuseUpload = o.refuseUpload;
    ftpOptions.dropUploadAfter = o.dropUploadAfter;
    ftpOptions.idleTimeoutMs = static_cast<int>(o.idleTimeoutMs);
    ftpOptions.maxSessions = static_cast<size_t>(o.maxFtpSessions);
    ftpOptions.maxUploadBytes = static_cast<uint64_t>(o.maxUploadBytes);
    ftpOptions.uploadRateBytesPerSecond = static_cast<uint64_t>(o.ftpRate);
    ftpOptions.checkLogin = [&state](const std::string& user, const std::string& password) {
      return state.CheckLogin(user, password);
    };
    const std::string stateFile = o.stateFile;
    ftpOptions.onStored = [&state, stateFile](const std::string&, uint64_t) {
      state.NoteUpload();
      state.SaveTo(stateFile);
    };
    ftp = std::make_unique<unitsim::FtpServer>(std::move(ftpOptions));
    if (!ftp->Listen()) {
      std::fprintf(stderr, "corvane-unitsim: cannot listen on %s:%lld: %s\n", o.address.c_str(), o.ftpPort,
                   std::strerror(errno));
      cleanup();
      return kExitBind;
    }
  }

  if (!o.stateFile.empty() && !state.SaveTo(o.stateFile)) {
    std::fprintf(stderr, "corvane-unitsim: cannot write %s: %s\n", o.stateFile.c_str(), std::strerror(errno));
    cleanup();
    return 1;
  }

  std::thread controlThread([&control] { control.Run(); });
  std::thread ftpThread;
  if (ftp) ftpThread = std::thread([&ftp] { ftp->Run(); });

  std::printf("READY %s\n", o.address.c_str());
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }

  control.Stop();
  if (ftp) ftp->Stop();
  controlThread.join();
  if (ftpThread.joinable()) ftpThread.join();
  ftp.reset();
  cleanup();
  return 0;
}
