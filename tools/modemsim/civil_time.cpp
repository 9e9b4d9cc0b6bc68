#include "civil_time.h"

#include <array>

namespace modemsim {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Year and month of each positive leap second, inserted after 23:59:59 UTC
// on the month's last day.
constexpr std::array<std::array<int, 2>, 27> kLeapSeconds{{
    {1972, 6},  {1972, 12}, {1973, 12}, {1974, 12}, {1975, 12}, {1976, 12}, {1977, 12},
    {1978, 12}, {1979, 12}, {1981, 6},  {1982, 6},  {1983, 6},  {1985, 6},  {1987, 12},
    {1989, 12}, {1990, 12}, {1992, 6},  {1993, 6},  {1994, 6},  {1995, 12}, {1997, 6},
    {1998, 12}, {2005, 12}, {2008, 12}, {2012, 6},  {2015, 6},  {2016, 12},
}};

}  // namespace

// Howard Hinnant's algorithm over 400-year eras.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return {year, month, day};
}

CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  return {date.year,
          date.month,
          date.day,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

int IsoWeekday(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
}

int DayOfYear(int64_t days) {
  const CivilDate date = CivilFromDays(days);
  return static_cast<int>(days - DaysFromCivil(date.year, 1, 1)) + 1;
}

int IsoWeek(int64_t days) {
  // The week belongs to the year of its Thursday.
  const int64_t thursday = days - IsoWeekday(days) + 4;
  const int year = CivilFromDays(thursday).year;
  return static_cast<int>((thursday - DaysFromCivil(year, 1, 1)) / 7) + 1;
}

int64_t ModifiedJulianDate(int64_t days) { return days + 40587; }

int LastSunday(int year, int month) {
  const int last = DaysInMonth(year, month);
  const int weekday = IsoWeekday(DaysFromCivil(year, month, last));
  return last - weekday % 7;
}

int NthSunday(int year, int month, int n) {
  const int weekday = IsoWeekday(DaysFromCivil(year, month, 1));
  return 1 + (7 - weekday) % 7 + 7 * (n - 1);
}

int64_t EuSummerStart(int year) {
  return DaysFromCivil(year, 3, LastSunday(year, 3)) * 86400 + 3600;
}

int64_t EuSummerEnd(int year) {
  const int month = year <= 1995 ? 9 : 10;
  return DaysFromCivil(year, month, LastSunday(year, month)) * 86400 + 3600;
}

bool IsEuSummer(int64_t seconds) {
  const int year = CivilFromSeconds(seconds).year;
  return seconds >= EuSummerStart(year) && seconds < EuSummerEnd(year);
}

CivilDate UsDstStart(int year) {
  if (year >= 2007) return {year, 3, NthSunday(year, 3, 2)};
  return {year, 4, NthSunday(year, 4, 1)};
}

CivilDate UsDstEnd(int year) {
  if (year >= 2007) return {year, 11, NthSunday(year, 11, 1)};
  return {year, 10, LastSunday(year, 10)};
}

bool LeapSecondThisMonth(int64_t seconds) {
  const CivilTime t = CivilFromSeconds(seconds);
  for (const auto& leap : kLeapSeconds) {
    if (leap[0] == t.year && leap[1] == t.month) return true;
  }
  return false;
}

}  // namespace modemsim
