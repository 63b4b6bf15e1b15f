/*
 * Builds log-ons: credentials longer than kCredentialLimit are cut to that length, and an empty
 * user name or password swaps in both placeholders together.
 */
#include "unit/LogOn.h"

#include <utility>

namespace corvane {

LogOn MakeLogOn(std::string address, std::string userName, std::string password, bool usePrivateNetwork) {
  LogOn logOn{std::move(address), std::move(userName), std::move(password), usePrivateNetwork};
  if (logOn.userName.size() > kCredentialLimit) logOn.userName.resize(kCredentialLimit);
  if (logOn.password.size() > kCredentialLimit) logOn.password.resize(kCredentialLimit);
  return logOn;
}

LogOn WithPlaceholders(LogOn logOn) {
  // Either one being empty replaces both, so a typed name is never paired with the placeholder
  // password.
  if (logOn.userName.empty() || logOn.password.empty()) {
    logOn.userName = kPlaceholderUserName;
    logOn.password = kPlaceholderPassword;
  }
  return logOn;
}

}  // namespace corvane
