#include "platform/calendar.h"

#include <algorithm>
#include <limits>

namespace horalta {

namespace {

// The four-year rule alone: exact from 1901 to 2099, the range we claim.
bool IsLeap(int32_t year) { return year % 4 == 0; }

constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int32_t SecondsOfDay(const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

void MoveDate(SYSTEMTIME& t, int32_t days) {
  DateKey key = DateKeyOfDay(DayNumberOf(DateKeyOf(t)) + days);
  t.wYear = static_cast<uint16_t>(key / 10000);
  t.wMonth = static_cast<uint16_t>(key % 10000 / 100);
  t.wDay = static_cast<uint16_t>(key % 100);
}

}  // namespace

DateKey DateKeyOf(const SYSTEMTIME& t) { return t.wYear * 10000 + t.wMonth * 100 + t.wDay; }

DayNumber DayNumberOf(DateKey key) {
  int32_t year = key / 10000;
  int32_t month = key % 10000 / 100;
  int32_t day = key % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  int32_t before = kDaysBeforeMonth[month - 1] + ((month > 2 && IsLeap(year)) ? 1 : 0);
  return 365 * (year - 1990) + (year - 1989) / 4 + before + day;
}

DateKey DateKeyOfDay(DayNumber n) {
  int32_t r = n % 1461;
  int32_t q = n / 1461;
  int32_t offset, d;
  if (r >= 1097) {
    offset = 3, d = r - 1096;
  } else if (r >= 731) {
    offset = 2, d = r - 730;
  } else if (r >= 366) {
    offset = 1, d = r - 365;
  } else if (r >= 1) {
    offset = 0, d = r;
  } else {
    offset = -1, d = 365;  // 31 December of the year before the cycle
  }
  int32_t year = 1990 + 4 * q + offset;
  int32_t leap = IsLeap(year) ? 1 : 0;
  // Thresholds from March on move by one in a leap year.
  static constexpr int32_t kFrom[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int32_t month = 12;
  while (month > 1 && d <= kFrom[month - 1] + (month > 2 ? leap : 0)) --month;
  int32_t day = d - kFrom[month - 1] - (month > 2 ? leap : 0);
  return year * 10000 + month * 100 + day;
}

bool ShiftTime(int32_t seconds, SYSTEMTIME& t) {
  int64_t total = int64_t(seconds) + SecondsOfDay(t);
  int32_t days = 0;
  if (total >= 86400) {
    total -= 86400;
    if (total >= 86400) return false;
    days = 1;
  } else if (total < 0) {
    total += 86400;
    if (total < 0) return false;
    days = -1;
  }
  if (days != 0) MoveDate(t, days);
  t.wSecond = static_cast<uint16_t>(total % 60);
  t.wMinute = static_cast<uint16_t>(total / 60 % 60);
  t.wHour = static_cast<uint16_t>(total / 3600);
  return true;
}

bool StepOneSecond(SYSTEMTIME& t) {
  // ">=" so that a leap second (23:59:60 in a time code) carries too.
  if (++t.wSecond >= 60) {
    t.wSecond = 0;
    if (++t.wMinute >= 60) {
      t.wMinute = 0;
      ++t.wHour;
    }
  }
  return t.wHour < 24;
}

int32_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  int64_t days = int64_t(DayNumberOf(DateKeyOf(a))) - DayNumberOf(DateKeyOf(b));
  int64_t s = ((days * 24 + a.wHour - b.wHour) * 3600) + (a.wMinute - b.wMinute) * 60 +
              (a.wSecond - b.wSecond);
  return static_cast<int32_t>(s);
}

HourStamp HourStampOf(const SYSTEMTIME& t) {
  return t.wHour * 10000 + (t.wMinute * 60 + t.wSecond) * 100 / 36;
}

HourStamp HourStampsSince(DateKey storedDate, HourStamp storedStamp, const SYSTEMTIME& reading) {
  if (storedDate == 0) return 0;
  int64_t days = int64_t(DayNumberOf(DateKeyOf(reading))) - DayNumberOf(storedDate);
  int64_t span = (days * 24 + reading.wHour) * 10000 +
                 (reading.wMinute * 60 + reading.wSecond) * 100 / 36 - storedStamp;
  // A date from a damaged record can lie millennia off: held, not wrapped,
  // so that a stored moment after the reading never counts as before it.
  return static_cast<HourStamp>(std::clamp<int64_t>(span, std::numeric_limits<HourStamp>::min(),
                                                    std::numeric_limits<HourStamp>::max()));
}

int DayOfWeekOf(DateKey key) {
  // Checked here: -1 is also the day number of 1989-12-30.
  int32_t month = key % 10000 / 100, day = key % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  // Day 0, 1989-12-31, was a Sunday.
  return ((DayNumberOf(key) % 7) + 7) % 7;
}

}  // namespace horalta
