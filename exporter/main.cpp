// corvane_exporter: Prometheus metrics of Corvane units, one unit per scrape
// (/probe?target=ADDRESS), for the addresses its configuration allows.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "exporter/Config.h"
#include "exporter/Exporter.h"
#include "exporter/HttpServer.h"
#include "platform/FtpConnection.h"

namespace {

// Exit codes: 2 for a bad command line, 3 when the listen address is in use, 1 for other failures
// at start, 0 on --version, --help or a stop signal.
constexpr int kExitUsage = 2;
constexpr int kExitAddressTaken = 3;

const char* const kDefaultConfig = "/etc/corvane_exporter/corvane_exporter.yml";
const char* const kDefaultListen = ":9891";

void Usage(FILE* to) {
  std::fprintf(to,
               "Usage: corvane_exporter [--config.file=FILE] [--web.listen-address=[HOST]:PORT] [--version]\n"
               "Prometheus metrics of Corvane units: GET /probe?target=ADDRESS asks one unit,\n"
               "GET /metrics gives the exporter's own metrics.\n"
               "  --config.file FILE            YAML configuration (default %s)\n"
               "  --web.listen-address ADDRESS  where to serve HTTP (default %s)\n"
               "  --version                     print the version and stop\n",
               kDefaultConfig, kDefaultListen);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::exporter;
  std::string configFile = kDefaultConfig, listen = kDefaultListen;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Both "--name=value" and "--name value", as Prometheus's own programs take them.
    std::string value;
    const size_t eq = arg.find('=');
    // Only an argument that starts with -- and holds = is split, so --config.file=/x gives the
    // name --config.file and the value /x.
    const bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // take uses the inline value or else consumes the next argument, advancing i past it; it gives
    // false when the option is last and has no value.
    auto take = [&](std::string* into) {
      if (inlineValue) {
        *into = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    // --version=1 or --help=x keeps inlineValue set, skips these tests and ends as an unknown
    // argument.
    if (arg == "--version" && !inlineValue) {
      std::printf("corvane_exporter %s\n", kExporterVersion);
      return 0;
    }
    if ((arg == "--help" || arg == "-h") && !inlineValue) {
      Usage(stdout);
      return 0;
    }
    if (arg == "--config.file") {
      if (!take(&configFile)) {
        std::fprintf(stderr, "corvane_exporter: --config.file needs a file name\n");
        return kExitUsage;
      }
    } else if (arg == "--web.listen-address") {
      if (!take(&listen)) {
        std::fprintf(stderr, "corvane_exporter: --web.listen-address needs an address\n");
        return kExitUsage;
      }
    } else {
      std::fprintf(stderr, "corvane_exporter: unknown argument '%s'\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    }
  }

  ListenAddress address;
  std::string error;
  // The listen address and then the configuration are checked before any socket is opened or
  // thread started.
  if (!ParseListenAddress(listen, &address, &error)) {
    std::fprintf(stderr, "corvane_exporter: %s\n", error.c_str());
    return kExitUsage;
  }
  ExporterConfig config;
  if (!LoadConfig(configFile, &config, &error)) {
    std::fprintf(stderr, "corvane_exporter: %s\n", error.c_str());
    return 1;
  }

  // The signals that end us are taken by sigwait below, on this thread only;
  // every thread started later inherits the mask. A peer that closes early
  // must not kill us with SIGPIPE.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  corvane::InternetSession internet;
  Exporter exporter(std::move(config), internet);
  HttpServer server(exporter);
  bool taken = false;
  if (!server.Start(address, &error, &taken)) {
    std::fprintf(stderr, "corvane_exporter: %s: %s\n", listen.c_str(), error.c_str());
    // A busy address exits with 3 so a caller can tell it from other failures, such as an address
    // the machine does not have.
    return taken ? kExitAddressTaken : 1;
  }
  // Whoever started us may wait for this line instead of polling the port.
  std::printf("READY %s\n", listen.c_str());
  // The flush matters when stdout is a pipe, where it is block-buffered and READY would otherwise
  // wait.
  std::fflush(stdout);
  std::fprintf(stderr, "corvane_exporter %s: listening on %s (port %d), %zu allowed range(s)\n", kExporterVersion,
               listen.c_str(), server.Port(), exporter.Config().allow.size());

  int received = 0;
  // The main thread sleeps here until SIGTERM or SIGINT; the server's threads do all the serving.
  sigwait(&stop, &received);
  std::fprintf(stderr, "corvane_exporter: stopping on %s\n", strsignal(received));
  // Stopping the server before main returns ends its threads while exporter and internet, which
  // they use, are still alive; their destructors then run in reverse order of construction.
  server.Stop();
  return 0;
}
