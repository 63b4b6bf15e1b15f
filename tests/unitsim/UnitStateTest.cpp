// The simulated unit's request framing and answers, in-process.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "unitsim/ControlServer.h"
#include "unitsim/UnitState.h"

namespace unitsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a set frame: the set code, the item, the payload length as two bytes with the low byte
// first, then the payload. For 300 bytes the length bytes are 0x2C then 0x01.
Bytes SetRequest(uint8_t item, const Bytes& payload) {
  Bytes r = {kCodeSet, item, static_cast<uint8_t>(payload.size() & 0xFF), static_cast<uint8_t>(payload.size() >> 8)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// Turns Describe's text into a map by splitting each line at its first '=', so a value may hold
// '=' itself. Lines without '=' are skipped, and a key seen twice keeps its last value.
std::map<std::string, std::string> Parse(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Reads four reply bytes as a little-endian word. Bytes 00 00 00 02 give 33554432. The top byte is
// widened first so that shifting it by 24 cannot reach the sign bit of an int.
uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Decodes eight little-endian 16-bit words starting at `at`, so the reply needs at least at + 16
// bytes.
DateTime Record(const Bytes& b, size_t at = 0) {
  DateTime d{};
  for (size_t i = 0; i < 8; ++i) d[i] = static_cast<uint16_t>(b[at + 2 * i] | (b[at + 2 * i + 1] << 8));
  return d;
}

// The inverse of Record: each word becomes two bytes, low byte first, so a DateTime always encodes
// to 16 bytes.
Bytes Encode(const DateTime& d) {
  Bytes b;
  for (uint16_t w : d) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  return b;
}

// Milliseconds since 1970 of a valid record, for comparing clocks.
int64_t ToMs(const DateTime& d) {
  // Uses the year, month, day, hour, minute and second fields and adds d[7] as milliseconds. d[2]
  // is not read. timegm takes the fields as UTC, so two records compare the same way whatever the
  // machine's zone.
  struct tm tm {};
  tm.tm_year = d[0] - 1900;
  tm.tm_mon = d[1] - 1;
  tm.tm_mday = d[3];
  tm.tm_hour = d[4];
  tm.tm_min = d[5];
  tm.tm_sec = d[6];
  return static_cast<int64_t>(timegm(&tm)) * 1000 + d[7];
}

// ---------------------------------------------------------------- framing

TEST(RequestReaderTest, CutsRequestsWhateverTheChunks) {
  // Five requests of each framing kind, including a set with no payload and a code the unit does
  // not know. Framing is checked apart from whether the unit would answer them.
  const Bytes probe = {0x14, 0x64};
  const Bytes sntp = SetRequest(kItemSntp, {1, 127, 0, 0, 9});
  const Bytes reset = {0x1E, 0x00};
  const Bytes emptySet = SetRequest(kItemCredentials, {});
  const Bytes unknown = {0x77, 0x01};
  Bytes stream;
  for (const Bytes* r : {&probe, &sntp, &reset, &emptySet, &unknown}) stream.insert(stream.end(), r->begin(), r->end());

  // A chunk of 1 splits every header byte by byte, 3 and 7 cut headers at odd places, and the
  // whole stream arrives in one feed.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    RequestReader reader;
    std::vector<Bytes> got;
    Bytes request;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      // The last chunk is cut short so that it never reads past the stream.
      reader.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
      RequestReader::Result r;
      while ((r = reader.Next(&request)) == RequestReader::Result::kRequest) got.push_back(request);
      ASSERT_EQ(r, RequestReader::Result::kNeedMore);
    }
    EXPECT_EQ(got, (std::vector<Bytes>{probe, sntp, reset, emptySet, unknown}));
    // Every fed byte has gone into some request, with nothing left buffered.
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(RequestReaderTest, SetLongerThanUnitBufferIsRefused) {
  // 300 payload bytes fit the unit's buffer; 301 do not, and nothing after
  // such a header can be framed.
  RequestReader fits;
  // Length bytes 0x2C, 0x01 read little-endian give 300.
  Bytes header = {kCodeSet, 0x28, 0x2C, 0x01};  // N = 300
  fits.Feed(header.data(), header.size());
  Bytes request;
  // A complete header is not a request until all 300 payload bytes have come.
  EXPECT_EQ(fits.Next(&request), RequestReader::Result::kNeedMore);
  Bytes payload(300, 0xAB);
  fits.Feed(payload.data(), payload.size());
  ASSERT_EQ(fits.Next(&request), RequestReader::Result::kRequest);
  // 4 header bytes plus 300 payload bytes.
  EXPECT_EQ(request.size(), 304u);

  for (uint16_t n : {uint16_t{301}, uint16_t{0xFFFF}}) {
    RequestReader tooLong;
    Bytes h = {kCodeSet, 0x28, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
    // With only three bytes in, the high length byte is missing, so the reader cannot yet judge
    // the length.
    tooLong.Feed(h.data(), 3);
    EXPECT_EQ(tooLong.Next(&request), RequestReader::Result::kNeedMore);
    tooLong.Feed(h.data() + 3, 1);
    // The fourth byte alone decides it: kTooLong comes at once, without waiting for any payload.
    EXPECT_EQ(tooLong.Next(&request), RequestReader::Result::kTooLong) << n;
  }
}

// ---------------------------------------------------------------- answers

struct ReplyCase {
  Bytes request;
  size_t replyBytes;
};

TEST(UnitStateTest, EveryCommandAnswersWithItsReplyLength) {
  const std::vector<ReplyCase> cases = {
      {{0x14, 0x64}, 2},
      {{0x14, 0x28}, 16},
      {{0x14, 0x32}, 6},
      {{0x14, 0x3C}, 1},
      {{0x14, 0x46}, 16},
      {{0x14, 0x5A}, 300},
      {{0x14, 0x6E}, 8},
      {{0x14, 0x78}, 16},
      {{0x14, 0x82}, 4},
      {{0x14, 0x8C}, 24},
      {SetRequest(0x28, Bytes(16, 1)), 1},
      {SetRequest(0x32, Bytes(5, 1)), 1},
      {SetRequest(0x3C, Bytes(80, 0)), 1},
      {SetRequest(0x46, Bytes(16, 0)), 1},
      {SetRequest(0x50, Bytes(40, 'a')), 1},
      {{0x1E, 0x00}, 1},
  };
  // One state serves every case, so its request count must equal the number of cases.
  UnitState state;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(HexLine(c.request));
    const Response r = state.Handle(c.request);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.reply.size(), c.replyBytes);
    // Sets and the reset answer with the single acknowledgement byte; only queries carry data.
    if (c.request[0] != kCodeQuery) {
      EXPECT_EQ(r.reply, Bytes{0x01});
    }
  }
  EXPECT_EQ(state.Requests(), cases.size());
}

TEST(UnitStateTest, UnknownOrShortRequestsAreNotAnswered) {
  const std::vector<Bytes> cases = {
      {0x14, 0x00},                    // no such item
      {0x14, 0x50},                    // credentials can only be set
      {0x1E, 0x01},                    // reset has sub-code 0 only
      {0x55, 0x55},                    // no such command
      SetRequest(0x64, {1, 2}),        // the version cannot be set
      SetRequest(0x28, Bytes(15, 1)),  // one address byte short
      SetRequest(0x32, Bytes(4, 1)),
      SetRequest(0x46, Bytes(15, 1)),
      SetRequest(0x50, Bytes(39, 'a')),
      SetRequest(0x3C, {}),  // not even the index
  };
  UnitState state;
  // A snapshot to show that refused requests leave the unit as it was.
  const std::string before = state.Describe();
  for (const Bytes& request : cases) {
    SCOPED_TRACE(HexLine(request));
    const Response r = state.Handle(request);
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_FALSE(r.closeConnection);
  }
  // Refused requests are not counted.
  EXPECT_EQ(state.Requests(), 0u);
  auto a = Parse(before), b = Parse(state.Describe());
  // The clock is left out because a never-set clock follows the PC and may move between the two
  // Describe calls.
  a.erase("clock");
  b.erase("clock");
  EXPECT_EQ(a, b) << "a refused request changed the unit";
}

TEST(UnitStateTest, VersionProbeAnswersLittleEndian) {
  UnitState state;
  // The default version 0x0201 goes out low byte first, as 01 02.
  EXPECT_EQ(state.Handle({0x14, 0x64}).reply, (Bytes{0x01, 0x02}));
  std::string error;
  ASSERT_TRUE(state.Set("version", "0x0202", &error)) << error;
  EXPECT_EQ(state.Handle({0x14, 0x64}).reply, (Bytes{0x02, 0x02}));
}

TEST(UnitStateTest, SetsAreReadBack) {
  UnitState state;
  // Four addresses of four bytes each; Describe below shows their order: ip, mask, dns, gateway.
  const Bytes addresses = {192, 168, 1, 2, 255, 255, 255, 0, 10, 0, 0, 1, 192, 168, 1, 254};
  ASSERT_TRUE(state.Handle(SetRequest(kItemIp, addresses)).answered);
  EXPECT_EQ(state.Handle({0x14, 0x28}).reply, addresses);

  // Any non-zero enable byte means on; the status is the unit's own and stays.
  ASSERT_TRUE(state.Handle(SetRequest(kItemSntp, {7, 127, 0, 0, 5})).answered);
  // The enable byte 7 is stored as 1, and the status byte in the reply is the unit's own 0, not
  // anything from the set.
  EXPECT_EQ(state.Handle({0x14, 0x32}).reply, (Bytes{1, 0, 127, 0, 0, 5}));

  Bytes tz(80, 0);
  tz[0] = 42;
  ASSERT_TRUE(state.Handle(SetRequest(kItemTimeZone, tz)).answered);
  // The time zone query answers with the index byte only.
  EXPECT_EQ(state.Handle({0x14, 0x3C}).reply, Bytes{42});

  const auto s = Parse(state.Describe());
  EXPECT_EQ(s.at("ip"), "192.168.1.2");
  EXPECT_EQ(s.at("mask"), "255.255.255.0");
  EXPECT_EQ(s.at("dns"), "10.0.0.1");
  EXPECT_EQ(s.at("gateway"), "192.168.1.254");
  EXPECT_EQ(s.at("sntp_enabled"), "1");
  EXPECT_EQ(s.at("sntp_status"), "0");
  EXPECT_EQ(s.at("sntp_server"), "127.0.0.5");
  EXPECT_EQ(s.at("tz_index"), "42");
}

// Payload layout: index, rule length R, rule, name length L, name, then zero padding up to `size`.
// resize also cuts the payload if it is longer than `size`.
Bytes TimeZonePayload(uint8_t index, const std::string& rule, const std::string& name, size_t size = 80) {
  Bytes p = {index, static_cast<uint8_t>(rule.size())};
  p.insert(p.end(), rule.begin(), rule.end());
  p.push_back(static_cast<uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  p.resize(size, 0);
  return p;
}

TEST(UnitStateTest, TimeZoneRuleAndNameAreTakenFromThePayload) {
  UnitState state;
  const std::string name = "(GMT-05:00) Eastern Time (US & Canada)";
  // The rule and name are stored as sent, even though they do not agree with each other.
  ASSERT_TRUE(state.Handle(SetRequest(kItemTimeZone, TimeZonePayload(11, "GMT+05:00XXX", name))).answered);
  const auto s = Parse(state.Describe());
  EXPECT_EQ(s.at("tz_index"), "11");
  EXPECT_EQ(s.at("tz_rule"), "GMT+05:00XXX");
  EXPECT_EQ(s.at("tz_name"), name);
}

struct TzCase {
  const char* what;
  Bytes payload;
  std::string rule, name;
};

TEST(UnitStateTest, TimeZoneLengthsNeverReachPastThePayload) {
  // Each payload is exactly as long as sent, so a read past it shows up under
  // the address sanitizer as well as in the stored lengths.
  Bytes hugeRule = {3, 255};
  hugeRule.resize(80, 'r');
  // The rule "ab" takes bytes 1 to 4. L says 255, but only 80 - 5 = 75 bytes remain for the name.
  Bytes hugeName = {3, 2, 'a', 'b', 255};
  hugeName.resize(80, 'n');
  // The short payloads show that a set of even one byte (the index) is answered, whereas an empty
  // one is refused.
  const std::vector<TzCase> cases = {
      {"R beyond the payload", hugeRule, std::string(78, 'r'), ""},
      {"L beyond the payload", hugeName, "ab", std::string(75, 'n')},
      {"index only", {9}, "", ""},
      {"R announced, nothing follows", {9, 5}, "", ""},
      {"rule fills it, no L", {9, 3, 'a', 'b', 'c'}, "abc", ""},
  };
  for (const TzCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitState state;
    const Response r = state.Handle(SetRequest(kItemTimeZone, c.payload));
    EXPECT_TRUE(r.answered);
    const auto s = Parse(state.Describe());
    EXPECT_EQ(s.at("tz_index"), std::to_string(c.payload[0]));
    EXPECT_EQ(s.at("tz_rule"), c.rule);
    EXPECT_EQ(s.at("tz_name"), c.name);
  }
}

struct CredentialCase {
  const char* what;
  std::string userField, passwordField;  // raw 20-byte fields
  std::string user, password;
};

TEST(UnitStateTest, CredentialsEndAtNulAndNeverLeaveTheirField) {
  const std::vector<CredentialCase> cases = {
      {"terminated", std::string("admin\0junk", 10), "secret", "admin", "secret"},
      {"full field, no NUL", std::string(20, 'u'), std::string(20, 'p'), std::string(20, 'u'), std::string(20, 'p')},
      {"empty user", "", "pw", "", "pw"},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The user field is bytes 0 to 19 and the password field bytes 20 to 39. Both are zero-filled,
    // so a short value is NUL-terminated.
    Bytes payload(40, 0);
    // Copying at most 20 bytes keeps each value inside its own field.
    std::memcpy(payload.data(), c.userField.data(), std::min<size_t>(20, c.userField.size()));
    std::memcpy(payload.data() + 20, c.passwordField.data(), std::min<size_t>(20, c.passwordField.size()));
    UnitState state;
    ASSERT_TRUE(state.Handle(SetRequest(kItemCredentials, payload)).answered);
    EXPECT_EQ(state.User(), c.user);
    EXPECT_EQ(state.Password(), c.password);
    EXPECT_TRUE(state.CheckLogin(c.user, c.password));
    // Once credentials are set, the default login no longer works.
    EXPECT_FALSE(state.CheckLogin("ajzskgt", "voidpwd"));
  }
}

TEST(UnitStateTest, DefaultCredentialsAreTheToolsPlaceholders) {
  UnitState state;
  EXPECT_TRUE(state.CheckLogin("ajzskgt", "voidpwd"));
  // The password comparison is case-sensitive, and empty credentials never match the defaults.
  EXPECT_FALSE(state.CheckLogin("ajzskgt", "VOIDPWD"));
  EXPECT_FALSE(state.CheckLogin("", ""));
}

struct AdvanceCase {
  DateTime from;
  int64_t ms;
  DateTime to;
};

TEST(UnitStateTest, AdvanceCarriesIntoTheCalendar) {
  // The first case carries 200 ms through seconds, minutes, hours, day, month and year:
  // 23:59:59.900 becomes 00:00:00.100 on the first of January 2000, with the weekday moving from 5
  // to 6. 2100 is divisible by 100 but not 400, so it has no 29 February. The zero advances show
  // that the weekday is recomputed even when no time passes.
  const std::vector<AdvanceCase> cases = {
      {{1999, 12, 5, 31, 23, 59, 59, 900}, 200, {2000, 1, 6, 1, 0, 0, 0, 100}},
      {{2000, 2, 1, 28, 12, 0, 0, 0}, 86400000, {2000, 2, 2, 29, 12, 0, 0, 0}},  // leap year
      {{2100, 2, 0, 28, 12, 0, 0, 0}, 86400000, {2100, 3, 1, 1, 12, 0, 0, 0}},   // no leap day
      {{2024, 2, 4, 29, 8, 5, 3, 0}, 0, {2024, 2, 4, 29, 8, 5, 3, 0}},
      {{2024, 2, 0, 29, 8, 5, 3, 0}, 0, {2024, 2, 4, 29, 8, 5, 3, 0}},  // a wrong weekday is fixed
  };
  for (const AdvanceCase& c : cases) EXPECT_EQ(AdvanceDateTime(c.from, c.ms), c.to);
}

TEST(UnitStateTest, ClockRunsOnFromTheSetValue) {
  UnitState state;
  const DateTime set = {1999, 3, 0, 7, 8, 5, 3, 0};
  // The clock is set through the protocol, exactly as a client would set it.
  ASSERT_TRUE(state.Handle(SetRequest(kItemClock, Encode(set))).answered);
  const DateTime got = Record(state.Handle({0x14, 0x46}).reply);
  // The clock reads as the set value plus the real time since, which must be under 30 s.
  const int64_t elapsed = ToMs(got) - ToMs(set);
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 30000);
  // The state file keeps the value as set, weekday included, not the ticking time.
  EXPECT_EQ(Parse(state.Describe()).at("clock"), "1999 3 0 7 8 5 3 0");
}

TEST(UnitStateTest, ClockNeverSetFollowsThePc) {
  UnitState state;
  const DateTime before = LocalNow();
  // A never-set clock reads the PC's local time, so the reply must fall between the readings taken
  // before and after it.
  const DateTime got = Record(state.Handle({0x14, 0x46}).reply);
  const DateTime after = LocalNow();
  EXPECT_TRUE(IsValidDateTime(got));
  EXPECT_GE(ToMs(got), ToMs(before));
  EXPECT_LE(ToMs(got), ToMs(after));
}

TEST(UnitStateTest, ClockSetToNoRealDateStandsStill) {
  UnitState state;
  const DateTime nonsense = {2024, 13, 9, 40, 25, 61, 61, 1500};
  ASSERT_TRUE(state.Handle(SetRequest(kItemClock, Encode(nonsense))).answered);
  // A record that is no real date is echoed back unchanged, without being advanced.
  EXPECT_EQ(Record(state.Handle({0x14, 0x46}).reply), nonsense);
}

TEST(UnitStateTest, StatusRepliesCarryTheStateLittleEndian) {
  UnitState state;
  std::string error;
  ASSERT_TRUE(state.Set("unmerged", "1 2 3 4 5 4294967295", &error)) << error;
  ASSERT_TRUE(state.Set("free_storage", "2147483648", &error)) << error;
  ASSERT_TRUE(state.Set("startup", "1999 7 0 4 9 5 0 0", &error)) << error;

  const Bytes memory = state.Handle({0x14, 0x6E}).reply;
  // The memory reply holds two 32-bit words at their default values.
  EXPECT_EQ(U32(memory, 0), 33554432u);
  EXPECT_EQ(U32(memory, 4), 1048576u);
  // 2147483648 has the top bit set, so storage uses the full unsigned 32-bit range.
  EXPECT_EQ(U32(state.Handle({0x14, 0x82}).reply, 0), 2147483648u);
  const Bytes unmerged = state.Handle({0x14, 0x8C}).reply;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(U32(unmerged, 4 * i), i + 1);
  // The sixth unmerged count is the largest 32-bit value.
  EXPECT_EQ(U32(unmerged, 20), 4294967295u);
  EXPECT_EQ(Record(state.Handle({0x14, 0x78}).reply), (DateTime{1999, 7, 0, 4, 9, 5, 0, 0}));
}

TEST(UnitStateTest, StartupTimeDefaultsToProgramStart) {
  const DateTime before = LocalNow();
  UnitState state;
  // With no preset, the startup time is taken when the state is constructed, between the two clock
  // readings.
  const DateTime startup = Record(state.Handle({0x14, 0x78}).reply);
  EXPECT_GE(ToMs(startup), ToMs(before));
  EXPECT_LE(ToMs(startup), ToMs(LocalNow()));
}

TEST(UnitStateTest, DescriptionIsNulPaddedTo300Bytes) {
  UnitState state;
  Bytes reply = state.Handle({0x14, 0x5A}).reply;
  ASSERT_EQ(reply.size(), 300u);
  // The default description, followed by NUL bytes up to 300.
  const std::string text = "Corvane unit simulator";
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + static_cast<long>(text.size())), text);
  EXPECT_TRUE(
      std::all_of(reply.begin() + static_cast<long>(text.size()), reply.end(), [](uint8_t b) { return b == 0; }));

  // A full 300 bytes without a terminator is what a unit may send; 301 cannot be.
  std::string error;
  // Exactly 300 bytes are accepted, and the reply then has no terminator at all.
  ASSERT_TRUE(state.Set("description", std::string(300, 'x'), &error)) << error;
  reply = state.Handle({0x14, 0x5A}).reply;
  EXPECT_EQ(reply, Bytes(300, 'x'));
  EXPECT_FALSE(state.Set("description", std::string(301, 'x'), &error));
}

TEST(UnitStateTest, ResetAcknowledgesCountsAndDropsTheLink) {
  UnitState state;
  const Response r = state.Handle({0x1E, 0x00});
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.reply, Bytes{0x01});
  // Only the reset reply asks for the connection to be closed; the probe after it does not.
  EXPECT_TRUE(r.closeConnection);
  EXPECT_EQ(state.Resets(), 1u);
  EXPECT_EQ(Parse(state.Describe()).at("resets"), "1");
  EXPECT_FALSE(state.Handle({0x14, 0x64}).closeConnection);
}

TEST(UnitStateTest, PresetsRefuseWhatDoesNotFit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"colour", "blue"},
      {"ip", "1.2.3"},
      {"ip", "1.2.3.256"},
      {"version", "70000"},
      {"version", "-1"},
      {"unmerged", "1 2 3 4 5"},
      {"unmerged", "1 2 3 4 5 6 7"},
      {"user", std::string(21, 'u')},
      {"clock", "2024 1 1"},
      {"mem_total", "4294967296"},
      {"tz_index", "256"},
      {"sntp_enabled", "x"},
  };
  // A fresh state for each case, so one refusal cannot affect the next.
  for (const auto& [key, value] : cases) {
    UnitState state;
    std::string error;
    EXPECT_FALSE(state.Set(key, value, &error)) << key << "=" << value;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UnitStateTest, DescribeNamesEveryStateKey) {
  UnitState state;
  const auto s = Parse(state.Describe());
  // All 23 keys must appear, even when nothing was ever set.
  for (const char* key :
       {"ip",           "mask",    "dns",      "gateway", "sntp_enabled", "sntp_status", "sntp_server", "tz_index",
        "tz_rule",      "tz_name", "clock",    "user",    "password",     "description", "mem_total",   "mem_heap",
        "free_storage", "startup", "unmerged", "version", "resets",       "requests",    "uploads"}) {
    EXPECT_EQ(s.count(key), 1u) << key;
  }
  EXPECT_EQ(s.at("mask"), "255.0.0.0");
  EXPECT_EQ(s.at("version"), "513");
  EXPECT_EQ(s.at("unmerged"), "0 0 0 0 0 0");
}

TEST(UnitStateTest, EveryKeySetIsWrittenBackInTheStateFile) {
  // Several inputs are written in other forms: "0x01" and "0x0202" are hex, "017" has a leading
  // zero and is written back as 15, and the unmerged list has extra spaces. The NUL in tz_name and
  // the backslash in the password must be escaped.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"ip", "127.1.2.3"},
      {"mask", "255.255.0.0"},
      {"dns", "127.0.0.53"},
      {"gateway", "127.1.0.1"},
      {"sntp_enabled", "1"},
      {"sntp_status", "0x01"},
      {"sntp_server", "127.9.9.9"},
      {"tz_index", "250"},
      {"tz_rule", "EST5EDT"},
      {"tz_name", std::string("(GMT-05:00)\0x", 13)},
      {"clock", "2024 2 4 29 8 5 3 0"},
      {"user", "admin"},
      {"password", "p\\w"},
      {"description", "Unit 7"},
      {"mem_total", "4294967295"},
      {"mem_heap", "0"},
      {"free_storage", "017"},
      {"startup", "1999 7 0 4 9 5 0 0"},
      {"unmerged", " 1 2  3 4 5 4294967295 "},
      {"version", "0x0202"},
      {"resets", "18446744073709551615"},
      {"requests", "7"},
      {"uploads", "0"},
  };
  UnitState state;
  std::string error;
  for (const auto& [key, value] : values) ASSERT_TRUE(state.Set(key, value, &error)) << key << ": " << error;
  // Describe writes a fixed key order, normalises each number to decimal, and escapes NUL as \x00
  // and a backslash as \\.
  EXPECT_EQ(state.Describe(),
            "ip=127.1.2.3\nmask=255.255.0.0\ndns=127.0.0.53\ngateway=127.1.0.1\nsntp_enabled=1\nsntp_status=1\n"
            "sntp_server=127.9.9.9\ntz_index=250\ntz_rule=EST5EDT\ntz_name=(GMT-05:00)\\x00x\n"
            "clock=2024 2 4 29 8 5 3 0\nuser=admin\npassword=p\\\\w\ndescription=Unit 7\nmem_total=4294967295\n"
            "mem_heap=0\nfree_storage=15\nstartup=1999 7 0 4 9 5 0 0\nunmerged=1 2 3 4 5 4294967295\n"
            "version=514\nresets=18446744073709551615\nrequests=7\nuploads=0\n");
}

TEST(UnitStateTest, RefusedPresetsSayWhy) {
  struct Case {
    std::string key, value, error;
  } cases[] = {
      {"colour", "blue", "unknown state key: colour"},
      {"gateway", "1.2.3", "gateway: not a dotted IPv4 address"},
      {"sntp_status", "256", "sntp_status: not a number 0-255"},
      {"tz_name", std::string(256, 'n'), "tz_name: longer than 255 bytes"},
      {"startup", "1 2 3 4 5 6 7 65536", "startup: needs eight numbers 0-65535"},
      {"password", std::string("a\0b", 3), "password: longer than the unit's 20-byte field"},
      {"description", std::string(301, 'd'), "description: longer than 300 bytes"},
      {"mem_heap", "-1", "mem_heap: not a 32-bit unsigned number"},
      {"unmerged", "1 2 3 4 5 x", "unmerged: needs six 32-bit numbers"},
      {"version", "+1", "version: not a number 0-65535"},
      {"uploads", "18446744073709551616", "uploads: not a number"},
  };
  for (const Case& c : cases) {
    UnitState state;
    std::string error;
    EXPECT_FALSE(state.Set(c.key, c.value, &error)) << c.key;
    EXPECT_EQ(error, c.error);
  }
}

TEST(UnitStateTest, StateFileValuesStayOnOneLine) {
  UnitState state;
  std::string error;
  ASSERT_TRUE(state.Set("description", "two\nlines \\ and\ta tab", &error));
  const std::string text = state.Describe();
  // The newline and tab become \x0a and \x09 and the backslash is doubled, so every value stays on
  // its own line and Parse can still split the file by lines.
  EXPECT_NE(text.find("description=two\\x0alines \\\\ and\\x09a tab\n"), std::string::npos) << text;
}

TEST(UnitStateTest, SaveReplacesTheFileWhole) {
  char dir[] = "/tmp/unitstate-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/state.txt";
  UnitState state;
  std::string error;
  // A fixed clock makes the file and the later Describe call equal.
  ASSERT_TRUE(state.Set("clock", "2024 2 4 29 8 5 3 0", &error));  // a clock that was never set ticks on
  ASSERT_TRUE(state.SaveTo(path));
  // The reset changes the resets count, so the second save must replace the first save's text
  // entirely.
  state.Handle({0x1E, 0x00});
  ASSERT_TRUE(state.SaveTo(path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), state.Describe());
  std::remove(path.c_str());
  // rmdir succeeds only on an empty folder, so any temporary file left by a save makes it fail.
  EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
}

// Someone who can write the state file's folder plants links where a
// temporary file could be made: the save goes through none of them.
TEST(UnitStateTest, SaveWritesThroughNoPlantedLink) {
  char dir[] = "/tmp/unitstate-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const std::string path = folder + "/state.txt";
  const std::string victim = folder + "/victim";
  {
    std::ofstream out(victim);
    out << "keep me\n";
  }
  // Links under the names a temporary file might take, each pointing at the victim file.
  const std::vector<std::string> planted = {path + ".tmp" + std::to_string(getpid()), path + ".tmp",
                                            path + ".tmp-" + std::to_string(getpid())};
  for (const std::string& link : planted) ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0) << link;
  UnitState state;
  ASSERT_TRUE(state.SaveTo(path));
  std::ifstream in(victim);
  std::stringstream text;
  text << in.rdbuf();
  // The victim's text is unchanged, so nothing was written through a link.
  EXPECT_EQ(text.str(), "keep me\n");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // The state file is a regular file of its own, not a link, and has mode 0644.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const std::string& link : planted) std::remove(link.c_str());
  std::remove(victim.c_str());
  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
}

// Random bytes in random chunks, as a confused or hostile peer would send:
// the reader and the state must neither crash nor answer out of turn.
TEST(UnitStateTest, RandomBytesNeverBreakTheUnit) {
  // A fixed seed makes every run feed the same bytes.
  std::mt19937 random(20240611);
  UnitState state;
  size_t answered = 0, dropped = 0;
  for (int round = 0; round < 200; ++round) {
    RequestReader reader;
    std::vector<uint8_t> request;
    for (int feed = 0; feed < 50; ++feed) {
      // Chunks of 0 to 63 bytes; an empty feed must be harmless too.
      Bytes chunk(random() % 64);
      for (uint8_t& b : chunk) {
        // Favour the real codes so that the interesting paths are taken often.
        const uint8_t codes[] = {0x0A, 0x14, 0x1E};
        // About one byte in three is one of the three real codes.
        b = random() % 3 == 0 ? codes[random() % 3] : static_cast<uint8_t>(random());
      }
      reader.Feed(chunk.data(), chunk.size());
      RequestReader::Result r;
      while ((r = reader.Next(&request)) == RequestReader::Result::kRequest) {
        // The framing rule holds for any input: a set frame is 4 to 304 bytes, and every other
        // frame is 2.
        ASSERT_TRUE(request[0] == kCodeSet ? request.size() >= 4 && request.size() <= 304 : request.size() == 2);
        const Response response = state.Handle(request);
        if (!response.answered) continue;
        ++answered;
        // No reply is longer than the 300-byte description.
        ASSERT_LE(response.reply.size(), 300u);
        if (request[0] != kCodeQuery) {
          ASSERT_EQ(response.reply.size(), 1u);
        }
      }
      if (r == RequestReader::Result::kTooLong) {
        ++dropped;  // the server drops the connection here; start a fresh one
        break;
      }
    }
  }
  EXPECT_GT(answered, 0u);
  EXPECT_GT(dropped, 0u);
  // The state counts exactly the requests it answered.
  EXPECT_EQ(state.Requests(), answered);
}

// ---------------------------------------------------------------- faults

struct PlanCase {
  const char* what;
  FaultOptions faults;
  Bytes request, reply;
  std::vector<Bytes> pieces;
};

// Builds FaultOptions from a lambda, so each case sets only its own fields inside the initializer
// list.
FaultOptions Faults(std::function<void(FaultOptions&)> f) {
  FaultOptions o;
  f(o);
  return o;
}

TEST(ReplyPlanTest, FaultsShapeTheReply) {
  const Bytes probe = {0x14, 0x64}, v = {0x01, 0x02};
  const Bytes ip = {0x14, 0x28};
  Bytes sixteen(16);
  for (size_t i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i);
  // Expected results: 16 bytes in four pieces give four bytes each, and three pieces of two bytes
  // give two one-byte pieces rather than an empty one. An extra byte is a zero added at the end,
  // and taking away more bytes than the reply has leaves no pieces. An empty faultOn applies the
  // faults to every request; a non-empty one applies them only to the requests it names.
  const std::vector<PlanCase> cases = {
      {"no faults", {}, probe, v, {v}},
      {"split in four",
       Faults([](FaultOptions& o) { o.splitPieces = 4; }),
       ip,
       sixteen,
       {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}},
      {"more pieces than bytes", Faults([](FaultOptions& o) { o.splitPieces = 3; }), probe, v, {{0x01}, {0x02}}},
      {"one extra byte", Faults([](FaultOptions& o) { o.extraBytes = 1; }), probe, v, {{0x01, 0x02, 0x00}}},
      {"one byte missing", Faults([](FaultOptions& o) { o.missingBytes = 1; }), probe, v, {{0x01}}},
      {"more missing than there is", Faults([](FaultOptions& o) { o.missingBytes = 5; }), probe, v, {}},
      {"no reply", Faults([](FaultOptions& o) { o.noReply = true; }), probe, v, {}},
      {"faults aimed elsewhere",
       Faults([](FaultOptions& o) {
         o.noReply = true;
         o.faultOn.push_back({0x14, 0x28});
       }),
       probe,
       v,
       {v}},
      {"faults aimed here",
       Faults([](FaultOptions& o) {
         o.missingBytes = 1;
         o.faultOn.push_back({0x14, 0x64});
       }),
       probe,
       v,
       {{0x01}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanReply(c.request, c.reply, c.faults).pieces, c.pieces);
  }
  // The delays pass into the plan unchanged.
  FaultOptions late;
  late.replyDelayMs = 1500;
  late.splitGapMs = 70;
  const ReplyPlan plan = PlanReply(probe, v, late);
  EXPECT_EQ(plan.firstDelayMs, 1500);
  EXPECT_EQ(plan.gapMs, 70);
}

TEST(ReplyPlanTest, SelectorsParse) {
  RequestSelector s;
  ASSERT_TRUE(ParseSelector("0x14:0x64", &s));
  EXPECT_EQ(s.code, 0x14);
  EXPECT_EQ(s.sub, 0x64);
  // Decimal values are accepted too: 30 is 0x1E.
  ASSERT_TRUE(ParseSelector("30:0", &s));
  EXPECT_EQ(s.code, 0x1E);
  EXPECT_EQ(s.sub, 0x00);
  // Refused: missing halves, a value over 255, trailing characters and a negative number.
  for (const char* bad : {"", "0x14", "0x14:", ":0x64", "0x100:0", "0x14:0x64x", "-1:2"}) {
    EXPECT_FALSE(ParseSelector(bad, &s)) << bad;
  }
  // HexLine writes each byte as two lowercase hex digits, separated by single spaces.
  EXPECT_EQ(HexLine({0x14, 0x64}), "14 64");
  EXPECT_EQ(HexLine({0x0A, 0x32, 0x05, 0x00, 0xFF}), "0a 32 05 00 ff");
}

}  // namespace
}  // namespace unitsim
