/*
 * Tests the checks a settings form must pass before it is applied. `ValidateSettings` returns a
 * `SettingsCheck` that is empty when the form passes, or holds the refused field and its message.
 * `CheckAddresses` applies network rules on top of parsing, and `CheckNewCredential` covers user
 * name and password text. Each table-driven case starts from `GoodForm` and makes one edit, so any
 * refusal traces back to that edit alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/SettingsValidation.h"
#include "tests/support/AddressSpellings.h"

namespace corvane {
namespace {

// Baseline that passes untouched, as the first case shows. The SNTP server is filled in because it
// is checked even while SNTP is off.
SettingsForm GoodForm() {
  SettingsForm f;
  f.ipAddress = "127.0.0.5";
  f.subnetMask = "255.0.0.0";
  f.sntpServer = "127.0.0.9";
  f.timeZoneName = "(GMT) Casablanca, Monrovia";
  return f;
}

// One row per check: a label for failure output, one edit to the baseline, and the exact message
// expected.
struct ValidationCase {
  const char* name;
  std::function<void(SettingsForm&)> edit;
  std::string message;  // empty: the form passes
};

// Rows are ordered the way `ValidateSettings` checks fields, and each expects the first refusal
// only. For example, with both boxes ticked and both empty, the user name is reported, not the
// password.
TEST(ValidateSettings, ShowsTheFirstFailureInOrder) {
  const std::vector<ValidationCase> cases = {
      {"untouched form passes", [](SettingsForm&) {}, ""},
      {"new user id empty", [](SettingsForm& f) { f.changeUserName = true; }, "Invalid user name..."},
      {"user id unticked ignores empty text", [](SettingsForm& f) { f.changeUserName = false; }, ""},
      {"password confirmation empty",
       [](SettingsForm& f) {
         // Only the new password is filled in, so the empty confirmation is what gets refused.
         f.changePassword = true;
         f.newPassword = "secret";
       },
       "Invalid Password..."},
      {"passwords differ in case only",
       [](SettingsForm& f) {
         // Passwords that differ only in letter case are refused, so the comparison is
         // case-sensitive.
         f.changePassword = true;
         f.newPassword = "Secret12";
         f.confirmPassword = "secret12";
       },
       "Invalid Password..."},
      {"equal eight-character passwords",
       [](SettingsForm& f) {
         // Eight characters is accepted, while the credential test below refuses nine.
         f.changePassword = true;
         f.newPassword = "Secret12";
         f.confirmPassword = "Secret12";
       },
       ""},
      {"user name checked before password",
       [](SettingsForm& f) {
         f.changeUserName = true;
         f.changePassword = true;
       },
       "Invalid user name..."},
      {"empty unit address after an edit",
       [](SettingsForm& f) {
         // The message is the field text followed by the suffix, so an empty address yields a
         // message that begins with ": ".
         f.ipChanged = true;
         f.ipAddress = "";
       },
       ": Unrecognized IP address format."},
      {"unit address that cannot be a server",
       [](SettingsForm& f) {
         f.ipChanged = true;
         // An embedded space makes the text no address, even though its digits could be read as
         // one.
         f.ipAddress = "1.2 .3";
       },
       "1.2 .3: Unrecognized IP address format."},
      {"bad address is not checked without an edit", [](SettingsForm& f) { f.ipAddress = "a b"; }, ""},
      {"host name is no address",
       [](SettingsForm& f) {
         f.ipChanged = true;
         f.ipAddress = "corvane";
       },
       "corvane: Unrecognized IP address format."},
      {"SNTP server checked while SNTP is off", [](SettingsForm& f) { f.sntpServer = "ntp.example.org"; },
       "ntp.example.org: Unrecognized time server IP address format."},
      {"empty mask, DNS and gateway pass",
       [](SettingsForm& f) {
         f.ipChanged = true;
         // The mask, DNS and gateway may be left blank. Only the unit's own address must be filled
         // in once it is edited.
         f.subnetMask = f.dns = f.gateway = "";
       },
       ""},
      {"bad subnet mask",
       [](SettingsForm& f) {
         f.ipChanged = true;
         f.subnetMask = "x y";
       },
       "x y: Unrecognized Subnet Mask IP address format."},
      {"bad DNS",
       [](SettingsForm& f) {
         f.ipChanged = true;
         f.dns = "x y";
       },
       "x y: Unrecognized DNS IP address format."},
      {"bad gateway",
       [](SettingsForm& f) {
         f.ipChanged = true;
         f.gateway = "x y";
       },
       "x y: Unrecognized Gateway IP address format."},
      {"empty SNTP server while SNTP is off", [](SettingsForm& f) { f.sntpServer = ""; }, ""},
      {"empty SNTP server while SNTP is on",
       [](SettingsForm& f) {
         // With SNTP on, a blank server is refused; the next rows show that with SNTP off a blank
         // passes.
         f.sntpEnabled = true;
         f.sntpServer = "";
       },
       ": Unrecognized time server IP address format."},
      {"bad SNTP server while SNTP is on",
       [](SettingsForm& f) {
         f.sntpEnabled = true;
         f.sntpServer = "a b";
       },
       "a b: Unrecognized time server IP address format."},
      {"time zone changed to nothing",
       [](SettingsForm& f) {
         // Only a changed zone is checked, and a change to an empty name is refused.
         f.timeZoneChanged = true;
         f.timeZoneName = "";
       },
       "No time zone is selected."},
  };
  for (const ValidationCase& c : cases) {
    // A fresh form for each row keeps one row's edit from leaking into the next.
    SettingsForm form = GoodForm();
    c.edit(form);
    const SettingsCheck refused = ValidateSettings(form);
    // A passing form is compared as an empty message, which matches the empty expectation in the
    // table.
    EXPECT_EQ(c.message, refused ? refused->message : std::string()) << c.name;
  }
}

// Every spelling that some reader takes for another address is refused in
// every address field, with that field's own message, once.
TEST(ValidateSettings, EachAddressFieldRefusesWhatIsNoAddress) {
  // Ties each address field, through a pointer-to-member, to the field the refusal must name and
  // to its message suffix.
  const struct {
    std::string SettingsForm::*member;
    SettingsField field;
    const char* message;
  } fields[] = {
      {&SettingsForm::ipAddress, SettingsField::IpAddress, ": Unrecognized IP address format."},
      {&SettingsForm::subnetMask, SettingsField::SubnetMask, ": Unrecognized Subnet Mask IP address format."},
      {&SettingsForm::dns, SettingsField::Dns, ": Unrecognized DNS IP address format."},
      {&SettingsForm::gateway, SettingsField::Gateway, ": Unrecognized Gateway IP address format."},
      {&SettingsForm::sntpServer, SettingsField::SntpServer, ": Unrecognized time server IP address format."},
  };
  // Every spelling in `NotAddresses` is tried in every field, each on a fresh baseline form.
  for (const auto& f : fields) {
    for (const char* text : test::NotAddresses()) {
      // A blank field other than the unit's own address passes.
      if (*text == '\0' && f.field != SettingsField::IpAddress) continue;
      SettingsForm form = GoodForm();
      // Address fields are checked only after an edit, as the "not checked without an edit" row
      // shows, so the edit flag is set here.
      form.ipChanged = true;
      // Writes the spelling into whichever field this row names.
      form.*f.member = text;
      const SettingsCheck refused = ValidateSettings(form);
      // `ASSERT` stops the row before the refusal is dereferenced below.
      ASSERT_TRUE(refused) << text;
      EXPECT_EQ(refused->field, f.field) << text;
      // The message is the typed text followed by the suffix. For example, "abc" in DNS gives
      // "abc: Unrecognized DNS IP address format."
      EXPECT_EQ(refused->message, text + std::string(f.message));
    }
  }
}

// Addresses that parse, and the rules of a unit's own network on top.
TEST(CheckAddresses, TheUnitsOwnNetworkMakesSense) {
  // `says` is matched as a substring, so a row can pin the full message or just a key phrase.
  const struct {
    const char* ip;
    const char* mask;
    const char* gateway;
    std::optional<SettingsField> refused;
    const char* says;  // a part of the message
  } cases[] = {
      {"10.0.0.5", "255.255.255.0", "10.0.0.1", std::nullopt, ""},
      {"10.0.0.5", "255.255.255.0", "0.0.0.0", std::nullopt, ""},  // no gateway
      {"10.0.0.5", "255.255.255.0", "", std::nullopt, ""},
      {"10.0.0.5", "", "192.168.7.1", std::nullopt, ""},  // no mask: nothing to hold the gateway to
      {"10.0.0.5", "255.0.255.0", "", SettingsField::SubnetMask, "255.0.255.0: Not a subnet mask"},
      {"10.0.0.5", "255.255.255.1", "", SettingsField::SubnetMask, "one bits before its zero bits"},
      {"0.0.0.0", "255.255.255.0", "", SettingsField::IpAddress, "0.0.0.0: Cannot be Corvane's IP address"},
      {"255.255.255.255", "255.255.255.0", "", SettingsField::IpAddress, "Cannot be Corvane's IP address"},
      {"224.0.0.1", "255.255.255.0", "", SettingsField::IpAddress, "multicast"},
      {"239.1.2.3", "", "", SettingsField::IpAddress, "multicast"},
      {"10.0.0.0", "255.255.255.0", "", SettingsField::IpAddress,
       "10.0.0.0: Is the network address of Corvane's subnet 10.0.0.0/24, not a unit's address. Type an address "
       "between 10.0.0.1 and 10.0.0.254"},
      {"10.0.3.255", "255.255.252.0", "", SettingsField::IpAddress,
       "broadcast address of Corvane's subnet 10.0.0.0/22"},
      {"10.0.0.4", "255.255.255.254", "10.0.0.5", std::nullopt, ""},  // a /31 has no network or broadcast address
      {"10.0.0.5", "255.255.255.0", "10.0.1.1", SettingsField::Gateway,
       "10.0.1.1: The gateway lies outside Corvane's subnet 10.0.0.0/24, so the unit could not reach it. Type a "
       "gateway between 10.0.0.1 and 10.0.0.254, or 0.0.0.0 for none."},
      {"10.0.0.5", "255.255.255.0", "10.0.0.255", SettingsField::Gateway, "outside Corvane's subnet"},
      {"10.0.0.5", "255.255.255.0", "10.0.0.0", SettingsField::Gateway, "outside Corvane's subnet"},
      {"10.0.0.5", "255.255.255.0", "255.255.255.255", SettingsField::Gateway, "outside Corvane's subnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
    const SettingsCheck refused = CheckAddresses({c.ip, c.mask, std::string("10.0.0.53"), c.gateway});
    // Whether a refusal happened is compared first; the message is printed if that comparison
    // fails.
    ASSERT_EQ(refused.has_value(), c.refused.has_value()) << (refused ? refused->message : "");
    if (!refused) continue;
    EXPECT_EQ(refused->field, *c.refused);
    EXPECT_NE(refused->message.find(c.says), std::string::npos) << refused->message;
  }
  // A field not known yet is neither checked nor held against the others.
  EXPECT_FALSE(CheckAddresses({std::nullopt, std::nullopt, std::nullopt, std::string("10.9.9.9")}));
  // A mask that is not contiguous is refused on its own, without an address beside it.
  EXPECT_TRUE(CheckAddresses({std::nullopt, std::string("255.0.255.0"), std::nullopt, std::nullopt}));
}

// User names and passwords follow the same rules: not empty, no control characters (including DEL
// and C1 such as 0x85), at most eight bytes. Latin-1 letters are allowed.
TEST(CheckNewCredential, RefusesWhatTheLogOnCouldNeverTakeBack) {
  const struct {
    std::string text;
    bool passes;
  } cases[] = {
      {"boss", true},
      {"Ab3$%&/", true},
      {"12345678", true},
      {std::string("caf\xe9"), true},  // Latin-1
      {"", false},
      {"ab\ncd", false},
      {"ab\rcd", false},
      {std::string("ab\0cd", 5), false},
      {"ab\tc", false},
      {"ab\x7f", false},
      {std::string("ab\x85"), false},  // a C1 control (next line)
      {"123456789", false},
  };
  for (const auto& c : cases) {
    // Each text is tried as both kinds of credential, and any refusal must name the field it was
    // given for.
    for (SettingsField field : {SettingsField::NewUserName, SettingsField::NewPassword}) {
      const SettingsCheck refused = CheckNewCredential(field, c.text);
      EXPECT_EQ(!refused, c.passes) << c.text;
      if (refused) {
        EXPECT_EQ(refused->field, field);
      }
    }
  }
  // A change that carries such a credential is refused as a whole.
  SettingsChanges changes;
  // The first credential text holds a newline, so the whole change is refused with a message that
  // mentions the line break.
  changes.credentials = SettingsChanges::Credentials{"ab\ncd", "secret"};
  const SettingsCheck refused = CheckSettingsChanges(changes);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("line break"), std::string::npos);
}

}  // namespace
}  // namespace corvane
