#include "services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "civil_time.h"

namespace modemsim {

namespace {

// The default dial-up numbers of the settings (Host1..Host5) reach these rows.
// No published number was found for the Netherlands and Austria services, and
// the settings leave those two empty: the simulator reaches those rows on two
// fictional 555 numbers, which no real line answers.
constexpr const char* kNetherlandsSimNumber = "31-555-0101";
constexpr const char* kAustriaSimNumber = "43-555-0104";

constexpr std::array<ServiceRow, kServiceCount> kServices{{
    {"USA, NIST ACTS", "1-303-4944774", Format::Nist, 9600, 45, "", "", ""},
    {"Netherlands", kNetherlandsSimNumber, Format::European, 1200, 50, "MET ", "MEZT",
     "              "},
    {"Belgium, ROB", "32-2-3730320", Format::European, 1200, 50, "CET ", "CEST", " ROY.OBS.BEL. "},
    {"Germany, PTB", "49-531-512038", Format::European, 1200, 50, "MEZ ", "MESZ", "              "},
    {"Austria, TU Graz", kAustriaSimNumber, Format::European, 1200, 50, "CET ", "CEST",
     "              "},
}};

constexpr int kNistLineLength = 50;
constexpr int kEuropeanLineLength = 78;

// US daylight-saving code of ACTS for a UTC date: 00 standard, 50 summer,
// and in the months of a change a count of days that reaches 51 (to summer)
// or 01 (to standard) on the day of the change.
int UsDstCode(const CivilTime& utc, Season season) {
  if (season == Season::Summer) return 50;
  if (season == Season::Winter) return 0;
  const CivilDate start = UsDstStart(utc.year);
  const CivilDate end = UsDstEnd(utc.year);
  if (utc.month == start.month) return utc.day <= start.day ? 51 + (start.day - utc.day) : 50;
  if (utc.month == end.month) return utc.day <= end.day ? 1 + (end.day - utc.day) : 0;
  return utc.month > start.month && utc.month < end.month ? 50 : 0;
}

std::string NistLine(int64_t second, Season season, double advanceMs, char mark) {
  const CivilTime utc = CivilFromSeconds(second);
  const int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
  char text[96];
  std::snprintf(text, sizeof text,
                "%05lld %02d-%02d-%02d %02d:%02d:%02d %02d %d %c.%d %05.1f UTC(NIST) %c",
                static_cast<long long>(ModifiedJulianDate(days)), utc.year % 100, utc.month,
                utc.day, utc.hour, utc.minute, utc.second, UsDstCode(utc, season),
                LeapSecondThisMonth(second) ? 1 : 0, '+', 0, std::min(advanceMs, 999.9), mark);
  return text;
}

// The next change of European summer time after `second`, for the season
// the line is sent in: an end when in summer, a start when in winter.
int64_t NextChange(int64_t second, bool summer) {
  const int year = CivilFromSeconds(second).year;
  if (summer) return second < EuSummerEnd(year) ? EuSummerEnd(year) : EuSummerEnd(year + 1);
  return second < EuSummerStart(year) ? EuSummerStart(year) : EuSummerStart(year + 1);
}

std::string EuropeanLine(const ServiceRow& row, int64_t second, Season season, double advanceMs,
                         char mark) {
  const bool summer = season == Season::Auto ? IsEuSummer(second) : season == Season::Summer;
  const int64_t local = second + (summer ? 7200 : 3600);
  const CivilTime lt = CivilFromSeconds(local);
  const int64_t localDays = DaysFromCivil(lt.year, lt.month, lt.day);
  const CivilTime utc = CivilFromSeconds(second);
  const int64_t utcDays = DaysFromCivil(utc.year, utc.month, utc.day);

  // The hour repeated at the end of summer time is told apart by A (still
  // summer time) and B (standard time again) in place of the first colon.
  char hourMark = ':';
  if (season == Season::Auto && lt.hour == 2) {
    const int64_t end = EuSummerEnd(utc.year);
    if (second >= end - 3600 && second < end) hourMark = 'A';
    if (second >= end && second < end + 3600) hourMark = 'B';
  }

  // Month, day and local hour (before the change) of the next change.
  const int64_t change = NextChange(second, summer);
  const CivilTime changeLocal = CivilFromSeconds(change + (summer ? 7200 : 3600));

  const bool leap = LeapSecondThisMonth(second);
  char leapField[4];
  if (leap) {
    std::snprintf(leapField, sizeof leapField, "+%02d", utc.month);
  } else {
    std::snprintf(leapField, sizeof leapField, "000");
  }

  char text[128];
  std::snprintf(text, sizeof text,
                "%04d-%02d-%02d %02d%c%02d:%02d %-4s %d%02d%03d%02d%02d%02d%04d%02d%02d%02d%02d"
                "%05lld%c%d%s%03d%d%-14s%c",
                lt.year, lt.month, lt.day, lt.hour, hourMark, lt.minute, lt.second,
                summer ? row.summerName : row.standardName, IsoWeekday(localDays),
                IsoWeek(localDays), DayOfYear(localDays), changeLocal.month, changeLocal.day,
                changeLocal.hour, utc.year, utc.month, utc.day, utc.hour, utc.minute,
                static_cast<long long>(ModifiedJulianDate(utcDays)), '+', 0, leapField,
                static_cast<int>(std::min(std::lround(advanceMs), 999L)), 0, row.message, mark);
  return text;
}

}  // namespace

const ServiceRow& ServiceRowOf(int row) { return kServices.at(static_cast<size_t>(row)); }

std::string TimeCodeLine(int row, int64_t second, Season season, double advanceMs, char mark) {
  const ServiceRow& service = ServiceRowOf(row);
  if (service.format == Format::Nist) return NistLine(second, season, advanceMs, mark);
  return EuropeanLine(service, second, season, advanceMs, mark);
}

int MarkIndex(int row) {
  return ServiceRowOf(row).format == Format::Nist ? kNistLineLength - 1 : kEuropeanLineLength;
}

std::string NistBanner() {
  return "\r\n"
         "National Institute of Standards and Technology\r\n"
         "Telephone Time Service, Generator 3B\r\n"
         "Enter question mark \"?\" for HELP\r\n"
         "                        D  L D\r\n"
         " MJD  YR MO DA H  M  S  ST S UT1 msADV        <OTM>\r\n";
}

std::string InvalidLine(int row) {
  const bool nist = ServiceRowOf(row).format == Format::Nist;
  std::string text =
      nist ? "TIME CODE GENERATOR OFF LINE" : "TIME CODE GENERATOR OFF LINE - CALL LATER";
  text.resize(nist ? kNistLineLength : kEuropeanLineLength, ' ');
  return text;
}

std::optional<int> ParseRow(std::string_view text) {
  if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + kServiceCount) return std::nullopt;
  return text[0] - '0';
}

}  // namespace modemsim
