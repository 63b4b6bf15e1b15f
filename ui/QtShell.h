#pragma once
// Hands web addresses to the desktop with Qt.

#include "platform/Shell.h"

namespace corvane {

class QtShell : public Shell {
 public:
  void OpenUrl(const std::string& address) override;
};

}  // namespace corvane
