#include "hostnet/SavedLogOn.h"

#include "hostnet/HostNetwork.h"
#include "platform/IniProfile.h"

namespace corvane {

bool ClearSavedLogOn(IniProfile& profile) {
  bool cleared = true;
  // The password first: it is what must not stay. A key that holds nothing
  // is left alone, so a profile without a saved log-on is not written.
  for (const char* key : {kKeyPassword, kKeyUserName}) {
    if (!profile.GetString(kSectionLogOn, key).empty() && !profile.WriteString(kSectionLogOn, key, "")) {
      cleared = false;
    }
  }
  return cleared;
}

}  // namespace corvane
