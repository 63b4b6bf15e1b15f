/*
 * Start-up notes shown in an application box, one when the config folder is refused and one when a
 * damaged settings file was kept aside; each returns whether it showed its note.
 */
#include "app/StartUp.h"

#include "platform/Prompter.h"
#include "platform/RegistryStore.h"
#include "res/StringTable.h"

namespace corvane {

std::string DamagedSettingsText(const std::string& keptAsidePath) {
  return LoadStringWith(IDS_SETTINGS_FILE_DAMAGED, {keptAsidePath});
}

bool ReportRefusedConfigFolder(Prompter& prompter) {
  std::string refusal;
  ConfigFolder(&refusal);
  // An empty refusal means the folder was accepted.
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
