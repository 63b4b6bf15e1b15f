// The IP-address option against the unit simulator: what it reads, and
// exactly which set requests go out, in which order, for the user's edits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "session/Session.h"
#include "session/SettingsExchange.h"
#include "settings/TimeZoneList.h"
#include "tests/support/ConnectedUnit.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SimProcess.h"

namespace corvane {
namespace {

using testing::RecordingPrompter;
using testing::SimProcess;

// A Clock whose GetLocalTime returns the public field now, so a test can fix the time that the
// clock step sends.
class FixedClock : public Clock {
 public:
  DateTimeRecord GetLocalTime() const override { return now; }
  DateTimeRecord now;
};

// Requests the option sends before the dialog: the four gets.
const std::vector<std::string> kGets = {"14 28", "14 32", "14 3c", "14 46"};

// Adds SettingsExchange helpers on top of ConnectedUnitTest, which supplies Connect, session_,
// registry_, sim_ and Sent().
class SettingsExchangeTest : public testing::ConnectedUnitTest {
 protected:
  void StartUnit(const std::vector<std::string>& args = {}) { Connect(args); }
  // Builds the expected request log: the four gets always come first, followed by the sets in the
  // given order.
  static std::vector<std::string> GetsThen(std::vector<std::string> sets) {
    std::vector<std::string> all = kGets;
    all.insert(all.end(), sets.begin(), sets.end());
    return all;
  }
  // Each byte is written as two hex digits plus a space, so n bytes take 3n-1 characters. For
  // example, 4 bytes give 11 characters such as "0a 50 28 00".
  static std::string Prefix(const std::string& line, size_t bytes) { return line.substr(0, bytes * 3 - 1); }

  FixedClock clock_;
};

TEST_F(SettingsExchangeTest, ShowsTheUnitsValuesAndSendsOnlySntpWhenNothingElseChanged) {
  StartUnit({"--set", "ip=127.0.0.5", "--set", "mask=255.255.0.0", "--set", "dns=127.0.0.53", "--set",
             "gateway=127.0.0.254", "--set", "sntp_enabled=1", "--set", "sntp_status=1", "--set",
             "sntp_server=127.0.0.123", "--set", "tz_index=12", "--set", "clock=1999 3 0 7 8 5 3 0"});
  // The callback stands in for the dialog. It gets the form filled from the gets, may edit it, and
  // applying follows only when it returns true.
  SettingsExchange exchange(*session_, prompter_, clock_);
  SettingsForm shown;
  bool ran = false;
  exchange.OnIPAddress([&](SettingsForm& form) {
    ran = true;
    shown = form;
    form.sntpServer = "127.0.0.124";
    return true;
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ("127.0.0.5", shown.ipAddress);
  EXPECT_EQ("255.255.0.0", shown.subnetMask);
  EXPECT_EQ("127.0.0.53", shown.dns);
  EXPECT_EQ("127.0.0.254", shown.gateway);
  EXPECT_TRUE(shown.sntpEnabled);
  EXPECT_TRUE(shown.sntpLastSyncGood);
  EXPECT_EQ("127.0.0.123", shown.sntpServer);
  EXPECT_EQ(12, shown.timeZoneIndex);
  // The simulator's clock runs on from what was set; the date part stays.
  EXPECT_EQ("03/07/1999 08:0", shown.timeAtConnection.substr(0, 15));
  EXPECT_TRUE(prompter_.boxes.empty());
  // Only the server changed, so the one set sent is the one the log shows as "0a 32". Nothing else
  // goes out, and the simulator's state reads the new server back.
  EXPECT_EQ(GetsThen({"0a 32 05 00 01 7f 00 00 7c"}), Sent());
  EXPECT_EQ("127.0.0.124", sim_->ReadState()["sntp_server"]);
}

TEST_F(SettingsExchangeTest, CancelSendsNothing) {
  StartUnit();
  SettingsExchange exchange(*session_, prompter_, clock_);
  // Returning false applies nothing, even with ipChanged set.
  exchange.OnIPAddress([](SettingsForm& form) {
    form.ipChanged = true;
    return false;
  });
  EXPECT_EQ(kGets, Sent());
}

TEST_F(SettingsExchangeTest, ChangePasswordOnlyKeepsTheLogOnUserName) {
  StartUnit();
  SettingsExchange exchange(*session_, prompter_, clock_);
  exchange.OnIPAddress([](SettingsForm& form) {
    form.changePassword = true;
    form.newPassword = form.confirmPassword = "n3wpass";
    return true;
  });
  std::vector<std::string> sent = Sent();
  // Six requests: the four gets, then the credential set and the "0a 32" set, which goes out here
  // even though nothing in it was edited.
  ASSERT_EQ(6u, sent.size()) << ::testing::PrintToString(sent);
  EXPECT_EQ("0a 50 28 00", Prefix(sent[4], 4));
  EXPECT_EQ("0a 32 05 00", Prefix(sent[5], 4));
  auto state = sim_->ReadState();
  // The credential set pairs the new password with the user name the session logged on with, here
  // the placeholder.
  EXPECT_EQ(kPlaceholderUserName, state["user"]);  // the session logged on with the placeholders
  EXPECT_EQ("n3wpass", state["password"]);
}

TEST_F(SettingsExchangeTest, EverySetGoesOutInItsOrderWithItsBytes) {
  StartUnit();
  // Seeds the time-zone data in the store that the time-zone set is built from.
  SeedTimeZones(*registry_);
  clock_.now = DateTimeRecord{2026, 12, 6, 12, 17, 30, 5, 250};
  SettingsExchange exchange(*session_, prompter_, clock_);
  exchange.OnIPAddress([](SettingsForm& form) {
    form.ipChanged = true;  // even with the same texts, as after typing one back
    form.changeUserName = true;
    form.newUserId = "admin";
    form.timeZoneChanged = true;
    form.timeZoneIndex = 3;
    form.timeZoneName = "(GMT) Casablanca, Monrovia";
    form.setClock = true;
    form.sntpEnabled = false;
    form.sntpServer = "";
    return true;
  });
  EXPECT_TRUE(prompter_.boxes.empty()) << ::testing::PrintToString(prompter_.Texts());
  std::vector<std::string> sent = Sent();
  // The four gets plus five sets, in a fixed order: addresses, credentials, time zone, clock, then
  // the "0a 32" set.
  ASSERT_EQ(9u, sent.size()) << ::testing::PrintToString(sent);
  EXPECT_EQ("0a 28 10 00", Prefix(sent[4], 4));
  // The address set is 20 bytes long.
  EXPECT_EQ(20u * 3 - 1, sent[4].size());
  // admin + NUL in the first field, the session's password in the second.
  EXPECT_EQ("0a 50 28 00 61 64 6d 69 6e 00", Prefix(sent[5], 10));
  EXPECT_EQ(44u * 3 - 1, sent[5].size());
  // index 3, R 6, "GMT-XX", L 26, the name; 84 bytes in all.
  EXPECT_EQ("0a 3c 50 00 03 06 47 4d 54 2d 58 58 1a", Prefix(sent[6], 13));
  // The time-zone set is 84 bytes, like the total noted above.
  EXPECT_EQ(84u * 3 - 1, sent[6].size());
  // The whole clock set, built from clock_.now.
  EXPECT_EQ("0a 46 10 00 ea 07 0c 00 06 00 0c 00 11 00 1e 00 05 00 fa 00", sent[7]);
  EXPECT_EQ("0a 32 05 00 00 00 00 00 00", sent[8]);  // no server, SNTP off: 0.0.0.0, never all ones

  auto state = sim_->ReadState();
  EXPECT_EQ("admin", state["user"]);
  EXPECT_EQ("GMT-XX", state["tz_rule"]);
  EXPECT_EQ("(GMT) Casablanca, Monrovia", state["tz_name"]);
}

// The user cancels the apply half way (here: as the clock step is about to
// read the time): the steps the unit took are named in one sentence, and
// nothing after them goes out.
TEST_F(SettingsExchangeTest, ACancelledApplySaysWhichStepsWereSent) {
  StartUnit();
  SeedTimeZones(*registry_);
  class CancellingClock : public Clock {
   public:
    explicit CancellingClock(OperationRunner& runner) : runner_(runner) {}
    DateTimeRecord GetLocalTime() const override {
      runner_.CancelCurrent();
      return DateTimeRecord{2026, 12, 6, 12, 17, 30, 5, 250};
    }

   private:
    OperationRunner& runner_;
  } clock(session_->Runner());
  SettingsExchange exchange(*session_, prompter_, clock);
  exchange.OnIPAddress([](SettingsForm& form) {
    form.ipChanged = true;
    form.timeZoneChanged = true;
    form.timeZoneIndex = 3;
    form.timeZoneName = "(GMT) Casablanca, Monrovia";
    form.setClock = true;
    return true;
  });
  // Builds the expected sentence from the list of steps. The box only has to begin with it.
  const std::string sent = SettingsSentBeforeCancelText({SettingsStep::Addresses, SettingsStep::TimeZone});
  EXPECT_EQ(
      "The changes were cancelled after Corvane had already taken the IP address settings and the time zone; "
      "the rest was not sent.",
      sent);
  ASSERT_EQ(1u, prompter_.boxes.size()) << ::testing::PrintToString(prompter_.Texts());
  EXPECT_EQ(0u, prompter_.boxes[0].text.rfind(sent, 0)) << prompter_.boxes[0].text;
  // A cancel is reported with the information icon, not the stop icon.
  EXPECT_EQ(unsigned{kMbIconInformation}, prompter_.boxes[0].flags);
  const std::vector<std::string> log = Sent();
  ASSERT_EQ(6u, log.size()) << ::testing::PrintToString(log);
  EXPECT_EQ("0a 28 10 00", Prefix(log[4], 4));
  EXPECT_EQ("0a 3c 50 00", Prefix(log[5], 4));
}

TEST(SettingsSentBeforeCancelText, NamesEveryStepTakenOrNothing) {
  // With no step taken there is nothing to name, so the text is empty.
  EXPECT_EQ("", SettingsSentBeforeCancelText({}));
  EXPECT_EQ(
      "The changes were cancelled after Corvane had already taken the user name and password; the rest was not "
      "sent.",
      SettingsSentBeforeCancelText({SettingsStep::Credentials}));
  // Three steps are joined with commas and a final "and".
  EXPECT_EQ(
      "The changes were cancelled after Corvane had already taken the IP address settings, the user name and "
      "password, and the time zone; the rest was not sent.",
      SettingsSentBeforeCancelText({SettingsStep::Addresses, SettingsStep::Credentials, SettingsStep::TimeZone}));
}

TEST_F(SettingsExchangeTest, AFailingGetShowsTheErrorAndNoDialog) {
  // The third get fails because one reply byte is missing. The fourth get is never sent, and the
  // callback never runs.
  StartUnit({"--fault-on", "0x14:0x3C", "--missing-bytes", "1"});
  SettingsExchange exchange(*session_, prompter_, clock_);
  bool ran = false;
  exchange.OnIPAddress([&](SettingsForm&) { return ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(std::vector<std::string>{"Error communicating with Corvane. Reconnect and try again."}, prompter_.Texts());
  EXPECT_EQ((std::vector<std::string>{"14 28", "14 32", "14 3c"}), Sent());
}

TEST_F(SettingsExchangeTest, AFailedSetStopsTheRestAndKeepsWhatWasSet) {
  // The credential set's reply carries one extra byte.
  StartUnit({"--fault-on", "0x0A:0x50", "--extra-bytes", "1"});
  SettingsExchange exchange(*session_, prompter_, clock_);
  exchange.OnIPAddress([](SettingsForm& form) {
    form.ipChanged = true;
    form.gateway = "127.0.0.99";
    form.changePassword = true;
    form.newPassword = form.confirmPassword = "pw";
    form.setClock = true;
    return true;
  });
  // Two boxes: first the general exchange error, then the message for the failed step.
  EXPECT_EQ((std::vector<std::string>{"Error communicating with Corvane. Reconnect and try again.",
                                      "Failed to set Corvane user name and password"}),
            prompter_.Texts());
  std::vector<std::string> sent = Sent();
  // The address set and the failed credential set follow the gets. The clock and "0a 32" sets
  // never went out.
  ASSERT_EQ(6u, sent.size()) << ::testing::PrintToString(sent);
  EXPECT_EQ("0a 50 28 00", Prefix(sent.back(), 4));
  // The address set, which went out before the failure, stays applied on the unit.
  EXPECT_EQ("127.0.0.99", sim_->ReadState()["gateway"]);
}

TEST_F(SettingsExchangeTest, ACredentialTooLongForTheUnitIsRefusedNotCut) {
  StartUnit();
  SettingsExchange exchange(*session_, prompter_, clock_);
  // Set after the connection, so this password is the one the credential step pairs with the new
  // user name.
  session_->SetPassword(std::string(25, 'p'));  // e.g. read back from a hand-edited profile
  exchange.OnIPAddress([](SettingsForm& form) {
    form.changeUserName = true;
    form.newUserId = "admin";
    return true;
  });
  ASSERT_EQ(2u, prompter_.boxes.size());
  EXPECT_NE(std::string::npos, prompter_.boxes[0].text.find("password has more than 8 characters"));
  EXPECT_EQ("Failed to set Corvane user name and password", prompter_.boxes[1].text);
  // The length check refuses before sending, so no set goes out after the gets.
  EXPECT_EQ(kGets, Sent());
}

TEST_F(SettingsExchangeTest, NotConnectedSaysSoAndSendsNothing) {
  StartUnit();
  // The unit was reached, then the connection was dropped before the exchange was made.
  session_->Disconnect();
  SettingsExchange exchange(*session_, prompter_, clock_);
  bool ran = false;
  exchange.OnIPAddress([&](SettingsForm&) { return ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(std::vector<std::string>{"Establish a connection with Corvane before this operation."}, prompter_.Texts());
}

}  // namespace
}  // namespace corvane
