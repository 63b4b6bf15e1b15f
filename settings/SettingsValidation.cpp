#include "settings/SettingsValidation.h"

#include <cstdint>

#include "platform/UrlParser.h"
#include "res/StringTable.h"

namespace corvane {

namespace {

bool ParsesAsUrl(const std::string& text) {
  uint32_t service;
  std::string server, object;
  uint16_t port;
  return ParseURL(text, &service, &server, &object, &port);
}

std::string WithText(const char* format, const std::string& text) {
  std::string message = format;
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  return message;
}

void Fail(Prompter& prompter, const std::string& message) { AppMessageBox(prompter, message, kMbIconStop); }

}  // namespace

bool IsValidAddress(const std::string& text, Prompter& prompter) {
  if (text.empty()) return false;
  if (ParsesAsUrl(text) || ParsesAsUrl("ftp://" + text)) return true;
  Fail(prompter, LoadStringById(IDS_INVALID_URL));
  return false;
}

bool ValidateSettings(SettingsForm& form, int selectedTimeZone, Prompter& prompter) {
  if (form.m_bChangeUserName && form.m_strNewUserID.empty()) {
    Fail(prompter, "Invalid user name...");
    return false;
  }
  if (form.m_bChangePassword && (form.m_strNewPassword.empty() || form.m_strConfirmPassword.empty() ||
                                 form.m_strNewPassword != form.m_strConfirmPassword)) {
    Fail(prompter, "Invalid Password...");
    return false;
  }
  if (form.m_bIPChanged) {
    struct Field {
      const std::string& text;
      bool mayBeEmpty;
      const char* message;
    };
    const Field fields[] = {
        {form.m_strIPAddress, false, "%s: Unrecognizes IP address format."},
        {form.m_strSubnetMask, true, "%s: Unrecognizes Subnet Mask IP address format."},
        {form.m_strDns, true, "%s: Unrecognizes DNS IP address format."},
        {form.m_strGateway, true, "%s: Unrecognizes Gateway IP address format."},
    };
    for (const Field& f : fields) {
      if (f.mayBeEmpty && f.text.empty()) continue;
      if (!IsValidAddress(f.text, prompter)) {
        Fail(prompter, WithText(f.message, f.text));
        return false;
      }
    }
  }
  if (form.m_bEnableSntp && !IsValidAddress(form.m_strSntpServer, prompter)) {
    Fail(prompter, WithText("%s: Unrecognizes time server IP address format.", form.m_strSntpServer));
    return false;
  }
  if (form.m_bTimeZoneChanged) {
    if (form.m_strTimeZone.empty()) {
      Fail(prompter, "No time zone is selected.");
      return false;
    }
    form.m_nTimeZone = selectedTimeZone;
  }
  return true;
}

}  // namespace corvane
