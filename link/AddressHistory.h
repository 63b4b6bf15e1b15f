#pragma once
// Writing the address history: every unit address logged on to becomes a
// subkey of the history key, which the connection dialog lists next time.

#include <string>

namespace corvane {

class Prompter;
class RegistryStore;

// "The address could not be remembered: <reason>." with the reason in the
// system's words for the error number (e.g. "Read-only file system").
std::string AddressNotRememberedText(int error);

// Adds address under historyKey. A failure costs only that entry, so the
// connection stands; the user is told once per run, in the words of the
// failure, in an application box. *told is the run's note that they were
// told already (the caller keeps it for as long as the run lasts).
void RememberAddress(RegistryStore& registry, Prompter& prompter, const std::string& historyKey,
                     const std::string& address, bool* told);

}  // namespace corvane
