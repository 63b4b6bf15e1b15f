#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/SettingsValidation.h"
#include "tests/support/RecordingPrompter.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;

SettingsForm GoodForm() {
  SettingsForm f;
  f.m_strIPAddress = "127.0.0.5";
  f.m_strSubnetMask = "255.0.0.0";
  f.m_strSntpServer = "127.0.0.9";
  f.m_strTimeZone = "(GMT) Casablanca, Monrovia";
  return f;
}

struct ValidationCase {
  const char* name;
  std::function<void(SettingsForm&)> edit;
  std::vector<std::string> messages;  // in the order shown; empty: the form passes
};

TEST(ValidateSettings, ShowsTheFirstFailureInOrder) {
  const std::vector<ValidationCase> cases = {
      {"untouched form passes", [](SettingsForm&) {}, {}},
      {"new user id empty", [](SettingsForm& f) { f.m_bChangeUserName = 1; }, {"Invalid user name..."}},
      {"user id unticked ignores empty text", [](SettingsForm& f) { f.m_bChangeUserName = 0; }, {}},
      {"password confirmation empty",
       [](SettingsForm& f) {
         f.m_bChangePassword = 1;
         f.m_strNewPassword = "secret";
       },
       {"Invalid Password..."}},
      {"passwords differ in case only",
       [](SettingsForm& f) {
         f.m_bChangePassword = 1;
         f.m_strNewPassword = "Secret12";
         f.m_strConfirmPassword = "secret12";
       },
       {"Invalid Password..."}},
      {"equal eight-character passwords",
       [](SettingsForm& f) {
         f.m_bChangePassword = 1;
         f.m_strNewPassword = "Secret12";
         f.m_strConfirmPassword = "Secret12";
       },
       {}},
      {"user name checked before password",
       [](SettingsForm& f) {
         f.m_bChangeUserName = 1;
         f.m_bChangePassword = 1;
       },
       {"Invalid user name..."}},
      {"empty unit address after an edit: no Invalid URL first",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strIPAddress = "";
       },
       {": Unrecognizes IP address format."}},
      {"unit address that cannot be a server",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strIPAddress = "1.2 .3";
       },
       {"Invalid URL", "1.2 .3: Unrecognizes IP address format."}},
      {"bad address is not checked without an edit", [](SettingsForm& f) { f.m_strIPAddress = "a b"; }, {}},
      {"host name without dots passes",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strIPAddress = "corvane";
       },
       {}},
      {"empty mask, DNS and gateway pass",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strSubnetMask = f.m_strDns = f.m_strGateway = "";
       },
       {}},
      {"bad subnet mask",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strSubnetMask = "x y";
       },
       {"Invalid URL", "x y: Unrecognizes Subnet Mask IP address format."}},
      {"bad DNS",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strDns = "x y";
       },
       {"Invalid URL", "x y: Unrecognizes DNS IP address format."}},
      {"bad gateway",
       [](SettingsForm& f) {
         f.m_bIPChanged = 1;
         f.m_strGateway = "x y";
       },
       {"Invalid URL", "x y: Unrecognizes Gateway IP address format."}},
      {"empty SNTP server while SNTP is off", [](SettingsForm& f) { f.m_strSntpServer = ""; }, {}},
      {"empty SNTP server while SNTP is on",
       [](SettingsForm& f) {
         f.m_bEnableSntp = 1;
         f.m_strSntpServer = "";
       },
       {": Unrecognizes time server IP address format."}},
      {"bad SNTP server while SNTP is on",
       [](SettingsForm& f) {
         f.m_bEnableSntp = 1;
         f.m_strSntpServer = "a b";
       },
       {"Invalid URL", "a b: Unrecognizes time server IP address format."}},
      {"time zone changed to nothing",
       [](SettingsForm& f) {
         f.m_bTimeZoneChanged = 1;
         f.m_strTimeZone = "";
       },
       {"No time zone is selected."}},
  };
  for (const ValidationCase& c : cases) {
    SettingsForm form = GoodForm();
    c.edit(form);
    RecordingPrompter prompter;
    bool passed = ValidateSettings(form, 4, prompter);
    EXPECT_EQ(c.messages.empty(), passed) << c.name;
    EXPECT_EQ(c.messages, prompter.Texts()) << c.name;
    for (const auto& box : prompter.boxes) {
      EXPECT_EQ(unsigned{kMbIconStop}, box.flags) << c.name;
      EXPECT_EQ(CaptionKind::Application, box.caption) << c.name;
    }
  }
}

TEST(ValidateSettings, TakesTheSelectedPositionOnlyAfterATimeZoneChange) {
  RecordingPrompter prompter;
  SettingsForm form = GoodForm();
  form.m_nTimeZone = 9;
  ASSERT_TRUE(ValidateSettings(form, 4, prompter));
  EXPECT_EQ(9, form.m_nTimeZone);
  form.m_bTimeZoneChanged = 1;
  ASSERT_TRUE(ValidateSettings(form, 4, prompter));
  EXPECT_EQ(4, form.m_nTimeZone);
}

TEST(IsValidAddress, UrlSyntaxOfTheTextAsAServer) {
  RecordingPrompter prompter;
  EXPECT_FALSE(IsValidAddress("", prompter));
  EXPECT_TRUE(prompter.boxes.empty());  // empty fails without a word
  EXPECT_TRUE(IsValidAddress("192.168.1.2", prompter));
  EXPECT_TRUE(IsValidAddress("ftp://127.0.0.1", prompter));
  EXPECT_TRUE(IsValidAddress("unit-7", prompter));
  EXPECT_TRUE(prompter.boxes.empty());
  EXPECT_FALSE(IsValidAddress("not an address", prompter));
  EXPECT_EQ(std::vector<std::string>{"Invalid URL"}, prompter.Texts());
}

}  // namespace
}  // namespace corvane
