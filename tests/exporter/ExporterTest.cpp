// corvane_exporter's pieces against simulators on loopback: the target
// check, the configuration's refusals, the exposition text, what a probe
// finds on a unit (figures, clock, a unit that is down or silent), the
// bounds on probes, and the HTTP server against hostile requests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/Config.h"
#include "exporter/Exporter.h"
#include "exporter/Exposition.h"
#include "exporter/HttpServer.h"
#include "exporter/TargetAddress.h"
#include "settings/TimeZoneList.h"
#include "settings/TimeZoneTable.h"
#include "tests/exporter/HttpClient.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

namespace corvane::exporter {
namespace {

using testing::HttpExchange;
using testing::HttpGet;
using testing::SimProcess;
using testing::TempDir;

// Writes a file with the given mode (the mode is what the config checks).
std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& text, mode_t mode = 0600) {
  // dir.File gives a path inside the test's own temporary directory, so tests never share or leave
  // files behind.
  const std::string path = dir.File(name);
  // The temporary ofstream is closed at the end of this statement, so the whole text is on disk
  // before chmod runs and before any loader reads it.
  std::ofstream(path) << text;
  // Setting the mode after the file exists makes it exactly `mode`, whatever the umask narrowed it
  // to at creation. Rewriting an existing file (as the 0604 step does) truncates it and sets the
  // new mode.
  chmod(path.c_str(), mode);
  return path;
}

// The value of one sample line ("name{labels} value"), or NaN when absent.
double Sample(const std::string& text, const std::string& series) {
  // The leading newline and trailing space anchor the match to a whole series at the start of a
  // line: "corvane_up" cannot match a longer name or a labelled sample, and "# HELP" or "# TYPE"
  // lines never match. Callers prepend "\n" so the first line can match too.
  const size_t at = text.find("\n" + series + " ");
  // NaN equals nothing, so an EXPECT_EQ on a missing series fails, and a polling loop comparing
  // with != keeps waiting.
  if (at == std::string::npos) return std::nan("");
  // Skips the newline, the series and the space; stod stops at the line's end. For "\ncorvane_up
  // 1\n" and series "corvane_up": at is 0, the size is 10, and the value is read from position 12,
  // giving 1.
  return std::stod(text.substr(at + series.size() + 2));
}

// A target is exactly four decimal parts, each 0 to 255, with no leading zeros, sign, hex,
// whitespace, port, prefix or trailing dot; the table holds one case for each kind of refusal.
TEST(TargetAddressTest, OnlyPlainDottedQuadsAreTargets) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},      {"255.255.255.255", true}, {"10.20.3.4", true},
      {"", false},           {"127.0.0", false},     {"127.0.0.1.", false},     {"127.0.0.1.5", false},
      {"127.1", false},      {"0x7f.0.0.1", false},  {"010.0.0.1", false},      {"127.000.0.1", false},
      {"256.0.0.1", false},  {" 127.0.0.1", false},  {"127.0.0.1 ", false},     {"127.0.0.1:80", false},
      {"localhost", false},  {"+1.2.3.4", false},    {"1..2.3", false},         {"1.2.3.4/32", false},
      {"1234.0.0.1", false}, {"127.0.0.1\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTargetAddress(c.text).has_value(), c.ok) << c.text;
  // Each part becomes one byte, the first the highest: 10, 20, 3, 4 give 0x0A, 0x14, 0x03, 0x04.
  EXPECT_EQ(*ParseTargetAddress("10.20.3.4"), 0x0A140304u);
}

TEST(TargetAddressTest, RangesHoldTheirAddressesAndRefuseHostBits) {
  AddressRange range;
  std::string error;
  // A /16 keeps only the top 16 bits, so any third and fourth part matches, while a different
  // second part does not.
  ASSERT_TRUE(ParseAddressRange("10.20.0.0/16", &range, &error));
  EXPECT_TRUE(range.Contains(*ParseTargetAddress("10.20.255.1")));
  EXPECT_FALSE(range.Contains(*ParseTargetAddress("10.21.0.1")));
  // A /0 keeps no bits and so holds every address.
  ASSERT_TRUE(ParseAddressRange("0.0.0.0/0", &range, &error));
  EXPECT_TRUE(range.Contains(*ParseTargetAddress("203.0.113.9")));
  // Without a prefix, a range holds the given address and not its neighbour.
  ASSERT_TRUE(ParseAddressRange("127.0.0.5", &range, &error));
  EXPECT_TRUE(range.Contains(*ParseTargetAddress("127.0.0.5")));
  EXPECT_FALSE(range.Contains(*ParseTargetAddress("127.0.0.6")));
  // Refused: host bits set, a prefix over 32, an empty prefix, a prefix with a leading zero, a
  // three-part address and a non-address.
  for (const char* bad : {"10.20.3.7/24", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "10.0.0/8", "a/8"})
    EXPECT_FALSE(ParseAddressRange(bad, &range, &error)) << bad;
  // Parsed again only to read the error, which names the range with its host bits cleared: .7/24
  // loses its last 8 bits and becomes .0/24.
  ParseAddressRange("10.20.3.7/24", &range, &error);
  EXPECT_NE(error.find("10.20.3.0/24"), std::string::npos) << error;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory with this prefix.
  TempDir dir_{"corvane-exporter-config"};
};

TEST_F(ConfigTest, FilesOthersCanReadAreRefused) {
  WriteFile(dir_, "site.pass", "secret1\n");
  // The bare password_file name resolves inside the directory that holds the config file.
  const std::string good =
      "allow: [127.0.0.0/8]\ncredentials:\n  - targets: [127.0.0.0/8]\n"
      "    user: site3\n    password_file: site.pass\n";
  ExporterConfig config;
  std::string error;
  // Mode 0640 is accepted: group read is allowed, and only read by others is refused.
  EXPECT_TRUE(LoadConfig(WriteFile(dir_, "ok.yml", good, 0640), &config, &error)) << error;
  // The trailing newline in the file is not part of the password.
  EXPECT_EQ(config.credentials.at(0).password, "secret1");

  // The same text with mode 0644 is refused because others can read it.
  EXPECT_FALSE(LoadConfig(WriteFile(dir_, "open.yml", good, 0644), &config, &error));
  EXPECT_NE(error.find("can be read by other users"), std::string::npos) << error;

  // ok.yml keeps mode 0640, so this refusal can only come from the password file, and the error
  // must name that file.
  WriteFile(dir_, "site.pass", "secret1\n", 0604);
  EXPECT_FALSE(LoadConfig(dir_.File("ok.yml"), &config, &error));
  EXPECT_NE(error.find("site.pass can be read by other users"), std::string::npos) << error;

  mkfifo(dir_.File("fifo.yml").c_str(), 0600);
  // A FIFO with no writer would block an ordinary open for reading, so the test passes only if
  // LoadConfig refuses it by file type first.
  EXPECT_FALSE(LoadConfig(dir_.File("fifo.yml"), &config, &error));  // and it does not hang
  EXPECT_NE(error.find("no regular file"), std::string::npos) << error;
}

TEST_F(ConfigTest, MistakesAreRefusedWithTheirReason) {
  // Nine characters, one more than the 8 the expected error names.
  WriteFile(dir_, "long.pass", "123456789\n");
  // Only a newline, which is not counted as part of the password, so the password is empty.
  WriteFile(dir_, "empty.pass", "\n");
  // Each case must fail, and its error must contain `says`. An inline `password:` key is unknown,
  // so a password only comes from a password_file.
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "needs at least 'allow:'"},
      {"credentials: []\n", "'allow:' is missing"},
      {"alow: [127.0.0.0/8]\n", "unknown key 'alow'"},
      {"allow: 127.0.0.0/8\n", "must be a list"},
      {"allow: [127.0.0.1/8]\n", "bits set after its prefix"},
      {"allow: [example.com]\n", "no dotted IPv4"},
      {"allow: [127.0.0.0/8]\ncredentials:\n  - targets: [127.0.0.0/8]\n    user: u\n", "both 'user:' and"},
      {"allow: [127.0.0.0/8]\ncredentials:\n  - targets: [127.0.0.0/8]\n    user: u\n    password_file: long.pass\n",
       "longer than the unit's 8"},
      {"allow: [127.0.0.0/8]\ncredentials:\n  - targets: [127.0.0.0/8]\n    user: u\n    password_file: empty.pass\n",
       "is empty"},
      {"allow: [127.0.0.0/8]\ncredentials:\n  - targets: [127.0.0.0/8]\n    user: u\n    password: x\n",
       "unknown key 'password'"},
      {"allow: [127.0.0.0/8]\nlimits: {concurrent_probes: 0}\n", "concurrent_probes must be"},
      {"allow: [127.0.0.0/8]\nlimits: {max_timeout_seconds: nan}\n", "max_timeout_seconds must be"},
      {"allow: [127.0.0.0/8\n", "end of sequence"},
  };
  for (const Case& c : cases) {
    ExporterConfig config;
    std::string error;
    // dir_.Path() is the base for relative password_file names, since no config file path exists
    // here.
    EXPECT_FALSE(ParseConfig(c.text, dir_.Path(), &config, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST_F(ConfigTest, FirstMatchingCredentialsWin) {
  // No trailing newline here; the password is read all the same.
  WriteFile(dir_, "a.pass", "aaa");
  WriteFile(dir_, "b.pass", "bbb");
  ExporterConfig config;
  std::string error;
  // The first entry names its file relatively and the second absolutely; both must resolve.
  ASSERT_TRUE(
      ParseConfig("allow: [10.20.0.0/16]\ncredentials:\n"
                  "  - {targets: [10.20.3.0/24], user: site3, password_file: a.pass}\n"
                  "  - {targets: [10.20.0.0/16], user: all, password_file: " +
                      dir_.File("b.pass") + "}\n",
                  dir_.Path(), &config, &error))
      << error;
  // An address in both ranges takes the first listed entry, not the narrower one by rule: here
  // they coincide.
  EXPECT_EQ(config.CredentialsFor(*ParseTargetAddress("10.20.3.9"))->user, "site3");
  // An address only in the /16 falls through to the second entry.
  EXPECT_EQ(config.CredentialsFor(*ParseTargetAddress("10.20.4.9"))->password, "bbb");
  // An address outside every entry gets no credentials (nullptr), not a default.
  EXPECT_EQ(config.CredentialsFor(*ParseTargetAddress("10.21.0.1")), nullptr);
  // Allowed reads only the allow list, apart from credentials.
  EXPECT_TRUE(config.Allowed(*ParseTargetAddress("10.20.200.1")));
  EXPECT_FALSE(config.Allowed(*ParseTargetAddress("10.21.0.1")));
}

TEST(ExpositionTest, LabelValuesAreEscapedValidUtf8) {
  // Quote, backslash and newline are escaped; tab, NUL and C1 controls become spaces; valid UTF-8
  // is kept; any byte that is not part of valid UTF-8 is read as Latin-1 and re-encoded. So a lone
  // 0xC3 becomes U+00C3 (C3 83), and an encoded surrogate is refused as UTF-8, so its three bytes
  // become C3 AD, C2 A0 and a space.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a \"quoted\" \\ back", "a \\\"quoted\\\" \\\\ back"},
      {"two\nlines", "two\\nlines"},
      {std::string("tab\tnul") + '\0' + "x", "tab nul x"},
      {"caf\xE9", "caf\xC3\xA9"},             // Latin-1 é
      {"caf\xC3\xA9", "caf\xC3\xA9"},         // already UTF-8
      {"\x80\x9F", "  "},                     // C1 controls
      {"\xC3", "\xC3\x83"},                   // a cut sequence is Latin-1
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0 "},  // no surrogates; 0x80 is a C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
}

TEST(ExpositionTest, NumbersReadBackExactly) {
  // 2^32-1 prints as a plain integer, with no exponent or fraction.
  EXPECT_EQ(FormatValue(4294967295.0), "4294967295");
  EXPECT_EQ(FormatValue(0), "0");
  EXPECT_EQ(FormatValue(-3), "-3");
  EXPECT_EQ(FormatValue(0.25), "0.25");
  // Exact comparison after stod: enough digits are printed for the double to read back unchanged.
  EXPECT_EQ(std::stod(FormatValue(1710500400.123)), 1710500400.123);
  // NaN and +Inf are the Prometheus text format's spellings.
  EXPECT_EQ(FormatValue(std::nan("")), "NaN");
  EXPECT_EQ(FormatValue(HUGE_VAL), "+Inf");
}

// The position of a display name in the exporter's (built-in, sorted) list.
int ZoneIndex(const std::string& startsWith) {
  // The list is built from the built-in zones and sorted, so an index matches the exporter's
  // position for that name.
  std::vector<std::string> zones;
  for (const TimeZoneEntry& zone : BuiltInTimeZones()) zones.push_back(zone.displayName);
  // Without sorting, positions would follow the built-in order and point at other zones.
  SortTimeZoneNames(&zones);
  for (size_t i = 0; i < zones.size(); ++i)
    if (zones[i].rfind(startsWith, 0) == 0) return static_cast<int>(i);
  return -1;
}

// A DateTimeRecord's words for --set, of a UTC instant shifted by `offset`.
std::string RecordText(int64_t unixSeconds) {
  // Callers add the shift to the seconds themselves; gmtime_r then breaks them into UTC fields, so
  // now+3600 reads as wall time one hour ahead of UTC.
  const time_t t = static_cast<time_t>(unixSeconds);
  tm parts{};
  gmtime_r(&t, &parts);
  // Field order: year, month counted from 1 (tm_mon counts from 0), weekday with Sunday as 0, day,
  // hour, minute, second, then a trailing 0.
  return std::to_string(parts.tm_year + 1900) + " " + std::to_string(parts.tm_mon + 1) + " " +
         std::to_string(parts.tm_wday) + " " + std::to_string(parts.tm_mday) + " " + std::to_string(parts.tm_hour) +
         " " + std::to_string(parts.tm_min) + " " + std::to_string(parts.tm_sec) + " 0";
}

class ProbeTest : public ::testing::Test {
 protected:
  // An exporter that allows exactly these addresses.
  std::unique_ptr<Exporter> MakeExporter(const std::vector<std::string>& allowed, const std::string& extra = "") {
    // One YAML list item per allowed address; `extra` follows, so it can add credentials, limits
    // or time_zones keys.
    std::string text = "allow:\n";
    for (const std::string& a : allowed) text += "  - " + a + "\n";
    text += extra;
    ExporterConfig config;
    std::string error;
    // EXPECT rather than ASSERT, so an exporter is still returned, and the test fails on the error
    // text.
    EXPECT_TRUE(ParseConfig(text, dir_.Path(), &config, &error)) << error;
    // Every exporter the fixture makes is handed the fixture's one InternetSession.
    return std::make_unique<Exporter>(std::move(config), internet_);
  }
  static HttpRequest ProbeRequest(const std::string& target, const std::string& timeout = "") {
    HttpRequest request;
    request.method = "GET";
    request.path = "/probe";
    request.query = {{"target", target}};
    // Without a timeout argument no header is sent at all, so those probes run without a scraper
    // timeout.
    if (!timeout.empty()) request.headers = {{"X-Prometheus-Scrape-Timeout-Seconds", timeout}};
    return request;
  }

  TempDir dir_{"corvane-exporter-probe"};
  InternetSession internet_;
};

TEST_F(ProbeTest, AUnitsFiguresClockAndSntpBecomeMetrics) {
  // The +01:00 entry starting with Amsterdam stands for Berlin's standard time.
  const int berlin = ZoneIndex("(GMT+01:00) Amsterdam");
  ASSERT_GE(berlin, 0);
  // The unit's clock runs 100 s behind, in Berlin's standard time; it
  // started 2024-03-15 12:00:00 there, 11:00:00 UTC.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  SimProcess sim({"--set", "free_storage=4294967295",
                  "--set", "mem_total=3000000000",
                  "--set", "mem_heap=65536",
                  "--set", "unmerged=1 2 3 4 5 4294967295",
                  "--set", "description=Plant \"North\" caf\xE9",
                  "--set", "tz_index=" + std::to_string(berlin),
                  "--set", "clock=" + RecordText(now + 3600 - 100),
                  "--set", "startup=2024 3 5 15 12 0 0 0",
                  "--set", "sntp_enabled=1",
                  "--set", "sntp_status=0",
                  "--set", "version=0x0201"});
  ASSERT_TRUE(sim.Started());
  auto exporter = MakeExporter({sim.Address()});
  const HttpReply reply = exporter->Handle(ProbeRequest(sim.Address(), "5"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, kExpositionContentType);
  // The reference binds the temporary string and extends its life; the leading "\n" lets Sample
  // find the first line.
  const std::string& text = "\n" + reply.body;
  EXPECT_EQ(Sample(text, "corvane_up"), 1) << text;
  EXPECT_EQ(Sample(text, "corvane_free_storage_bytes"), 4294967295.0);
  EXPECT_EQ(Sample(text, "corvane_memory_total_bytes"), 3000000000.0);
  EXPECT_EQ(Sample(text, "corvane_memory_heap_bytes"), 65536);
  // Of the six unmerged counts, the first is labelled elog, the third event and the sixth alarm.
  EXPECT_EQ(Sample(text, "corvane_unmerged_files{log=\"elog\"}"), 1);
  EXPECT_EQ(Sample(text, "corvane_unmerged_files{log=\"event\"}"), 3);
  EXPECT_EQ(Sample(text, "corvane_unmerged_files{log=\"alarm\"}"), 4294967295.0);
  // The description label is escaped by the EscapeLabelValue rules: quotes escaped, and the
  // Latin-1 byte re-encoded as UTF-8.
  EXPECT_EQ(Sample(text, "corvane_info{version=\"2.01\",description=\"Plant \\\"North\\\" caf\xC3\xA9\"}"), 1);
  EXPECT_EQ(Sample(text, "corvane_start_time_seconds"), 1710500400);
  // Two seconds of slack cover the time between building the clock record and the probe reading
  // it.
  EXPECT_NEAR(Sample(text, "corvane_clock_offset_seconds"), -100, 2);
  EXPECT_EQ(Sample(text, "corvane_sntp_enabled"), 1);
  EXPECT_EQ(Sample(text, "corvane_sntp_last_sync_ok"), 0);
  EXPECT_GT(Sample(text, "corvane_probe_duration_seconds"), 0);
  // Every family is announced once, with its help and type.
  for (const char* name : {"corvane_up", "corvane_info", "corvane_unmerged_files", "corvane_clock_offset_seconds"}) {
    EXPECT_NE(text.find(std::string("\n# HELP ") + name + " "), std::string::npos) << name;
    EXPECT_NE(text.find(std::string("\n# TYPE ") + name + " gauge\n"), std::string::npos) << name;
  }
  // The exporter's own counters are kept apart from the probe body; one probe so far.
  EXPECT_EQ(Sample("\n" + exporter->OwnMetrics(), "corvane_exporter_probes_total"), 1);
}

TEST_F(ProbeTest, TheConfiguredZoneListDecidesTheClocksInstant) {
  // Position 1 of this site's list is two hours east of UTC; the built-in
  // list has another zone there. Position 2 names no offset, 250 no zone.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // These names replace the built-in list, indexed in the order written: index 1 is the second
  // entry.
  const std::string zones = "time_zones: ['(GMT) A', '(GMT+02:00) B', 'C without offset']\n";
  struct Case {
    int index;
    bool hasClock;
  } cases[] = {{1, true}, {2, false}, {250, false}};
  for (const Case& c : cases) {
    // Two hours ahead of UTC plus 30 s, so in zone B the clock is 30 s fast.
    SimProcess sim({"--set", "tz_index=" + std::to_string(c.index), "--set", "clock=" + RecordText(now + 7200 + 30),
                    "--set", "startup=2024 3 5 15 12 0 0 0"});
    ASSERT_TRUE(sim.Started());
    auto exporter = MakeExporter({sim.Address()}, zones);
    const std::string text = "\n" + exporter->Handle(ProbeRequest(sim.Address())).body;
    EXPECT_EQ(Sample(text, "corvane_up"), 1) << c.index;
    if (c.hasClock) {
      EXPECT_NEAR(Sample(text, "corvane_clock_offset_seconds"), 30, 2) << text;
      // 3600 below the previous test's value: the same startup wall time read two hours east of
      // UTC instead of one.
      EXPECT_EQ(Sample(text, "corvane_start_time_seconds"), 1710496800) << text;
      EXPECT_EQ(Sample(text, "corvane_time_zone_info{index=\"1\",name=\"(GMT+02:00) B\"}"), 1) << text;
    } else {
      // No known offset: the wall times stand for no instant, and are left out.
      EXPECT_EQ(text.find("corvane_clock_offset_seconds "), std::string::npos) << c.index;
      EXPECT_EQ(text.find("corvane_start_time_seconds "), std::string::npos) << c.index;
    }
  }
}

TEST_F(ProbeTest, AStoppedOrSilentUnitIsDownWithinTheTimeLimit) {
  SimProcess stopped;
  ASSERT_TRUE(stopped.Started());
  SimProcess silent({"--no-reply"});
  ASSERT_TRUE(silent.Started());
  auto exporter = MakeExporter({stopped.Address(), silent.Address()});
  // Stopped after the exporter is built, so the address is allowed but nothing answers, which
  // counts as a connect failure.
  stopped.Stop();
  std::string text = "\n" + exporter->Handle(ProbeRequest(stopped.Address(), "5")).body;
  EXPECT_EQ(Sample(text, "corvane_up"), 0);
  // A down unit yields up 0 and none of its figures.
  EXPECT_EQ(text.find("corvane_free_storage_bytes"), std::string::npos);

  // The unit would keep us over 2 s for the first request alone; the scraper
  // gives 1 s, so the probe is cut short at half of it.
  const auto start = std::chrono::steady_clock::now();
  // The header gives 1 s and the probe budget is half of it, 0.5 s, well under the 2.0 s bound
  // checked below.
  text = "\n" + exporter->Handle(ProbeRequest(silent.Address(), "1")).body;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Sample(text, "corvane_up"), 0);
  EXPECT_LT(took, 2.0);
  const std::string own = "\n" + exporter->OwnMetrics();
  // The stopped unit counts as a connect failure and the silent one as a timeout; both count as
  // probes.
  EXPECT_EQ(Sample(own, "corvane_exporter_probe_failures_total{reason=\"connect\"}"), 1) << own;
  EXPECT_EQ(Sample(own, "corvane_exporter_probe_failures_total{reason=\"timeout\"}"), 1) << own;
  EXPECT_EQ(Sample(own, "corvane_exporter_probes_total"), 2);
}

TEST_F(ProbeTest, CredentialsComeFromTheFirstMatchingEntry) {
  // The simulator accepts only this user and password.
  SimProcess sim({"--user", "site3", "--password", "right1"});
  ASSERT_TRUE(sim.Started());
  WriteFile(dir_, "right.pass", "right1\n");
  WriteFile(dir_, "wrong.pass", "wrong1\n");
  // The exact-address entry comes first, so its right password is used.
  auto good =
      MakeExporter({sim.Address()}, "credentials:\n  - {targets: [" + sim.Address() +
                                        "], user: site3, password_file: right.pass}\n"
                                        "  - {targets: [127.0.0.0/8], user: site3, password_file: wrong.pass}\n");
  EXPECT_EQ(Sample("\n" + good->Handle(ProbeRequest(sim.Address())).body, "corvane_up"), 1);
  // The /8 entry comes first and also matches, so the wrong password is sent even though a right
  // entry follows; the probe fails at logon.
  auto bad = MakeExporter({sim.Address()},
                          "credentials:\n  - {targets: [127.0.0.0/8], user: site3, password_file: "
                          "wrong.pass}\n  - {targets: [" +
                              sim.Address() + "], user: site3, password_file: right.pass}\n");
  EXPECT_EQ(Sample("\n" + bad->Handle(ProbeRequest(sim.Address())).body, "corvane_up"), 0);
  EXPECT_EQ(Sample("\n" + bad->OwnMetrics(), "corvane_exporter_probe_failures_total{reason=\"logon\"}"), 1);
}

TEST_F(ProbeTest, ProbesPerTargetAndInAllAreCapped) {
  // The description query takes 1.8 s (still inside the exchange's own
  // limit): the first probe holds its place far longer than the others wait
  // (0.2 s and 0.5 s).
  SimProcess slow({"--fault-on", "0x14:0x5A", "--reply-delay-ms", "1800"});
  SimProcess other;
  ASSERT_TRUE(slow.Started() && other.Started());
  // Once with the per-target cap alone, then with a total cap of one probe as well; each pass
  // builds a fresh exporter and counters.
  for (const bool capAll : {false, true}) {
    auto exporter = MakeExporter({slow.Address(), other.Address()}, capAll ? "limits: {concurrent_probes: 1}\n" : "");
    // Runs on its own thread with a 10 s budget, holding its place for about 1.8 s.
    auto first = std::async(std::launch::async, [&] { return exporter->Handle(ProbeRequest(slow.Address(), "10")); });
    // Wait until the first probe holds its place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the in-flight gauge until the first probe holds its place, bounded by 10 s; a missing
    // gauge is NaN, which keeps the loop waiting.
    while (Sample("\n" + exporter->OwnMetrics(), "corvane_exporter_probes_in_flight") != 1 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    // Header 0.4 gives a wait of 0.2 s. The same target is refused in both passes, so one probe
    // per target holds even with no limits configured.
    const HttpReply second = exporter->Handle(ProbeRequest(slow.Address(), "0.4"));
    EXPECT_EQ(second.status, 503) << capAll;
    // Header 1 gives a 0.5 s wait against the single total place, held by the first probe, so 503;
    // without the total cap, another target probes normally.
    const HttpReply elsewhere = exporter->Handle(ProbeRequest(other.Address(), capAll ? "1" : "5"));
    EXPECT_EQ(elsewhere.status, capAll ? 503 : 200);
    const HttpReply done = first.get();
    EXPECT_EQ(Sample("\n" + done.body, "corvane_up"), 1) << done.body;
    // At least one busy refusal: one in the first pass, two in the second.
    EXPECT_GE(Sample("\n" + exporter->OwnMetrics(), "corvane_exporter_probe_failures_total{reason=\"busy\"}"), 1);
  }
}

TEST_F(ProbeTest, BadRequestsGetClearRefusals) {
  // Only this one address is allowed, so other well-formed targets get 403.
  auto exporter = MakeExporter({"127.0.0.2"});
  struct Case {
    HttpRequest request;
    int status;
  };
  // Builds the request in field order: method, path, query, headers.
  auto with = [](std::string method, std::string path, std::vector<std::pair<std::string, std::string>> query,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    return HttpRequest{std::move(method), std::move(path), std::move(query), std::move(headers)};
  };
  // 400 for a missing, empty, repeated, malformed or oversized target, and for a timeout header
  // that is not a number, is negative, or is repeated in any letter case; 403 for a well-formed
  // target that is not allowed; 405 for another method on /probe; 404 for an unknown path.
  const Case cases[] = {
      {with("GET", "/probe", {}), 400},
      {with("GET", "/probe", {{"target", ""}}), 400},
      {with("GET", "/probe", {{"target", "127.0.0.2"}, {"target", "127.0.0.2"}}), 400},
      {with("GET", "/probe", {{"target", "127.2"}}), 400},
      {with("GET", "/probe", {{"target", "unit.example"}}), 400},
      {with("GET", "/probe", {{"target", std::string(100000, '1')}}), 400},
      {with("GET", "/probe", {{"target", "127.0.0.1"}}), 403},
      {with("GET", "/probe", {{"target", "127.0.0.3"}}), 403},
      {with("GET", "/probe", {{"target", "127.0.0.2"}}, {{"X-Prometheus-Scrape-Timeout-Seconds", "soon"}}), 400},
      {with("GET", "/probe", {{"target", "127.0.0.2"}}, {{"X-Prometheus-Scrape-Timeout-Seconds", "-1"}}), 400},
      {with("GET", "/probe", {{"target", "127.0.0.2"}},
            {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}, {"x-prometheus-scrape-timeout-seconds", "9"}}),
       400},
      {with("POST", "/probe", {{"target", "127.0.0.2"}}), 405},
      {with("GET", "/nothing", {}), 404},
      {with("GET", "/", {}), 200},
      {with("GET", "/metrics", {}), 200},
  };
  for (const Case& c : cases) {
    const HttpReply reply = exporter->Handle(c.request);
    EXPECT_EQ(reply.status, c.status) << c.request.method << " " << c.request.path;
    if (reply.status >= 400) {
      // Under 200 bytes, so the 100000-character target can never come back in the body.
      EXPECT_LT(reply.body.size(), 200u);  // never the hostile text echoed back
    }
  }
  // No refused request counts as a probe, not even the allowed target with a bad header, so
  // headers are checked before probing.
  EXPECT_EQ(Sample("\n" + exporter->OwnMetrics(), "corvane_exporter_probes_total"), 0);
  // Both not-allowed targets count under the /probe handler with code 403.
  EXPECT_EQ(
      Sample("\n" + exporter->OwnMetrics(), "corvane_exporter_http_requests_total{handler=\"/probe\",code=\"403\"}"),
      2);
}

// The server itself: real connections, malformed and oversized requests.
TEST_F(ProbeTest, TheServerRefusesHostileRequestsAndKeepsServing) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started());
  auto exporter = MakeExporter({sim.Address()});
  HttpServer server(*exporter);
  const std::string host = testing::UniqueLoopbackAddress();
  std::string error;
  bool taken = false;
  // Port 0 lets the system pick a free port; Port() reads back the chosen one.
  ASSERT_TRUE(server.Start({host, 0}, &error, &taken)) << error;
  const int port = server.Port();

  // The one real probe; it is the only one counted at the end.
  EXPECT_EQ(HttpGet(host, port, "/probe?target=" + sim.Address()).status, 200);
  EXPECT_EQ(HttpGet(host, port, "/probe?target=127.0.0.1").status, 403);
  // %2e decodes to a dot, so the target is well formed and refused by the allow list (403), not as
  // malformed (400).
  EXPECT_EQ(HttpGet(host, port, "/probe?target=127%2e0.0.1").status, 403);  // decoded first, then checked
  // %00 decodes to a NUL, which makes the target no dotted quad.
  EXPECT_EQ(HttpGet(host, port, "/probe?target=" + sim.Address() + "%00.9").status, 400);
  // An over-long request line is refused as 414 before the query is looked at.
  EXPECT_EQ(HttpGet(host, port, "/probe?target=" + std::string(200000, 'a')).status, 414);
  std::string manyHeaders;
  for (int i = 0; i < 5000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  const int tooMany = HttpGet(host, port, "/metrics", manyHeaders).status;
  // Either refusal is accepted for too many headers.
  EXPECT_TRUE(tooMany == 431 || tooMany == 400) << tooMany;
  // One oversized header gets 431.
  EXPECT_EQ(HttpGet(host, port, "/metrics", "X-Big: " + std::string(100000, 'x') + "\r\n").status, 431);
  const int garbage = HttpExchange(host, port, "\x16\x03\x01 GARBAGE\r\n\r\n").status;
  // Either no HTTP status at all (0) or 400 is accepted for bytes that are not HTTP.
  EXPECT_TRUE(garbage == 0 || garbage == 400) << garbage;
  EXPECT_EQ(HttpExchange(host, port, "DELETE /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 405);
  // HEAD gets GET's status with an empty body.
  const auto head = HttpExchange(host, port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  const testing::HttpResult metrics = HttpGet(host, port, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // The text exposition format's content type.
  EXPECT_NE(metrics.headers.find("text/plain; version=0.0.4"), std::string::npos) << metrics.headers;
  // Only the probe at the top counted; the 403, 400 and 414 replies did not.
  EXPECT_EQ(Sample("\n" + metrics.body, "corvane_exporter_probes_total"), 1) << metrics.body;

  // A second server on the same address says the address is taken.
  HttpServer again(*exporter);
  // Binding the same host and port fails, and `taken` reports the address in use.
  EXPECT_FALSE(again.Start({host, port}, &error, &taken));
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace corvane::exporter
