#include "platform/system_clock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace horalta {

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

int64_t SystemClock::NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

MonotonicTime SystemClock::MonotonicNow() { return std::chrono::steady_clock::now(); }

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
