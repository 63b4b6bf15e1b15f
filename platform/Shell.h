#pragma once
// Hands a web address to the desktop ("open"), without waiting for a result.

#include <string>

namespace corvane {

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void OpenUrl(const std::string& address) = 0;
};

}  // namespace corvane
