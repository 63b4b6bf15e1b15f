#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace corvane {

// A failed comparison shows every field.
void PrintTo(const DateTimeRecord& r, std::ostream* os) {
  *os << "{year " << r.wYear << ", month " << r.wMonth << ", day of week " << r.wDayOfWeek << ", day " << r.wDay << ", "
      << r.wHour << ':' << r.wMinute << ':' << r.wSecond << '.' << r.wMilliseconds << '}';
}

namespace {

// Fields in record order: year, month, day of week, day, hour, minute,
// second, milliseconds.
struct WireCase {
  const char* name;
  DateTimeRecord record;
  std::vector<uint8_t> bytes;
};

TEST(DateTimeTest, TheRecordIsEightLittleEndianNumbersInFieldOrder) {
  const WireCase cases[] = {
      {"an ordinary time",
       {1999, 3, 0, 7, 8, 5, 3, 250},
       {0xCF, 0x07, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x08, 0x00, 0x05, 0x00, 0x03, 0x00, 0xFA, 0x00}},
      {"both bytes of each number in use",
       {0x1234, 12, 6, 31, 23, 59, 58, 0xFFFF},
       {0x34, 0x12, 0x0C, 0x00, 0x06, 0x00, 0x1F, 0x00, 0x17, 0x00, 0x3B, 0x00, 0x3A, 0x00, 0xFF, 0xFF}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.bytes.size(), kDateTimeRecordSize);
    EXPECT_EQ(DecodeDateTime(c.bytes.data()), c.record);
    // Two bytes more than the record, to see that nothing is written past it.
    std::vector<uint8_t> written(kDateTimeRecordSize + 2, 0xAA);
    EncodeDateTime(c.record, written.data());
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + kDateTimeRecordSize), c.bytes);
    EXPECT_EQ(written[kDateTimeRecordSize], 0xAA) << "wrote past the record";
    EXPECT_EQ(written[kDateTimeRecordSize + 1], 0xAA) << "wrote past the record";
  }
}

TEST(DateTimeTest, FormatsMonthDayYearThenTime) {
  struct FormatCase {
    DateTimeRecord record;  // day of week and milliseconds are not shown
    const char* expected;
  } cases[] = {
      {{1999, 3, 3, 7, 8, 5, 3, 999}, "03/07/1999 08:05:03"},
      {{2024, 12, 3, 31, 23, 59, 59, 999}, "12/31/2024 23:59:59"},
      {{5, 1, 3, 1, 0, 0, 0, 999}, "01/01/05 00:00:00"},  // the year is only padded to two digits
      {{0, 0, 3, 0, 0, 0, 0, 999}, "00/00/00 00:00:00"},
      // A unit may send anything; the widest fields still fit whole.
      {{65535, 65535, 3, 65535, 65535, 65535, 65535, 999}, "65535/65535/65535 65535:65535:65535"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatDateTime(c.record), c.expected);
}

TEST(DateTimeTest, SystemClockGivesAPlausibleLocalTime) {
  const DateTimeRecord now = SystemClock().GetLocalTime();
  const struct {
    const char* field;
    unsigned value, lowest, highest;
  } fields[] = {
      {"year", now.wYear, 2020, 65535},
      {"month", now.wMonth, 1, 12},
      {"day", now.wDay, 1, 31},
      {"day of week", now.wDayOfWeek, 0, 6},
      {"hour", now.wHour, 0, 23},
      {"minute", now.wMinute, 0, 59},
      {"second", now.wSecond, 0, 60},  // a leap second
      {"milliseconds", now.wMilliseconds, 0, 999},
  };
  for (const auto& f : fields) {
    EXPECT_GE(f.value, f.lowest) << f.field;
    EXPECT_LE(f.value, f.highest) << f.field;
  }
}

}  // namespace
}  // namespace corvane
