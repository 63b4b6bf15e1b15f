#include "link/AddressHistory.h"

#include <cerrno>
#include <system_error>

#include "platform/Prompter.h"
#include "platform/RegistryStore.h"
#include "res/StringTable.h"

namespace corvane {

std::string AddressNotRememberedText(int error) {
  // The generic category's message is strerror's text.
  return LoadStringWith(IDS_ADDRESS_NOT_REMEMBERED, {std::generic_category().message(error != 0 ? error : EIO)});
}

void RememberAddress(RegistryStore& registry, Prompter& prompter, const std::string& historyKey,
                     const std::string& address, bool* told) {
  if (registry.CreateKey(historyKey + "\\" + address) == RegResult::Success) return;
  // Once is enough: a folder that cannot be written now will not be
  // writable at the next connect either.
  if (*told) return;
  *told = true;
  AppMessageBox(prompter, AddressNotRememberedText(registry.LastWriteError()), kMbIconWarning);
}

}  // namespace corvane
