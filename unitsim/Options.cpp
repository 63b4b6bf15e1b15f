/*
 * Reads the simulator's command-line arguments through one table, kOptions, in which each entry
 * says what follows the option's name and where its value goes. A value goes into a plain Options
 * field, into a preset list of state-file keys, or onto one of the fault selector lists.
 * ParseCommandLine walks the arguments once and checks the loopback address only after every
 * option is read. ApplyPresets is called later, with a UnitState, to write the collected presets
 * into the unit state in the order they were given.
 */
#include "unitsim/Options.h"

#include <cerrno>
#include <cstdlib>

namespace unitsim {

// Lists the options of kOptions; an option added to the table belongs here as well.
const char kUsage[] =
    "usage: corvane-unitsim --address 127.x.y.z [options]\n"
    "  --control-port P  --ftp-port P (0: no FTP)  --root DIR\n"
    "  --state-file F  --log-file F  --set KEY=VALUE  --user U  --password P  --version N\n"
    "  --fault-on CODE:SUB  --reply-delay-ms MS  --split-pieces N  --split-gap-ms MS\n"
    "  --extra-bytes N  --missing-bytes N  --no-reply  --close-on CODE:SUB\n"
    "  --refuse-login  --refuse-upload  --drop-upload-after BYTES  --refuse-rename  --no-rename-over\n"
    "  --restart-ms MS (-1: never back after a reset)\n"
    "  --idle-timeout-ms MS (0: never)  --max-ftp-sessions N  --max-upload-bytes BYTES (0: no limit)\n"
    "  --ftp-rate BYTES_PER_SECOND (0: no limit)\n"
    "  --min-upload-rate BYTES_PER_SECOND (0: no minimum)\n";

namespace {

// What follows an option on the command line.
enum class Takes {
  kNothing,   // a switch
  kText,      // any text
  kNumber,    // a number from min to max (decimal, 0x hex or 0 octal)
  kSelector,  // CODE:SUB, e.g. 0x14:0x64
  kKeyValue,  // KEY=VALUE, a state-file key and its value
};

using Store = void (*)(Options& o, const std::string& text, long long number);

// Each entry keeps its value in one way only: through store, through presetKey, through selectors
// (kSelector), or as a preset pair (kKeyValue). ParseCommandLine calls store whenever presetKey is
// null, so any kNothing, kText or kNumber entry without a presetKey needs a store.
struct OptionSpec {
  const char* name;
  Takes takes;
  long long min = 0, max = 0;  // kNumber
  Store store = nullptr;
  const char* presetKey = nullptr;  // instead of store: preset this state-file key with the value's text
  std::vector<RequestSelector> FaultOptions::*selectors = nullptr;  // kSelector: the list it goes to
};

using T = const std::string&;  // keeps the table's lambdas on one line

// Names are matched whole by FindOption. min and max bound kNumber values inclusively; for
// example, --restart-ms takes -1 through 600000 and --control-port takes 1 through 65535.
const OptionSpec kOptions[] = {
    {"--address", Takes::kText, 0, 0, [](Options& o, T text, long long) { o.address = text; }},
    {"--control-port", Takes::kNumber, 1, 65535,
     [](Options& o, T, long long n) { o.controlPort = static_cast<uint16_t>(n); }},
    {"--ftp-port", Takes::kNumber, 0, 65535, [](Options& o, T, long long n) { o.ftpPort = static_cast<uint16_t>(n); }},
    {"--root", Takes::kText, 0, 0, [](Options& o, T text, long long) { o.root = text; }},
    {"--state-file", Takes::kText, 0, 0, [](Options& o, T text, long long) { o.stateFile = text; }},
    {"--log-file", Takes::kText, 0, 0, [](Options& o, T text, long long) { o.logFile = text; }},
    {"--set", Takes::kKeyValue},
    {"--user", Takes::kText, 0, 0, nullptr, "user"},
    {"--password", Takes::kText, 0, 0, nullptr, "password"},
    {"--version", Takes::kNumber, 0, 0xFFFF, nullptr, "version"},
    {"--fault-on", Takes::kSelector, 0, 0, nullptr, nullptr, &FaultOptions::faultOn},
    {"--close-on", Takes::kSelector, 0, 0, nullptr, nullptr, &FaultOptions::closeOn},
    {"--reply-delay-ms", Takes::kNumber, 0, 600000,
     [](Options& o, T, long long n) { o.faults.replyDelayMs = static_cast<int>(n); }},
    {"--split-pieces", Takes::kNumber, 1, 1000,
     [](Options& o, T, long long n) { o.faults.splitPieces = static_cast<int>(n); }},
    {"--split-gap-ms", Takes::kNumber, 0, 600000,
     [](Options& o, T, long long n) { o.faults.splitGapMs = static_cast<int>(n); }},
    {"--extra-bytes", Takes::kNumber, 0, 1 << 20,
     [](Options& o, T, long long n) { o.faults.extraBytes = static_cast<int>(n); }},
    {"--missing-bytes", Takes::kNumber, 0, 65535,
     [](Options& o, T, long long n) { o.faults.missingBytes = static_cast<int>(n); }},
    {"--no-reply", Takes::kNothing, 0, 0, [](Options& o, T, long long) { o.faults.noReply = true; }},
    {"--refuse-login", Takes::kNothing, 0, 0, [](Options& o, T, long long) { o.refuseLogin = true; }},
    {"--refuse-upload", Takes::kNothing, 0, 0, [](Options& o, T, long long) { o.refuseUpload = true; }},
    {"--drop-upload-after", Takes::kNumber, 0, INT64_MAX, [](Options& o, T, long long n) { o.dropUploadAfter = n; }},
    {"--refuse-rename", Takes::kNothing, 0, 0, [](Options& o, T, long long) { o.refuseRename = true; }},
    {"--no-rename-over", Takes::kNothing, 0, 0, [](Options& o, T, long long) { o.noRenameOver = true; }},
    {"--restart-ms", Takes::kNumber, -1, 600000, [](Options& o, T, long long n) { o.restartMs = static_cast<int>(n); }},
    {"--idle-timeout-ms", Takes::kNumber, 0, 86400000,
     [](Options& o, T, long long n) { o.idleTimeoutMs = static_cast<int>(n); }},
    {"--max-ftp-sessions", Takes::kNumber, 1, 1000,
     [](Options& o, T, long long n) { o.maxFtpSessions = static_cast<size_t>(n); }},
    {"--max-upload-bytes", Takes::kNumber, 0, INT64_MAX,
     [](Options& o, T, long long n) { o.maxUploadBytes = static_cast<uint64_t>(n); }},
    {"--ftp-rate", Takes::kNumber, 0, INT64_MAX,
     [](Options& o, T, long long n) { o.ftpRate = static_cast<uint64_t>(n); }},
    {"--min-upload-rate", Takes::kNumber, 0, INT64_MAX,
     [](Options& o, T, long long n) { o.minUploadRate = static_cast<uint64_t>(n); }},
};

// Accepts a whole signed number in base 0, so "16", "0x10" and "020" all give 16; a leading '-' is
// allowed, which --restart-ms -1 needs.
bool ParseInt(const std::string& text, long long min, long long max, long long* value) {
  // strtoll skips leading whitespace by itself, so without this check " 5" would be read as 5.
  if (text.empty() || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // end == text.c_str() catches no digits at all, *end catches trailing text such as "5ms", and
  // errno catches a value beyond long long.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

// showUsage is false only for a well-formed but refused address, where the usage text would add
// nothing.
CommandLine Refuse(std::string why, bool showUsage = true) {
  CommandLine line;
  line.outcome = CommandLine::Outcome::kRefused;
  line.refusal = std::move(why);
  line.showUsage = showUsage;
  return line;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name) return &spec;
  return nullptr;
}

// Only loopback: the simulator must never answer for a real unit's address.
CommandLine CheckAddress(CommandLine line) {
  const std::string& address = line.options.address;
  uint32_t networkOrder = 0;
  if (address.empty()) return Refuse("--address is required");
  if (!ParseDotted(address, &networkOrder)) return Refuse("'" + address + "' is not a dotted IPv4 address");
  if (reinterpret_cast<const uint8_t*>(&networkOrder)[0] != 127)
    return Refuse("refusing address " + address + ": only loopback addresses (127.0.0.0/8) are allowed", false);
  return line;
}

}  // namespace

// Stops at the first bad argument, so only one reason is ever reported. Because the address is
// checked after the loop, "--bogus" is reported even when --address is also missing.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  Options& o = line.options;
  for (size_t i = 0; i < args.size(); ++i) {
    // --name=value as well as --name value.
    std::string name = args[i], value;
    bool inlineValue = false;
    const size_t eq = name.find('=');
    // Only an argument starting with "--" is split, and only at its first '=': "--set=tz_name=A=B"
    // gives the name "--set" and the text "tz_name=A=B".
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    // Help wins over everything after it and over a missing address, but an error in an earlier
    // argument has already been returned.
    if (name == "--help" || name == "-h") {
      line.outcome = CommandLine::Outcome::kHelp;
      return line;
    }
    const OptionSpec* spec = FindOption(name);
    if (!spec) return Refuse("unknown option " + name);
    std::string text;
    // For a switch nothing is needed; otherwise there must be an inline value or a next argument.
    // The next argument is taken as it is, even when it starts with "--".
    const bool haveText = spec->takes == Takes::kNothing || inlineValue || i + 1 < args.size();
    if (spec->takes != Takes::kNothing) {
      if (inlineValue) {
        text = value;
      } else if (haveText) {
        text = args[++i];
      }
    }
    long long number = 0;
    switch (spec->takes) {
      case Takes::kNothing: break;
      case Takes::kText:
        if (!haveText) return Refuse(name + " needs a value");
        break;
      case Takes::kNumber:
        if (!haveText) return Refuse(name + " needs a value");
        if (!ParseInt(text, spec->min, spec->max, &number))
          return Refuse(name + ": '" + text + "' is not a number from " + std::to_string(spec->min) + " to " +
                        std::to_string(spec->max));
        // A preset goes into the unit state as the number's decimal text.
        if (spec->presetKey) text = std::to_string(number);
        break;
      case Takes::kSelector: {
        RequestSelector selector;
        if (!haveText || !ParseSelector(text, &selector)) return Refuse(name + " needs CODE:SUB, e.g. 0x14:0x64");
        (o.faults.*spec->selectors).push_back(selector);
        // Selector and key-value entries have neither store nor presetKey, so they must skip the
        // step below, which would otherwise call a null store.
        continue;
      }
      case Takes::kKeyValue: {
        if (!haveText) return Refuse(name + " needs KEY=VALUE");
        const size_t keyEnd = text.find('=');
        // Refuses "=x" (empty key) and "x" (no '='); an empty value, as in "user=", is kept.
        if (keyEnd == std::string::npos || keyEnd == 0) return Refuse(name + " needs KEY=VALUE, not '" + text + "'");
        o.presets.emplace_back(text.substr(0, keyEnd), text.substr(keyEnd + 1));
        continue;
      }
    }
    // Presets keep the command line's order, so with "--user a --set user=b" the user ends as b.
    if (spec->presetKey) {
      o.presets.emplace_back(spec->presetKey, text);
    } else {
      spec->store(o, text, number);
    }
  }
  return CheckAddress(std::move(line));
}

// "ip" comes first, from the already-checked address, so a later preset of the same key replaces
// it. The first key that is unknown or whose value does not fit stops the loop, and the keys set
// before it stay set.
bool ApplyPresets(const Options& options, UnitState& state, std::string* error) {
  if (!state.Set("ip", options.address, error)) return false;
  for (const auto& [key, value] : options.presets)
    if (!state.Set(key, value, error)) return false;
  return true;
}

}  // namespace unitsim
