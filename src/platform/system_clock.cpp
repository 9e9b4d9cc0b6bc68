#include "platform/system_clock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace horalta {

namespace {

SYSTEMTIME FromTm(const std::tm& tm, long nanoseconds) {
  SYSTEMTIME t;
  t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.wDay = static_cast<uint16_t>(tm.tm_mday);
  t.wHour = static_cast<uint16_t>(tm.tm_hour);
  t.wMinute = static_cast<uint16_t>(tm.tm_min);
  // A leap second shown as :60 by some zone files reads as :59.
  t.wSecond = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
  return t;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool FieldsValid(const SYSTEMTIME& t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 60 && t.wMilliseconds < 1000;
}

timespec RealtimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// Sets or clears CAP_SYS_TIME in the effective set. Raising needs it in the
// permitted set; the kernel refuses otherwise and so do we, before asking.
bool SetEffectiveSysTime(bool raise) {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return false;
  cap_value_t value = CAP_SYS_TIME;
  bool ok = true;
  if (raise) {
    cap_flag_value_t permitted = CAP_CLEAR;
    ok = cap_get_flag(caps, value, CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET;
  }
  ok = ok && cap_set_flag(caps, CAP_EFFECTIVE, 1, &value, raise ? CAP_SET : CAP_CLEAR) == 0 &&
       cap_set_proc(caps) == 0;
  cap_free(caps);
  return ok;
}

}  // namespace

SYSTEMTIME LocalTimeOf(const timespec& instant) {
  // localtime_r need not notice a changed TZ by itself.
  tzset();
  std::tm tm{};
  time_t seconds = instant.tv_sec;
  localtime_r(&seconds, &tm);
  return FromTm(tm, instant.tv_nsec);
}

SYSTEMTIME UtcTimeOf(const timespec& instant) {
  std::tm tm{};
  time_t seconds = instant.tv_sec;
  gmtime_r(&seconds, &tm);
  return FromTm(tm, instant.tv_nsec);
}

bool InstantOfLocal(const SYSTEMTIME& local, timespec& out) {
  if (!FieldsValid(local)) return false;
  tzset();
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_isdst = -1;
  time_t seconds = mktime(&tm);
  // -1 is also 23:59:59 UTC on 1969-12-31, never a time we set.
  if (seconds == static_cast<time_t>(-1)) return false;
  out.tv_sec = seconds;
  out.tv_nsec = static_cast<long>(local.wMilliseconds) * 1000000;
  return true;
}

bool AdjtimeSaysLocal(const std::string& contents) {
  std::istringstream in(contents);
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    if (i == 2) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      return word == "LOCAL";
    }
  }
  return false;
}

SystemClock::SystemClock(std::string rtcDevice, std::string adjtimePath)
    : rtcDevice_(std::move(rtcDevice)), adjtimePath_(std::move(adjtimePath)) {}

SYSTEMTIME SystemClock::LocalNow() { return LocalTimeOf(RealtimeNow()); }

SYSTEMTIME SystemClock::UtcNow() { return UtcTimeOf(RealtimeNow()); }

bool SystemClock::SetLocal(const SYSTEMTIME& local) {
  timespec instant{};
  if (!InstantOfLocal(local, instant)) return false;
  return clock_settime(CLOCK_REALTIME, &instant) == 0;
}

bool SystemClock::EnableRight() { return SetEffectiveSysTime(true); }

bool SystemClock::DisableRight() { return SetEffectiveSysTime(false); }

bool SystemClock::ReadRtcLocal(SYSTEMTIME& out) {
  int fd = open(rtcDevice_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  rtc_time rtc{};
  int rc = ioctl(fd, RTC_RD_TIME, &rtc);
  close(fd);
  if (rc != 0) return false;

  std::ifstream adjtime(adjtimePath_);
  std::stringstream contents;
  contents << adjtime.rdbuf();
  std::tm tm{};
  tm.tm_year = rtc.tm_year;
  tm.tm_mon = rtc.tm_mon;
  tm.tm_mday = rtc.tm_mday;
  tm.tm_hour = rtc.tm_hour;
  tm.tm_min = rtc.tm_min;
  tm.tm_sec = rtc.tm_sec;
  if (AdjtimeSaysLocal(contents.str())) {
    // Already local; mktime only fills in the day of the week.
    tm.tm_isdst = -1;
    std::tm copy = tm;
    tzset();
    if (mktime(&copy) == static_cast<time_t>(-1)) return false;
    tm.tm_wday = copy.tm_wday;
    out = FromTm(tm, 0);
    return true;
  }
  time_t seconds = timegm(&tm);
  if (seconds == static_cast<time_t>(-1)) return false;
  out = LocalTimeOf(timespec{seconds, 0});
  return true;
}

}  // namespace horalta
