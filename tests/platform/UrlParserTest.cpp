#include "platform/UrlParser.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct UrlCase {
  const char* text;
  bool isUrl;
  uint32_t service;
  const char* server;
  const char* object;
  uint16_t port;
};

class UrlParserCases : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParserCases, ParsesAsExpected) {
  const UrlCase& c = GetParam();
  uint32_t service = 0xDEAD;
  std::string server = "untouched";
  std::string object = "untouched";
  uint16_t port = 7;
  const bool ok = ParseURL(c.text, &service, &server, &object, &port);
  ASSERT_EQ(ok, c.isUrl) << "text: \"" << c.text << "\"";
  if (!c.isUrl) {
    // A refused text leaves the outputs alone.
    EXPECT_EQ(service, 0xDEADu);
    EXPECT_EQ(server, "untouched");
    return;
  }
  EXPECT_EQ(service, c.service) << c.text;
  EXPECT_EQ(server, c.server) << c.text;
  EXPECT_EQ(object, c.object) << c.text;
  EXPECT_EQ(port, c.port) << c.text;
}

const UrlCase kCases[] = {
    // The connection dialog's forms.
    {"192.168.1.2", false, 0, "", "", 0},
    {"ftp://192.168.1.2", true, kInetServiceFtp, "192.168.1.2", "/", 21},
    {"ftp://127.0.0.1", true, kInetServiceFtp, "127.0.0.1", "/", 21},
    {"ftp://myunit", true, kInetServiceFtp, "myunit", "/", 21},
    {"ftp://unit-3.lab_net", true, kInetServiceFtp, "unit-3.lab_net", "/", 21},
    {"FTP://127.0.0.1/", true, kInetServiceFtp, "127.0.0.1", "/", 21},
    {"ftp://user:secret@127.0.0.1/pub/file.bin", true, kInetServiceFtp, "127.0.0.1", "/pub/file.bin", 21},
    {"ftp://us@er:p@ss@127.0.0.1", true, kInetServiceFtp, "127.0.0.1", "/", 21},
    {"ftp://127.0.0.1:2121", true, kInetServiceFtp, "127.0.0.1", "/", 2121},
    {"ftp://[::1]:2121/x", true, kInetServiceFtp, "[::1]", "/x", 2121},
    {"http://127.0.0.1:8080/x", true, kInetServiceHttp, "127.0.0.1", "/x", 8080},
    {"http://example.test", true, kInetServiceHttp, "example.test", "/", 80},
    {"https://example.test/a?b=c", true, kInetServiceHttps, "example.test", "/a?b=c", 443},
    {"gopher://h", true, kInetServiceGopher, "h", "/", 70},
    {"telnet://h", true, kInetServiceTelnet, "h", "/", 23},
    {"news://h", true, kInetServiceNews, "h", "/", 119},
    {"nntp://h", true, kInetServiceNntp, "h", "/", 119},
    {"file://h/c/x", true, kInetServiceFile, "h", "/c/x", 0},
    {"mailto://h", true, kInetServiceMailto, "h", "/", 0},
    {"svn+ssh://h:22", true, kInetServiceUnknown, "h", "/", 22},
    {"weird://h", true, kInetServiceUnknown, "h", "/", 0},
    {"ftp://65535:65535", true, kInetServiceFtp, "65535", "/", 65535},
    {"ftp://h:1", true, kInetServiceFtp, "h", "/", 1},

    // Not URLs.
    {"", false, 0, "", "", 0},
    {"ftp://", false, 0, "", "", 0},
    {"ftp:///path", false, 0, "", "", 0},
    {"ftp://a b", false, 0, "", "", 0},
    {"ftp://ftp://127.0.0.1", false, 0, "", "", 0},
    {"ftp:/127.0.0.1", false, 0, "", "", 0},
    {"ftp:127.0.0.1", false, 0, "", "", 0},
    {"://127.0.0.1", false, 0, "", "", 0},
    {"1ftp://127.0.0.1", false, 0, "", "", 0},
    {"f_tp://127.0.0.1", false, 0, "", "", 0},
    {" ftp://127.0.0.1", false, 0, "", "", 0},
    {"ftp://127.0.0.1 ", false, 0, "", "", 0},
    {"ftp://127.0.0.1/a\tb", false, 0, "", "", 0},
    {"ftp://127.0.0.1\r\n", false, 0, "", "", 0},
    {"ftp://127.0.0.1:", false, 0, "", "", 0},
    {"ftp://127.0.0.1:0", false, 0, "", "", 0},
    {"ftp://127.0.0.1:65536", false, 0, "", "", 0},
    {"ftp://127.0.0.1:99999999999999999999", false, 0, "", "", 0},
    {"ftp://127.0.0.1:21x", false, 0, "", "", 0},
    {"ftp://127.0.0.1:-21", false, 0, "", "", 0},
    {"ftp://user@", false, 0, "", "", 0},
    {"ftp://:21", false, 0, "", "", 0},
    {"ftp://h%41st", false, 0, "", "", 0},
    {"ftp://h\xE9te", false, 0, "", "", 0},
    {"ftp://[::1", false, 0, "", "", 0},
    {"ftp://[]", false, 0, "", "", 0},
    {"ftp://[zz::1]", false, 0, "", "", 0},
    {"ftp://[::1]x", false, 0, "", "", 0},
    {"ftp://host?x", false, 0, "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlParserCases, ::testing::ValuesIn(kCases));

TEST(UrlParserTest, AddressTypedWithoutSchemeParsesWithFtpInFront) {
  // The connection dialog's fallback: a bare address becomes a URL with "ftp://".
  uint32_t service = 0;
  std::string server, object;
  uint16_t port = 0;
  ASSERT_FALSE(ParseURL("127.0.0.5", &service, &server, &object, &port));
  ASSERT_TRUE(ParseURL(std::string("ftp://") + "127.0.0.5", &service, &server, &object, &port));
  EXPECT_EQ(service, kInetServiceFtp);
  EXPECT_EQ(server, "127.0.0.5");
}

TEST(UrlParserTest, EmbeddedNulIsRefused) {
  const std::string text("ftp://127.0.0.1\0evil", 20);
  EXPECT_FALSE(ParseURL(text, nullptr, nullptr, nullptr, nullptr));
}

TEST(UrlParserTest, OutputsMayBeOmitted) {
  EXPECT_TRUE(ParseURL("ftp://127.0.0.1", nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace corvane
