#pragma once
// Calendar arithmetic for the time codes: civil dates from day counts, the
// ISO week, the Modified Julian Date, the European and US summer-time rules
// and the leap seconds of the past. Times are seconds since 1970-01-01 UTC.
#include <cstdint>

namespace modemsim {

struct CivilDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day);
CivilDate CivilFromDays(int64_t days);
CivilTime CivilFromSeconds(int64_t seconds);

int IsoWeekday(int64_t days);  // 1 = Monday .. 7 = Sunday
int DayOfYear(int64_t days);   // 1..366
int IsoWeek(int64_t days);     // 1..53
int64_t ModifiedJulianDate(int64_t days);

// The day of the month of the last Sunday of a month, and of the nth Sunday.
int LastSunday(int year, int month);
int NthSunday(int year, int month, int n);

// European summer time: from the last Sunday of March to the last Sunday of
// October (September until 1995), changing at 01:00 UTC.
int64_t EuSummerStart(int year);
int64_t EuSummerEnd(int year);
bool IsEuSummer(int64_t seconds);

// The day on which US daylight saving time starts and ends in a year (the
// rules since 1987 and since 2007).
CivilDate UsDstStart(int year);
CivilDate UsDstEnd(int year);

// A leap second inserted at the end of the UTC month of this instant, if any
// (the table of those that happened; none has been announced since 2016).
bool LeapSecondThisMonth(int64_t seconds);

}  // namespace modemsim
