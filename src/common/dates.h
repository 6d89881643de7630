// Dates as day numbers and times of day.
//
// DayNumber: days in the proleptic Gregorian calendar from 1 January 1600
// (day 0) up to 31 December 3999 (day 876581). -5 is the zero date
// "00.00.0000". 1 .. 102267 is the legacy form, days from 1 January 1900,
// converted by adding 109573 before any other use. Everything else is no date.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace zoz {

using DayNumber = std::int32_t;

inline constexpr DayNumber kZeroDate = -5;
inline constexpr DayNumber kMaxDayNumber = 876581;
inline constexpr DayNumber kLegacyMax = 102267;
inline constexpr DayNumber kLegacyOffset = 109573;

struct CalendarDate {
  int day = 0, month = 0, year = 0;
};

// -1 when day, month and year form no date of the years 1600 to 3999.
DayNumber DateToDayNumber(int day, int month, int year);
// For 0 .. 876581; any other value gives {0, 0, 0}.
CalendarDate DayNumberToDate(DayNumber day);
// True for -5 and 1 .. 876581.
bool IsValidDate(DayNumber day);
// ddmmyyyy; -5 gives "00000000", no date gives eight blanks.
Text DateDigits(DayNumber day);
// dd.mm.yyyy; -5 gives "00.00.0000", no date gives ten blanks.
Text DateToText(DayNumber day);
// hh:mm.ss for 0 .. 86399, else empty.
Text TimeToText(std::int32_t seconds);

}  // namespace zoz
