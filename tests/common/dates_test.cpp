/*
 * Checks dates stored as day numbers counted from 1 January 1600 (day 0) through 31 December 3999;
 * off-calendar or out-of-span dates give -1. The round trip walks every day number to show the two
 * conversions are inverse and gapless. In text, -5 prints as zeros, values up to 102267 count from
 * 1 January 1900 and larger ones from 1600.
 */
#include "common/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zoz {
namespace {

constexpr DayNumber kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr DayNumber kInt32Max = std::numeric_limits<std::int32_t>::max();

// 1 January 1900 lies 300 years after 1600 with 73 leap days (75 leap years less 1700 and 1800):
// 300 × 365 + 73 = 109573; 2000 is one 400-year cycle, 146097.
TEST(DateToDayNumberTest, Table) {
  const struct {
    int day, month, year;
    DayNumber expected;
  } cases[] = {
      {1, 1, 1600, 0},       {29, 2, 1600, 59},      {1, 3, 1600, 60},
      {1, 1, 1900, 109573},  {1, 1, 2000, 146097},   {29, 2, 2000, 146156},
      {29, 2, 2024, 154922}, {31, 12, 3999, 876581},
      // no calendar date, or outside 1600 .. 3999
      {29, 2, 1900, -1}, {29, 2, 2100, -1}, {29, 2, 2023, -1}, {31, 4, 2020, -1},
      {0, 1, 2000, -1},  {32, 1, 2000, -1}, {1, 0, 2000, -1},  {1, 13, 2000, -1},
      {31, 12, 1599, -1}, {1, 1, 4000, -1}, {1, 1, 0, -1},     {-1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateToDayNumber(c.day, c.month, c.year), c.expected)
        << c.day << '.' << c.month << '.' << c.year;
  }
}

TEST(DayNumberToDateTest, RoundTripOverTheWholeRange) {
  // Every day number maps to a date that maps back, and consecutive day
  // numbers are consecutive calendar days.
  CalendarDate previous = DayNumberToDate(0);
  ASSERT_EQ(previous.day, 1);
  ASSERT_EQ(previous.month, 1);
  ASSERT_EQ(previous.year, 1600);
  // Each date must be the next day of the month or the first of the next month or year.
  for (DayNumber d = 1; d <= kMaxDayNumber; ++d) {
    const CalendarDate date = DayNumberToDate(d);
    ASSERT_EQ(DateToDayNumber(date.day, date.month, date.year), d) << d;
    const bool next_in_month = date.day == previous.day + 1 && date.month == previous.month &&
                               date.year == previous.year;
    const bool next_month = date.day == 1 && (date.month == previous.month + 1 ||
                                              (date.month == 1 && previous.month == 12 &&
                                               date.year == previous.year + 1));
    ASSERT_TRUE(next_in_month || next_month) << d;
    previous = date;
  }
  EXPECT_EQ(previous.year, 3999);
}

// -5 is valid though it has no calendar date; 0 and other small negatives are not.
TEST(IsValidDateTest, Table) {
  EXPECT_TRUE(IsValidDate(-5));
  EXPECT_TRUE(IsValidDate(1));
  EXPECT_TRUE(IsValidDate(876581));
  for (DayNumber d : {0, -1, -4, -6, 876582, kInt32Min, kInt32Max}) {
    EXPECT_FALSE(IsValidDate(d)) << d;
  }
}

TEST(DateTextTest, DateDigitsAndDateToText) {
  const struct {
    DayNumber day;
    std::string digits, text;
  } cases[] = {
      {-5, "00000000", "00.00.0000"},
      {0, "        ", "          "},
      {-1, "        ", "          "},
      {-4, "        ", "          "},
      {-6, "        ", "          "},
      {1, "02011900", "02.01.1900"},         // legacy form: days from 1 January 1900
      {102267, "31122179", "31.12.2179"},    // the last legacy value
      {102268, "01011880", "01.01.1880"},    // the first plain day number after it
      {109573, "01011900", "01.01.1900"},
      {154922, "29022024", "29.02.2024"},
      {876581, "31123999", "31.12.3999"},
      {876582, "        ", "          "},
      {kInt32Min, "        ", "          "},
      {kInt32Max, "        ", "          "},
  };
  // 1 January 1900 to 1 January 2180 spans 280 × 365 + 68 = 102268 days, so 102267 is 31.12.2179;
  // 1600 to 1880 spans 102268 days too.
  for (const auto& c : cases) {
    EXPECT_EQ(DateDigits(c.day), c.digits) << c.day;
    EXPECT_EQ(DateToText(c.day), c.text) << c.day;
  }
}

// The argument is seconds since midnight; 86400 and negatives give an empty text.
TEST(TimeToTextTest, Table) {
  EXPECT_EQ(TimeToText(0), "00:00.00");
  EXPECT_EQ(TimeToText(9 * 3600 + 5 * 60 + 7), "09:05.07");
  EXPECT_EQ(TimeToText(86399), "23:59.59");
  EXPECT_EQ(TimeToText(86400), "");
  EXPECT_EQ(TimeToText(-1), "");
  EXPECT_EQ(TimeToText(kInt32Min), "");
}

}  // namespace
}  // namespace zoz
