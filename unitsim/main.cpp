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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/FtpServer.h"
#include "unitsim/Options.h"
#include "unitsim/UnitState.h"

namespace {

// Exit status for a refused command line or a rejected preset; kExitBind marks a listening socket
// that could not be opened.
constexpr int kExitUsage = 2;
constexpr int kExitBind = 3;

int Usage(const std::string& message) {
  std::fprintf(stderr, "corvane-unitsim: %s\n%s", message.c_str(), unitsim::kUsage);
  return kExitUsage;
}

// Callback for nftw: each entry is removed and failures are ignored, and returning 0 lets the walk
// go on. With FTW_DEPTH a folder's contents are visited first, so the folder is already empty when
// its turn comes.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The folder that stands for the unit's C:\ ; a new temporary one unless
// --root named one, and then removed again when the program ends.
class RootFolder {
 public:
  // A path given with --root is used as is and never owned, so the destructor leaves it alone.
  // Otherwise mkdtemp replaces the XXXXXX with unique characters and creates the folder. On
  // failure it returns false with errno set, which Serve reports.
  bool Make(const std::string& given) {
    if (!given.empty()) {
      path_ = given;
      return true;
    }
    char templ[] = "/tmp/corvane-unitsim-XXXXXX";
    if (!mkdtemp(templ)) return false;
    path_ = templ;
    own_ = true;
    return true;
  }
  ~RootFolder() {
    // FTW_PHYS stops the walk from following symbolic links, so a link is removed rather than what
    // it points to; 16 caps the descriptors nftw keeps open.
    if (own_) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool own_ = false;
};

unitsim::ControlServerOptions ControlOptions(const unitsim::Options& o) {
  unitsim::ControlServerOptions options;
  options.address = o.address;
  options.port = o.controlPort;
  options.faults = o.faults;
  options.stateFile = o.stateFile;
  options.logFile = o.logFile;
  options.idleTimeoutMs = o.idleTimeoutMs;
  return options;
}

unitsim::FtpServerOptions FtpOptions(const unitsim::Options& o, const std::string& root, unitsim::UnitState& state) {
  unitsim::FtpServerOptions options;
  options.address = o.address;
  options.port = o.ftpPort;
  options.rootDir = root;
  options.refuseLogin = o.refuseLogin;
  options.refuseUpload = o.refuseUpload;
  options.dropUploadAfter = o.dropUploadAfter;
  options.refuseRename = o.refuseRename;
  options.noRenameOver = o.noRenameOver;
  options.idleTimeoutMs = o.idleTimeoutMs;
  options.maxSessions = o.maxFtpSessions;
  options.maxUploadBytes = o.maxUploadBytes;
  options.uploadRateBytesPerSecond = o.ftpRate;
  options.minUploadRateBytesPerSecond = o.minUploadRate;
  // Both callbacks hold state by reference; main owns state, and Serve joins the server threads
  // before returning.
  options.checkLogin = [&state](const std::string& user, const std::string& password) {
    return state.CheckLogin(user, password);
  };
  // Each stored upload is counted and the state file is rewritten, so the file reflects the new
  // upload count.
  options.onStored = [&state, stateFile = o.stateFile](const std::string&, uint64_t) {
    state.NoteUpload();
    state.SaveTo(stateFile);
  };
  return options;
}

// Serves until SIGTERM or SIGINT; the program's exit code.
int Serve(const unitsim::Options& o, unitsim::UnitState& state) {
  // Declared first so it is destroyed last, after the servers and their threads are gone.
  RootFolder root;
  if (!root.Make(o.root)) {
    std::fprintf(stderr, "corvane-unitsim: cannot make a root folder: %s\n", std::strerror(errno));
    return 1;
  }

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask, so none of them is interrupted by SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a socket the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  unitsim::ControlServer control(ControlOptions(o), state);
  if (!control.Listen()) {
    std::fprintf(stderr, "corvane-unitsim: cannot listen on %s:%u: %s\n", o.address.c_str(), unsigned{o.controlPort},
                 std::strerror(errno));
    return kExitBind;
  }
  std::unique_ptr<unitsim::FtpServer> ftp;
  // A port of 0 means no FTP server is started.
  if (o.ftpPort != 0) {
    ftp = std::make_unique<unitsim::FtpServer>(FtpOptions(o, root.Path(), state));
    if (!ftp->Listen()) {
      std::fprintf(stderr, "corvane-unitsim: cannot listen on %s:%u: %s\n", o.address.c_str(), unsigned{o.ftpPort},
                   std::strerror(errno));
      return kExitBind;
    }
  }
  // The first state file is written after both sockets listen and before READY is printed, so
  // anyone seeing READY finds the file in place.
  if (!o.stateFile.empty() && !state.SaveTo(o.stateFile)) {
    std::fprintf(stderr, "corvane-unitsim: cannot write %s: %s\n", o.stateFile.c_str(), std::strerror(errno));
    return 1;
  }

  std::thread controlThread([&control] { control.Run(); });
  std::thread ftpThread;
  if (ftp) ftpThread = std::thread([&ftp] { ftp->Run(); });

  // stdout may be block-buffered when piped, so it is flushed for the waiting reader.
  std::printf("READY %s\n", o.address.c_str());
  std::fflush(stdout);

  int received = 0;
  // sigwait returns 0 once SIGTERM or SIGINT arrives; any error is simply retried.
  while (sigwait(&stopSignals, &received) != 0) {
  }

  // Stop comes before join so each Run returns; the joins must finish before control and ftp are
  // destroyed.
  control.Stop();
  if (ftp) ftp->Stop();
  controlThread.join();
  if (ftpThread.joinable()) ftpThread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const unitsim::CommandLine line = unitsim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.outcome) {
    case unitsim::CommandLine::Outcome::kHelp: std::fputs(unitsim::kUsage, stdout); return 0;
    case unitsim::CommandLine::Outcome::kRefused:
      // showUsage decides whether the usage text follows the refusal.
      if (line.showUsage) return Usage(line.refusal);
      std::fprintf(stderr, "corvane-unitsim: %s\n", line.refusal.c_str());
      return kExitUsage;
    case unitsim::CommandLine::Outcome::kRun: break;
  }
  unitsim::UnitState state;
  std::string error;
  if (!unitsim::ApplyPresets(line.options, state, &error)) return Usage(error);
  // Runs after the presets, since it ends any restart already in progress.
  state.SetRestartDelay(line.options.restartMs);
  return Serve(line.options, state);
}
