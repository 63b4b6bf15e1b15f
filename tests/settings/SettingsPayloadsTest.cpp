/*
 * Tests the code that turns settings into request messages and reads the unit's replies back. Each
 * builder writes into a DeviceMessage a command byte, a sub byte and a two-byte little-endian
 * payload length, then the payload from offset 4; WireLength is that length plus the 4 header
 * bytes. A builder that refuses its input returns false and leaves the message as it was, some
 * builders also giving a refusal text. Decoders read their fields from offset 4 of a reply.
 * TimeZoneRuleText is checked alone and again through MakeSetTimeZone, which embeds its rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/SettingsPayloads.h"
#include "tests/support/AddressSpellings.h"

namespace corvane {
namespace {

// Copies count bytes starting at from, so a text field can be compared as a string, embedded zeros
// included.
std::string Bytes(const DeviceMessage& m, size_t from, size_t count) {
  return std::string(reinterpret_cast<const char*>(m.bytes) + from, count);
}

struct RuleCase {
  const char* display;
  const char* rule;  // nullptr: refused
};

// The rule is the text between the brackets with "XXX" appended, after which its fourth character
// is turned: '-' becomes '+', while '+' and 'X' become '-'. So "(GMT)" first gives "GMTXXX", and
// its fourth character X becomes '-', giving "GMT-XX". A rule shorter than four characters stays
// as it is. Names without an opening bracket are refused.
TEST(TimeZoneRuleText, TurnsTheBracketedOffsetIntoAWestPositiveRule) {
  const RuleCase cases[] = {
      {"(GMT-05:00) Eastern Time (US & Canada)", "GMT+05:00XXX"},
      {"(GMT+01:00) Amsterdam, Berlin", "GMT-01:00XXX"},
      {"(GMT) Casablanca, Monrovia", "GMT-XX"},
      {"(GMT+05:45) Kathmandu", "GMT-05:45XXX"},
      {"(GMT-03:30)", "GMT+03:30XXX"},
      {"(A) short", "AXX-"},  // the fourth character is an X of the tail: it becomes the sign
      {"() empty", "XXX"},    // nothing to turn
      {"No bracket at all", nullptr},
      {")GMT", nullptr},
      {"", nullptr},
  };
  for (const RuleCase& c : cases) {
    std::string rule;
    bool ok = TimeZoneRuleText(c.display, &rule);
    if (c.rule == nullptr) {
      EXPECT_FALSE(ok) << c.display;
    } else {
      ASSERT_TRUE(ok) << c.display;
      EXPECT_EQ(c.rule, rule) << c.display;
    }
  }
}

// The payload is 80 bytes, 84 on the wire. Byte 4 holds the index, byte 5 the rule length, bytes 6
// to 17 the rule, byte 18 the name length, and the name starts at byte 19. Byte 9, that is 6 + 3,
// is the rule's fourth character, where the turned sign lands.
TEST(SetTimeZone, LaysOutIndexRuleAndNameInEightyBytes) {
  const std::string name = "(GMT-05:00) Eastern Time (US & Canada)";
  DeviceMessage m(0, 0, 0);
  std::string refusal;
  ASSERT_TRUE(MakeSetTimeZone(12, name, &m, &refusal));
  EXPECT_EQ(0x0A, m.bytes[0]);
  EXPECT_EQ(0x3C, m.bytes[1]);
  EXPECT_EQ(80, m.Length());
  EXPECT_EQ(84u, m.WireLength());
  EXPECT_EQ(12, m.bytes[4]);
  EXPECT_EQ(12, m.bytes[5]);
  EXPECT_EQ("GMT+05:00XXX", Bytes(m, 6, 12));
  EXPECT_EQ('+', m.bytes[9]);
  EXPECT_EQ(name.size(), m.bytes[18]);
  EXPECT_EQ(name, Bytes(m, 19, name.size()));
}

// Without an offset the rule is six characters, and its length byte says so.
TEST(SetTimeZone, GmtWithoutOffsetSendsTheSixCharacterRule) {
  DeviceMessage m(0, 0, 0);
  std::string refusal;
  ASSERT_TRUE(MakeSetTimeZone(0, "(GMT) Casablanca, Monrovia", &m, &refusal));
  EXPECT_EQ(6, m.bytes[5]);
  EXPECT_EQ("GMT-XX", Bytes(m, 6, 6));
}

// 19 + 65 = 84, the last wire byte, so a 65-character name fits and a 66th character is refused as
// too long. The refused message keeps its first byte 0x55, showing nothing was written. A name
// with no bracketed offset, and an index of 256 that a single byte cannot hold, are also refused
// with a text.
TEST(SetTimeZone, RefusesWhatCannotBeSentFaithfully) {
  // "(GMT-05:00)" has n = 9: a name of 65 characters fills the payload to its last byte.
  std::string fits = "(GMT-05:00) " + std::string(65 - 12, 'x');
  ASSERT_EQ(65u, fits.size());
  DeviceMessage m(0, 0, 0);
  std::string refusal;
  EXPECT_TRUE(MakeSetTimeZone(3, fits, &m, &refusal));
  EXPECT_EQ(fits, Bytes(m, 19, 65));

  DeviceMessage untouched(0x55, 0x55, 0x5555);
  EXPECT_FALSE(MakeSetTimeZone(3, fits + "y", &untouched, &refusal));
  EXPECT_NE(std::string::npos, refusal.find("too long"));
  EXPECT_EQ(0x55, untouched.bytes[0]);

  refusal.clear();
  EXPECT_FALSE(MakeSetTimeZone(3, "Eastern Time", &m, &refusal));
  EXPECT_FALSE(refusal.empty());

  refusal.clear();
  EXPECT_FALSE(MakeSetTimeZone(256, "(GMT) Casablanca", &m, &refusal));
  EXPECT_FALSE(refusal.empty());
}

// The user name takes bytes 4 to 23 and the password bytes 24 to 43, each ending in a zero. 19
// characters is the longest that leaves room for that zero, so 20 is refused with a text naming
// the field.
TEST(SetUserPassword, TwoTwentyByteFieldsWithTerminators) {
  DeviceMessage m(0, 0, 0);
  std::string refusal;
  const std::string longest(19, 'u');
  ASSERT_TRUE(MakeSetUserPassword(longest, "pw", &m, &refusal));
  EXPECT_EQ(0x0A, m.bytes[0]);
  EXPECT_EQ(0x50, m.bytes[1]);
  EXPECT_EQ(40, m.Length());
  EXPECT_EQ(44u, m.WireLength());
  EXPECT_EQ(longest, Bytes(m, 4, 19));
  EXPECT_EQ(0, m.bytes[23]);
  EXPECT_EQ("pw", Bytes(m, 24, 2));
  EXPECT_EQ(0, m.bytes[26]);

  EXPECT_FALSE(MakeSetUserPassword(std::string(20, 'u'), "pw", &m, &refusal));
  EXPECT_NE(std::string::npos, refusal.find("user name"));
  EXPECT_FALSE(MakeSetUserPassword("user", std::string(20, 'p'), &m, &refusal));
  EXPECT_NE(std::string::npos, refusal.find("password"));
}

// Addresses go out most significant octet first, four bytes each from offset 4, in the order
// address, mask, DNS, gateway; the blank DNS becomes four zeros. The message starts as a query so
// the test sees every byte overwritten.
TEST(SetIpSettings, AddressesInNetworkOrderAndABlankFieldAsZeros) {
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  ASSERT_TRUE(MakeSetIpSettings("192.168.1.2", "255.255.255.0", "", "10.0.0.1", &m));
  EXPECT_EQ(20u, m.WireLength());
  const uint8_t expected[] = {0x0A, 0x28, 16, 0, 192, 168, 1, 2, 255, 255, 255, 0, 0, 0, 0, 0, 10, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(expected, m.bytes, sizeof expected));
}

// Text that fails to parse is never sent as some other address. The address, the gateway and the
// time server each refuse it, and the message keeps its query command.
TEST(SetIpSettings, TextThatIsNoAddressIsNeverSentAsSomeOtherAddress) {
  for (const char* text : test::NotAddresses()) {
    if (*text == '\0') continue;  // blank: 0.0.0.0
    SCOPED_TRACE(text);
    DeviceMessage m(kCmdQuery, kSubVersion, 0);
    EXPECT_FALSE(MakeSetIpSettings(text, "255.0.0.0", "", "", &m));
    EXPECT_FALSE(MakeSetIpSettings("10.0.0.5", "255.0.0.0", "", text, &m));
    EXPECT_FALSE(MakeSetTimeSync(false, text, &m));
    EXPECT_EQ(m.bytes[0], kCmdQuery);  // left as it was
  }
}

// The payload is the one-byte switch followed by four address bytes, so the address starts at
// offset 5, off the four-byte boundary.
TEST(SetTimeSync, NineBytesWithTheServerUnaligned) {
  DeviceMessage m(kCmdQuery, kSubVersion, 0);
  ASSERT_TRUE(MakeSetTimeSync(true, "127.0.0.9", &m));  // the flag goes out as 1
  EXPECT_EQ(9u, m.WireLength());
  const uint8_t expected[] = {0x0A, 0x32, 0x05, 0x00, 0x01, 127, 0, 0, 9};
  EXPECT_EQ(0, std::memcmp(expected, m.bytes, sizeof expected));
  ASSERT_TRUE(MakeSetTimeSync(false, "", &m));  // SNTP off with no server: 0.0.0.0
  const uint8_t off[] = {0x0A, 0x32, 0x05, 0x00, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(off, m.bytes, sizeof off));
}

// Eight two-byte little-endian fields in the record's order, from offset 4. For example, 999
// milliseconds go out as 0xE7 0x03, since 3 × 256 + 231 = 999.
TEST(SetClock, SixteenBytesOfTheRecord) {
  const DateTimeRecord t{2026, 12, 6, 12, 17, 30, 5, 999};  // a Saturday, 17:30:05.999
  DeviceMessage m = MakeSetClock(t);
  EXPECT_EQ(20u, m.WireLength());
  EXPECT_EQ(0x46, m.bytes[1]);
  const uint8_t expected[] = {0xEA, 0x07, 12, 0, 6, 0, 12, 0, 17, 0, 30, 0, 5, 0, 0xE7, 0x03};
  EXPECT_EQ(0, std::memcmp(expected, m.bytes + 4, sizeof expected));
}

// Each decoder reads from offset 4, where the builders write. A run of four zero bytes comes back
// as an all-zero address. The clock text takes the second field, then the fourth, then the first,
// skipping the third. The time-zone index byte is read unsigned, so 200 stays 200.
TEST(Decoders, ReadTheRepliesWhereTheyLand) {
  DeviceMessage ip(0x14, 0x28, 0);
  const uint8_t addresses[] = {127, 0, 0, 5, 255, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 254};
  std::memcpy(ip.bytes + 4, addresses, sizeof addresses);
  IpSettings s = DecodeIpSettings(ip);
  EXPECT_EQ("127.0.0.5", s.ipAddress);
  EXPECT_EQ("255.0.0.0", s.subnetMask);
  EXPECT_EQ("0.0.0.0", s.dns);
  EXPECT_EQ("10.1.2.254", s.gateway);

  DeviceMessage sntp(0x14, 0x32, 0);
  // Reply layout: switch byte, status byte, then the server's four octets.
  const uint8_t reply[] = {1, 0, 192, 168, 0, 10};
  std::memcpy(sntp.bytes + 4, reply, sizeof reply);
  SntpSettings t = DecodeSntpSettings(sntp);
  EXPECT_TRUE(t.enabled);
  EXPECT_FALSE(t.lastSyncGood);
  EXPECT_EQ("192.168.0.10", t.server);
  // Any status byte but 0 is a good last contact, and any switch byte but 0 is on.
  sntp.bytes[4] = 2;
  sntp.bytes[5] = 7;
  t = DecodeSntpSettings(sntp);
  EXPECT_TRUE(t.enabled);
  EXPECT_TRUE(t.lastSyncGood);

  DeviceMessage clock(0x14, 0x46, 0);
  const uint8_t when[] = {0xCF, 0x07, 3, 0, 0, 0, 7, 0, 8, 0, 5, 0, 3, 0, 0, 0};
  std::memcpy(clock.bytes + 4, when, sizeof when);
  EXPECT_EQ("03/07/1999 08:05:03", DecodeClockText(clock));

  DeviceMessage zone(0x14, 0x3C, 0);
  zone.bytes[4] = 200;
  EXPECT_EQ(200, DecodeTimeZoneIndex(zone));
}

}  // namespace
}  // namespace corvane
