#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane {
namespace {

TEST(DateTimeTest, DecodesLittleEndianFieldsInRecordOrder) {
  // year 1999, month 3, day of week 0, day 7, 8:05:03.250
  const uint8_t bytes[kDateTimeRecordSize] = {0xCF, 0x07, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00,
                                              0x08, 0x00, 0x05, 0x00, 0x03, 0x00, 0xFA, 0x00};
  const DateTimeRecord r = DecodeDateTime(bytes);
  EXPECT_EQ(r.wYear, 1999);
  EXPECT_EQ(r.wMonth, 3);
  EXPECT_EQ(r.wDayOfWeek, 0);
  EXPECT_EQ(r.wDay, 7);
  EXPECT_EQ(r.wHour, 8);
  EXPECT_EQ(r.wMinute, 5);
  EXPECT_EQ(r.wSecond, 3);
  EXPECT_EQ(r.wMilliseconds, 250);
}

TEST(DateTimeTest, EncodeWritesExactlySixteenBytesAndRoundTrips) {
  DateTimeRecord r;
  r.wYear = 0x1234;
  r.wMonth = 12;
  r.wDayOfWeek = 6;
  r.wDay = 31;
  r.wHour = 23;
  r.wMinute = 59;
  r.wSecond = 58;
  r.wMilliseconds = 0xFFFF;
  uint8_t bytes[kDateTimeRecordSize + 2];
  std::memset(bytes, 0xAA, sizeof bytes);
  EncodeDateTime(r, bytes);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[14], 0xFF);
  EXPECT_EQ(bytes[15], 0xFF);
  EXPECT_EQ(bytes[16], 0xAA) << "wrote past the record";
  EXPECT_EQ(bytes[17], 0xAA);

  EXPECT_TRUE(DecodeDateTime(bytes) == r);
}

struct FormatCase {
  DateTimeRecord record;
  const char* expected;
};

DateTimeRecord Make(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  DateTimeRecord r;
  r.wYear = y;
  r.wMonth = mo;
  r.wDay = d;
  r.wHour = h;
  r.wMinute = mi;
  r.wSecond = s;
  r.wDayOfWeek = 3;       // not shown
  r.wMilliseconds = 999;  // not shown
  return r;
}

TEST(DateTimeTest, FormatsMonthDayYearThenTime) {
  const FormatCase cases[] = {
      {Make(1999, 3, 7, 8, 5, 3), "03/07/1999 08:05:03"},
      {Make(2024, 12, 31, 23, 59, 59), "12/31/2024 23:59:59"},
      {Make(5, 1, 1, 0, 0, 0), "01/01/05 00:00:00"},  // the year is only padded to two digits
      {Make(0, 0, 0, 0, 0, 0), "00/00/00 00:00:00"},
      // A unit may send anything; the widest fields still fit whole.
      {Make(65535, 65535, 65535, 65535, 65535, 65535), "65535/65535/65535 65535:65535:65535"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatDateTime(c.record), c.expected);
}

TEST(DateTimeTest, SystemClockGivesAPlausibleLocalTime) {
  const DateTimeRecord now = SystemClock().GetLocalTime();
  EXPECT_GE(now.wYear, 2020);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_GE(now.wDay, 1);
  EXPECT_LE(now.wDay, 31);
  EXPECT_LE(now.wDayOfWeek, 6);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMinute, 59);
  EXPECT_LE(now.wSecond, 60);
  EXPECT_LE(now.wMilliseconds, 999);
}

}  // namespace
}  // namespace corvane
