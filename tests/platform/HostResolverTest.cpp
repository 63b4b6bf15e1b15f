// Units by host name: which texts are names at all, that address-shaped
// text never reaches a resolver, and what one, several or no addresses make
// of a name. The names come from a resolver of the test's own, never DNS.

#include "platform/HostResolver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/AddressSpellings.h"
#include "tests/support/TableResolver.h"

namespace corvane {
namespace {

using testing::TableResolver;

TEST(HostName, IsSpelledAsDnsSpellsItAndNeverAsANumber) {
  for (const char* name : {"localhost", "unit-3.plant.example", "Unit3.Example.", "a", "x1", "a.b2c", "1.2.3.example",
                           "0x7f.example", "xn--bcher-kva.example"})
    EXPECT_TRUE(IsHostName(name)) << name;
  const std::string longLabel(64, 'a');
  std::string longName;
  while (longName.size() < 254) longName += "abcdefg.";
  longName += "example";
  for (const std::string& text :
       {std::string("-unit"), std::string("unit-"), std::string("a..b"), std::string(".a"), std::string("a_b"),
        std::string("a b"), std::string("unit\n"), std::string("unit:21"), std::string("a/24"), longLabel + ".example",
        longName, std::string("0x7f"), std::string("1.2.3.0x4"), std::string("example.123"), std::string("0X1F"),
        std::string("caf\xc3\xa9.example"), std::string("."), std::string("a\0b", 3)})
    EXPECT_FALSE(IsHostName(text)) << text;
  // Every text some reader takes for an address is no name either, but for
  // the two that are plain names.
  for (const std::string text : test::NotAddresses()) {
    if (text == "abc" || text == "ntp.example.org") continue;
    EXPECT_FALSE(IsHostName(text)) << "\"" << text << "\"";
  }
  for (const std::string& text : test::AliasesOf("127.0.0.1")) EXPECT_FALSE(IsHostName(text)) << text;
}

TEST(ResolveUnitAddress, AddressShapedTextNeverReachesTheResolver) {
  TableResolver resolver;
  // Were they handed on, a resolver would answer these with some address.
  for (const std::string text : {"127.0.0.010", "010.1.2.3", "3232235778", "10.0.0", "10.0.0.1.", "1.2.3.4.5"})
    resolver.Add(text, {"127.0.0.1"});
  const ResolvedUnit plain = ResolveUnitAddress("127.0.0.5", resolver, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.address.ToText(), "127.0.0.5");
  std::vector<std::string> refused = test::AliasesOf("127.0.0.5");
  for (const char* text : test::NotAddresses()) refused.push_back(text);
  for (const char* text : {"127.0.0.010", "010.1.2.3", "3232235778", "10.0.0", "10.0.0.1.", "1.2.3.4.5"})
    refused.push_back(text);
  for (const std::string& text : refused) {
    if (text == "abc" || text == "ntp.example.org") continue;
    EXPECT_EQ(ResolveUnitAddress(text, resolver, nullptr).status, ResolvedUnit::Status::kNoAddressOrName)
        << "\"" << text << "\"";
  }
  EXPECT_TRUE(resolver.Asked().empty()) << resolver.Asked().front();
}

TEST(ResolveUnitAddress, ANameIsOneUnitOnlyWithExactlyOneAddress) {
  TableResolver resolver;
  resolver.Add("one.example", {"127.0.0.7"});
  resolver.Add("twice.example", {"127.0.0.8", "127.0.0.8"});
  resolver.Add("two.example", {"127.0.0.9", "127.0.0.10", "127.0.0.9"});
  resolver.AddFailure("broken.example", "Temporary failure in name resolution");

  const ResolvedUnit one = ResolveUnitAddress("one.example", resolver, nullptr);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.address.ToText(), "127.0.0.7");
  const ResolvedUnit twice = ResolveUnitAddress("twice.example", resolver, nullptr);
  ASSERT_TRUE(twice.ok()) << "the same address twice is one unit";
  EXPECT_EQ(twice.address.ToText(), "127.0.0.8");

  const ResolvedUnit two = ResolveUnitAddress("two.example", resolver, nullptr);
  EXPECT_EQ(two.status, ResolvedUnit::Status::kSeveral);
  ASSERT_EQ(two.candidates.size(), 2u);
  EXPECT_EQ(two.candidates[0].ToText(), "127.0.0.9");
  EXPECT_EQ(two.candidates[1].ToText(), "127.0.0.10");

  EXPECT_EQ(ResolveUnitAddress("nowhere.example", resolver, nullptr).status, ResolvedUnit::Status::kNotFound);
  const ResolvedUnit failed = ResolveUnitAddress("broken.example", resolver, nullptr);
  EXPECT_EQ(failed.status, ResolvedUnit::Status::kFailed);
  EXPECT_EQ(failed.error, "Temporary failure in name resolution");
}

TEST(SystemResolver, ACancelledLookUpReturnsAtOnce) {
  CancelToken cancel;
  cancel.Cancel();
  // Nothing is looked up: the test would otherwise depend on this machine's DNS.
  EXPECT_EQ(SystemResolver().LookUpIpv4("unit.example", &cancel).status, HostLookup::Status::kCancelled);
}

// Only through /etc/hosts, never DNS: skipped where the file does not name
// localhost 127.0.0.1 alone.
TEST(SystemResolver, LocalhostFromTheHostsFile) {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  bool listed = false;
  while (std::getline(hosts, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    words >> address;
    while (words >> name)
      if (name == "localhost" && address.find('.') != std::string::npos) listed = listed || address == "127.0.0.1";
  }
  if (!listed) GTEST_SKIP() << "/etc/hosts does not name localhost 127.0.0.1";
  CancelToken cancel;
  const HostLookup lookup = SystemResolver().LookUpIpv4("localhost", &cancel);
  ASSERT_EQ(lookup.status, HostLookup::Status::kFound) << lookup.error;
  ASSERT_EQ(lookup.addresses.size(), 1u);
  EXPECT_EQ(lookup.addresses[0].ToText(), "127.0.0.1");
}

}  // namespace
}  // namespace corvane
