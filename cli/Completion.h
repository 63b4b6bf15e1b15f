#pragma once
// Shell completion for corvanectl, written from the same command table that
// --help shows, so the two never drift apart.

#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace corvane::cli {

// Writes the completion script for shell ("bash" or "zsh"); false for
// another shell.
bool WriteCompletion(const CLI::App& app, const std::string& shell, std::ostream& out);

}  // namespace corvane::cli
