#include "app/StartUp.h"

#include "platform/Prompter.h"
#include "platform/RegistryStore.h"

namespace corvane {

std::string DamagedSettingsText(const std::string& keptAsidePath) {
  // Built by joining, not by a format: the path may hold a '%'.
  return "The settings file was damaged. It was kept as " + keptAsidePath + " and the defaults are used.";
}

bool ReportRefusedConfigFolder(Prompter& prompter) {
  std::string refusal;
  ConfigFolder(&refusal);
  if (refusal.empty()) return false;
  AppMessageBox(prompter, refusal, kMbIconWarning);
  return true;
}

bool ReportDamagedSettings(const RegistryStore& registry, Prompter& prompter) {
  if (registry.KeptAsidePath().empty()) return false;
  AppMessageBox(prompter, DamagedSettingsText(registry.KeptAsidePath()), kMbIconWarning);
  return true;
}

}  // namespace corvane
