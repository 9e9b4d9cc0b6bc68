#include "platform/system_clock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace horalta {

namespace {

// Sets or clears CAP_SYS_TIME in the calling thread's effective set (libcap
// acts on the calling thread). Raising needs it in the permitted set; the
// kernel refuses otherwise and so do we, before asking.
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

timespec ToTimespec(int64_t ns) {
  const int64_t seconds = WholeSecondsOf(ns);
  return timespec{static_cast<time_t>(seconds), static_cast<long>(ns - seconds * kNsPerSecond)};
}

}  // namespace

bool DropClockRight() { return SetEffectiveSysTime(false); }

bool ThreadHoldsClockRight() {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return false;
  cap_flag_value_t effective = CAP_CLEAR;
  const bool read = cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &effective) == 0;
  cap_free(caps);
  return read && effective == CAP_SET;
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

SystemClock::SystemClock(std::string rtcDevice, std::string adjtimePath, ClockAdjtimeCall adjtime)
    : rtcDevice_(std::move(rtcDevice)), adjtimePath_(std::move(adjtimePath)), adjtime_(adjtime) {}

int64_t SystemClock::NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

MonotonicTime SystemClock::MonotonicNow() { return std::chrono::steady_clock::now(); }

bool SystemClock::SetNs(int64_t utcNs, MonotonicTime asOf) {
  const auto since = std::chrono::steady_clock::now() - asOf;
  const timespec target =
      ToTimespec(utcNs + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return clock_settime(CLOCK_REALTIME, &target) == 0;
}

bool SystemClock::StepNs(int64_t deltaNs) {
  // With ADJ_NANO the kernel reads the offset's fraction in nanoseconds,
  // always 0 to 1e9 - 1; a negative step has whole seconds below it.
  const timespec offset = ToTimespec(deltaNs);
  timex tx{};
  tx.modes = ADJ_SETOFFSET | ADJ_NANO;
  tx.time.tv_sec = offset.tv_sec;
  tx.time.tv_usec = offset.tv_nsec;
  return adjtime_(CLOCK_REALTIME, &tx) != -1;
}

bool SystemClock::EnableRight() { return SetEffectiveSysTime(true); }

bool SystemClock::DisableRight() { return SetEffectiveSysTime(false); }

bool SystemClock::ReadRtcNs(int64_t& utcNs) {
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
  time_t seconds;
  if (AdjtimeSaysLocal(contents.str())) {
    // A battery clock kept in local time cannot tell the two passes of the
    // repeated hour apart: mktime picks one.
    tm.tm_isdst = -1;
    tzset();
    seconds = mktime(&tm);
  } else {
    seconds = timegm(&tm);
  }
  if (seconds == static_cast<time_t>(-1)) return false;
  utcNs = int64_t(seconds) * kNsPerSecond;
  return true;
}

}  // namespace horalta
