#include "sync/time_code.h"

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

}  // namespace

const ServiceProfile& ServiceProfileOf(int serviceIndex) {
  // Country is cleaned to 0..4 when read; anything else takes row 0, whose
  // date order (month/day/year) is the one for indexes outside 1..4.
  if (serviceIndex < 0 || serviceIndex > 4) return kProfiles[0];
  return kProfiles[serviceIndex];
}

int ParseTimeCode(Core& core, std::string_view line, SYSTEMTIME& out) {
  const ServiceProfile& row = ServiceProfileOf(core.settings.Country);
  if (row.StandardOffset != row.SummerOffset) {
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
    if (c < '0' || c > '9') continue;
    if (pending < 0) {
      pending = c - '0';
    } else {
      fields[count++] = pending * 10 + (c - '0');
      pending = -1;
    }
  }
  if (count < 6) return 2;

  int year = fields[0], month = fields[1], day = fields[2];
  // Two digits cannot make a year of 100 or more; month 0, day 0 and the
  // time fields pass as they are.
  if (month >= 13 || day >= 32) return 3;
  if (core.settings.UpdateDate()) {
    out.wYear = static_cast<uint16_t>(year <= 90 ? 2000 + year : 1900 + year);
    out.wMonth = static_cast<uint16_t>(month);
    out.wDay = static_cast<uint16_t>(day);
  } else {
    SYSTEMTIME utc = core.clock->UtcNow();
    out.wYear = utc.wYear;
    out.wMonth = utc.wMonth;
    out.wDay = utc.wDay;
  }
  out.wHour = static_cast<uint16_t>(fields[3]);
  out.wMinute = static_cast<uint16_t>(fields[4]);
  out.wSecond = static_cast<uint16_t>(fields[5]);
  out.wMilliseconds = 0;
  return 0;
}

}  // namespace horalta
