// Day numbers of the proleptic Gregorian calendar from 1 January 1600, and
// their texts.
#include "common/dates.h"

#include <cstdint>

namespace zoz {
namespace {

constexpr int kFirstYear = 1600;
constexpr int kLastYear = 3999;
constexpr std::int32_t kDaysPer400Years = 146097;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days before the first of the month, counted in a year that begins on
// 1 March (month 0 = March .. 11 = February).
constexpr int DaysBeforeMarchMonth(int m) { return (153 * m + 2) / 5; }

// Counting from 1 March puts the leap day at the end of each year. 1 March
// 1600 is day 60 (1600 is a leap year).
constexpr std::int32_t kMarchOffset = 60;

void AppendTwoDigits(Text& text, int value) {
  text.push_back(static_cast<char>('0' + value / 10 % 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

DayNumber FromLegacy(DayNumber day) {
  return day >= 1 && day <= kLegacyMax ? day + kLegacyOffset : day;
}

}  // namespace

DayNumber DateToDayNumber(int day, int month, int year) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(month, year)) {
    return -1;
  }
  // January and February 1600 lie before the first March-based year.
  if (year == kFirstYear && month <= 2) return (month == 1 ? 0 : 31) + day - 1;
  // Count in years that begin on 1 March, from 1 March 1600.
  const int y = year - kFirstYear - (month <= 2 ? 1 : 0);
  const int m = month <= 2 ? month + 9 : month - 3;
  return 365 * y + y / 4 - y / 100 + y / 400 + DaysBeforeMarchMonth(m) + day - 1 + kMarchOffset;
}

CalendarDate DayNumberToDate(DayNumber day) {
  if (day < 0 || day > kMaxDayNumber) return CalendarDate{};
  if (day < kMarchOffset) {
    // January and February 1600.
    return day < 31 ? CalendarDate{day + 1, 1, kFirstYear} : CalendarDate{day - 30, 2, kFirstYear};
  }
  const std::int32_t d = day - kMarchOffset;           // days from 1 March 1600
  const std::int32_t era_day = d % kDaysPer400Years;
  const int era = d / kDaysPer400Years;
  const int year_of_era =
      (era_day - era_day / 1460 + era_day / 36524 - era_day / (kDaysPer400Years - 1)) / 365;
  const int day_of_year =
      era_day - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int m = (5 * day_of_year + 2) / 153;  // 0 = March
  CalendarDate date;
  date.day = day_of_year - DaysBeforeMarchMonth(m) + 1;
  date.month = m < 10 ? m + 3 : m - 9;
  date.year = kFirstYear + era * 400 + year_of_era + (date.month <= 2 ? 1 : 0);
  return date;
}

bool IsValidDate(DayNumber day) { return day == kZeroDate || (day >= 1 && day <= kMaxDayNumber); }

Text DateDigits(DayNumber day) {
  if (day == kZeroDate) return Text(8, '0');
  day = FromLegacy(day);
  if (!IsValidDate(day)) return Text(8, ' ');
  const CalendarDate date = DayNumberToDate(day);
  Text text;
  AppendTwoDigits(text, date.day);
  AppendTwoDigits(text, date.month);
  AppendTwoDigits(text, date.year / 100);
  AppendTwoDigits(text, date.year % 100);
  return text;
}

Text DateToText(DayNumber day) {
  if (day < kZeroDate || day > kMaxDayNumber) return Text(10, ' ');
  if (day == kZeroDate) return "00.00.0000";
  day = FromLegacy(day);
  if (day <= kLegacyMax) return Text(10, ' ');
  const Text digits = DateDigits(day);
  return digits.substr(0, 2) + '.' + digits.substr(2, 2) + '.' + digits.substr(4, 4);
}

Text TimeToText(std::int32_t seconds) {
  if (seconds < 0 || seconds > 86399) return Text();
  Text text;
  AppendTwoDigits(text, seconds / 3600);
  text.push_back(':');
  AppendTwoDigits(text, seconds / 60 % 60);
  text.push_back('.');
  AppendTwoDigits(text, seconds % 60);
  return text;
}

}  // namespace zoz
