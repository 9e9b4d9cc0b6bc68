#include "platform/civil_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace horalta {

namespace {

SYSTEMTIME FromTm(const std::tm& tm, int64_t subsecondNs) {
  SYSTEMTIME t;
  t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.wDay = static_cast<uint16_t>(tm.tm_mday);
  t.wHour = static_cast<uint16_t>(tm.tm_hour);
  t.wMinute = static_cast<uint16_t>(tm.tm_min);
  // A leap second shown as :60 by some zone files reads as :59.
  t.wSecond = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.wMilliseconds = static_cast<uint16_t>(subsecondNs / kNsPerMs);
  return t;
}

}  // namespace

int64_t WholeSecondsOf(int64_t utcNs) {
  int64_t seconds = utcNs / kNsPerSecond;
  if (utcNs % kNsPerSecond < 0) --seconds;
  return seconds;
}

int SecondOfMinute(int64_t utcNs) {
  const int64_t r = WholeSecondsOf(utcNs) % 60;
  return static_cast<int>(r < 0 ? r + 60 : r);
}

SYSTEMTIME UtcTimeOfInstant(int64_t utcNs) {
  const int64_t seconds = WholeSecondsOf(utcNs);
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return FromTm(tm, utcNs - seconds * kNsPerSecond);
}

SYSTEMTIME LocalTimeOfInstant(int64_t utcNs) {
  // localtime_r need not notice a changed TZ by itself.
  tzset();
  const int64_t seconds = WholeSecondsOf(utcNs);
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromTm(tm, utcNs - seconds * kNsPerSecond);
}

bool InstantOfUtcTime(const SYSTEMTIME& utc, int64_t& utcNs) {
  using namespace std::chrono;
  const year_month_day date{year{utc.wYear}, month{utc.wMonth}, day{utc.wDay}};
  if (!date.ok() || utc.wHour > 23 || utc.wMinute > 59 || utc.wSecond > 59 ||
      utc.wMilliseconds > 999) {
    return false;
  }
  const int64_t days = sys_days{date}.time_since_epoch().count();
  const int64_t seconds = days * 86400 + utc.wHour * 3600 + utc.wMinute * 60 + utc.wSecond;
  // Nanoseconds in 64 bits reach from 1677 to 2262; a year read from a
  // damaged file may lie beyond.
  int64_t ns = 0;
  if (__builtin_mul_overflow(seconds, kNsPerSecond, &ns) ||
      __builtin_add_overflow(ns, int64_t(utc.wMilliseconds) * kNsPerMs, &ns)) {
    return false;
  }
  utcNs = ns;
  return true;
}

std::vector<int64_t> InstantsOfLocalTime(const SYSTEMTIME& local) {
  return InstantsOfLocalTime(local, LocalTimeOfInstant);
}

std::vector<int64_t> InstantsOfLocalTime(const SYSTEMTIME& local,
                                         const LocalTimeFunction& localOf) {
  std::vector<int64_t> found;
  SYSTEMTIME whole = local;
  whole.wMilliseconds = 0;
  int64_t asUtcNs = 0;
  if (local.wMilliseconds > 999 || !InstantOfUtcTime(whole, asUtcNs)) return found;
  const int64_t asUtc = asUtcNs / kNsPerSecond;
  // The zone's offsets in force a day either side cover any change near
  // the time; each gives a candidate, kept when the zone shows the time then.
  for (const int64_t probe : {asUtc - 86400, asUtc, asUtc + 86400}) {
    int64_t shownNs = 0;
    SYSTEMTIME shown = localOf(probe * kNsPerSecond);
    shown.wMilliseconds = 0;
    if (!InstantOfUtcTime(shown, shownNs)) continue;
    const int64_t candidate = asUtc - (shownNs / kNsPerSecond - probe);
    SYSTEMTIME back = localOf(candidate * kNsPerSecond);
    back.wMilliseconds = 0;
    back.wDayOfWeek = whole.wDayOfWeek;
    const int64_t ns = candidate * kNsPerSecond + int64_t(local.wMilliseconds) * kNsPerMs;
    if (back == whole && std::find(found.begin(), found.end(), ns) == found.end())
      found.push_back(ns);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace horalta
