#include "sync/time_code.h"

#include "platform/civil_time.h"
#include "sync/core.h"

namespace horalta {

namespace {

// The rows by ServiceIndex. Belgium's summer token is "CEST": that is what
// the Belgian service sends in summer, and "CST" does not occur in "CEST",
// so a row with "CST" would take every summer line for standard time.
constexpr ServiceProfile kProfiles[5] = {
    {"USA, NIST", 0, 0, "UTC", 5, false},
    {"Netherlands, DMI", 3600, 7200, "MEZT", 2, true},
    {"Belgium, ROB", 3600, 7200, "CEST", 2, true},
    {"Germany, FIPM", 3600, 7200, "MESZ", 2, true},
    {"Austria, TUG", 3600, 7200, "CEST", 2, true},
};

constexpr size_t kTokenWindow = 30;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;

// The whole lines, and where a European line keeps its UTC date and time
// (YYYYMMDDhhmm, columns 38 to 49).
constexpr size_t kNistLength = 50;
constexpr size_t kEuropeanLength = 78;
constexpr size_t kEuropeanUtcAt = 37;
constexpr size_t kEuropeanUtcDigits = 12;
constexpr size_t kNistLeapAt = 27;
constexpr size_t kEuropeanLeapAt = 56;

// The European rows are the ones with a summer time.
bool IsEuropean(const ServiceProfile& row) { return row.StandardOffset != row.SummerOffset; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view line, size_t at, size_t count) {
  if (at + count > line.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(line[i])) return false;
  }
  return true;
}

int Number(std::string_view line, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) n = n * 10 + (line[i] - '0');
  return n;
}

// The line at `at` follows the pattern: 'd' a digit, ':' also the 'A' or 'B'
// that marks the two passes of the repeated hour, anything else itself.
bool Follows(std::string_view line, size_t at, std::string_view pattern) {
  if (at + pattern.size() > line.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = line[at + i], p = pattern[i];
    const bool ok = p == 'd' ? IsDigit(c) : p == '?' ? (c == ':' || c == 'A' || c == 'B') : c == p;
    if (!ok) return false;
  }
  return true;
}

bool EndsWithMark(std::string_view line) { return line.back() == '*' || line.back() == '#'; }

// A European line's UTC fields, where it has them, name the minute of its
// local time less the offset of its zone name.
bool UtcFieldsAgree(std::string_view line, int64_t codeNs) {
  if (!AllDigits(line, kEuropeanUtcAt, kEuropeanUtcDigits)) return true;
  const SYSTEMTIME utc = UtcTimeOfInstant(codeNs);
  const size_t at = kEuropeanUtcAt;
  return Number(line, at, 4) == utc.wYear && Number(line, at + 4, 2) == utc.wMonth &&
         Number(line, at + 6, 2) == utc.wDay && Number(line, at + 8, 2) == utc.wHour &&
         Number(line, at + 10, 2) == utc.wMinute;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The code's time of day on the PC clock's date, both in the code's own time
// scale (offset seconds ahead of UTC); of that date and its neighbours the
// one nearest the PC clock, so that a code just past midnight does not take
// the date before it.
int64_t OnThePcDate(Core& core, int64_t codeNs, int offset) {
  const int64_t shift = int64_t(offset) * kNsPerSecond;
  const int64_t pc = core.clock->NowNs();
  const int64_t timeOfDay = codeNs + shift - FloorDiv(codeNs + shift, kNsPerDay) * kNsPerDay;
  int64_t onPcDate = FloorDiv(pc + shift, kNsPerDay) * kNsPerDay + timeOfDay - shift;
  if (onPcDate - pc > kNsPerDay / 2) onPcDate -= kNsPerDay;
  if (pc - onPcDate > kNsPerDay / 2) onPcDate += kNsPerDay;
  return onPcDate;
}

}  // namespace

const ServiceProfile& ServiceProfileOf(int serviceIndex) {
  // Country is cleaned to 0..4 when read; anything else takes row 0, whose
  // date order (month/day/year) is the one for indexes outside 1..4.
  if (serviceIndex < 0 || serviceIndex > 4) return kProfiles[0];
  return kProfiles[serviceIndex];
}

int ParseTimeCode(Core& core, std::string_view line, int64_t& utcNs) {
  const ServiceProfile& row = ServiceProfileOf(core.settings.Country);
  if (IsEuropean(row)) {
    std::string_view head = line.substr(0, kTokenWindow);
    core.run.SummerTimeSeen = head.find(row.SummerToken) != std::string_view::npos;
  }
  if (line.size() <= static_cast<size_t>(row.SkipCount)) return 2;

  // Digits pair up across anything in between: "9 9-0 5" gives 99 and 05.
  int fields[6];
  int count = 0;
  int pending = -1;
  for (size_t i = static_cast<size_t>(row.SkipCount); i < line.size() && count < 6; ++i) {
    char c = line[i];
    if (!IsDigit(c)) continue;
    if (pending < 0) {
      pending = c - '0';
    } else {
      fields[count++] = pending * 10 + (c - '0');
      pending = -1;
    }
  }
  if (count < 6) return 2;

  // Every field in range and the date a real one: a changed digit must not
  // name a time that is no time (hour 25, 30 February, second 60).
  SYSTEMTIME code;
  code.wYear = static_cast<uint16_t>(fields[0] <= 90 ? 2000 + fields[0] : 1900 + fields[0]);
  code.wMonth = static_cast<uint16_t>(fields[1]);
  code.wDay = static_cast<uint16_t>(fields[2]);
  code.wHour = static_cast<uint16_t>(fields[3]);
  code.wMinute = static_cast<uint16_t>(fields[4]);
  code.wSecond = static_cast<uint16_t>(fields[5]);
  int64_t codeNs = 0;
  if (!InstantOfUtcTime(code, codeNs)) return 3;
  // The code's time is ahead of UTC by its row's offset for the season it
  // names: the instant needs no guess about the PC's zone.
  const int offset = core.run.SummerTimeSeen ? row.SummerOffset : row.StandardOffset;
  codeNs -= int64_t(offset) * kNsPerSecond;
  if (IsEuropean(row) && !UtcFieldsAgree(line, codeNs)) return 3;
  utcNs = core.settings.UpdateDate() ? codeNs : OnThePcDate(core, codeNs, offset);
  return 0;
}

bool IsWholeCodeLine(int serviceIndex, std::string_view line) {
  const ServiceProfile& row = ServiceProfileOf(serviceIndex);
  if (!IsEuropean(row)) {
    // "JJJJJ YR-MO-DA HH:MM:SS TT L DUT1 msADV UTC(NIST) *"
    return line.size() == kNistLength && Follows(line, 0, "ddddd dd-dd-dd dd:dd:dd ") &&
           EndsWithMark(line);
  }
  // "YYYY-MM-DD hh:mm:ss ZONE ... *"
  return line.size() == kEuropeanLength && Follows(line, 0, "dddd-dd-dd dd?dd:dd ") &&
         EndsWithMark(line);
}

int LeapOfCodeLine(int serviceIndex, std::string_view line, int64_t markNs) {
  if (!IsWholeCodeLine(serviceIndex, line)) return 0;
  if (!IsEuropean(ServiceProfileOf(serviceIndex))) {
    const char leap = line[kNistLeapAt];
    return leap == '1' ? 1 : leap == '2' ? 2 : 0;
  }
  const char sign = line[kEuropeanLeapAt];
  if ((sign != '+' && sign != '-') || !AllDigits(line, kEuropeanLeapAt + 1, 2)) return 0;
  if (Number(line, kEuropeanLeapAt + 1, 2) != UtcTimeOfInstant(markNs).wMonth) return 0;
  return sign == '+' ? 1 : 2;
}

size_t CodeLineLength(int serviceIndex) {
  return IsEuropean(ServiceProfileOf(serviceIndex)) ? kEuropeanLength : kNistLength;
}

bool MarksWithCharacter(int serviceIndex) { return !IsEuropean(ServiceProfileOf(serviceIndex)); }

}  // namespace horalta
