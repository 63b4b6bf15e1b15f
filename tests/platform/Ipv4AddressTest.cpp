/*
 * Tests the IPv4 address type. Strict dotted-decimal parsing must round-trip through `ToText`,
 * host and network byte order must match, and a mask must be contiguous before its prefix length
 * is read.
 */
#include "platform/Ipv4Address.h"

#include <gtest/gtest.h>

#include "tests/support/AddressSpellings.h"

namespace corvane {
namespace {

TEST(ParseIpv4, TakesOnlyFourDecimalPartsWithoutLeadingZeros) {
  const struct {
    const char* text;
    uint32_t hostOrder;
  } good[] = {
      {"0.0.0.0", 0},
      {"127.0.0.1", 0x7F000001},
      {"192.168.1.2", 0xC0A80102},
      {"255.255.255.255", 0xFFFFFFFF},
      {"10.0.0.10", 0x0A00000A},
      {"100.200.0.250", 0x64C800FA},
  };
  // Each good case must also print back as exactly the same text.
  for (const auto& c : good) {
    const std::optional<Ipv4Address> parsed = ParseIpv4(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->HostOrder(), c.hostOrder) << c.text;
    EXPECT_EQ(parsed->ToText(), c.text);
  }
  // The shared list of near-miss spellings that no reader may accept.
  for (const char* text : test::NotAddresses()) EXPECT_FALSE(ParseIpv4(text)) << "\"" << text << "\"";
  // A NUL inside is not the end of the text.
  EXPECT_FALSE(ParseIpv4(std::string_view("10.0.0.1\0.5", 11)));
}

TEST(ParseIpv4, NetworkOrderIsTheWireOrder) {
  const Ipv4Address a = *ParseIpv4("192.168.1.2");
  const uint32_t wire = a.NetworkOrder();
  // Whatever the host's endianness, the first byte in memory must be the first octet.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&wire);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 2);
  EXPECT_EQ(Ipv4Address::FromNetworkOrder(wire), a);
}

TEST(SubnetMask, OnlyOnesThenZerosIsAMask) {
  const struct {
    const char* mask;
    bool contiguous;
    unsigned prefix;
  } cases[] = {
      {"255.255.255.0", true, 24},   {"255.255.252.0", true, 22}, {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 32}, {"128.0.0.0", true, 1},      {"255.0.255.0", false, 0},
      {"0.0.0.255", false, 0},       {"255.255.255.1", false, 0}, {"254.255.255.0", false, 0},
  };
  for (const auto& c : cases) {
    const Ipv4Address mask = *ParseIpv4(c.mask);
    EXPECT_EQ(IsContiguousMask(mask), c.contiguous) << c.mask;
    if (c.contiguous) {
      EXPECT_EQ(MaskPrefixLength(mask), c.prefix) << c.mask;
    }
  }
}

}  // namespace
}  // namespace corvane
