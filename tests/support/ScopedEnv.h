#pragma once
// Sets (or unsets) one environment variable for a scope and puts back what
// was there before, set or not.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace corvane::testing {

class ScopedEnv {
 public:
  // value std::nullopt: the variable is unset for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* previous = ::getenv(name_.c_str())) previous_ = previous;
    Set(value);
  }
  // Only keeps what is there, for a test that changes it itself.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* previous = ::getenv(name_.c_str())) previous_ = previous;
  }
  ~ScopedEnv() { Set(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace corvane::testing
