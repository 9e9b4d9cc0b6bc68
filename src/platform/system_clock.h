#pragma once
// The machine's real clock: CLOCK_REALTIME read through the process's time
// zone (TZ, else /etc/localtime), set with clock_settime, the setting right
// as CAP_SYS_TIME, and the battery-backed clock from the RTC device.
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace horalta {

class SystemClock : public Clock {
 public:
  explicit SystemClock(std::string rtcDevice = "/dev/rtc0",
                       std::string adjtimePath = "/etc/adjtime");

  SYSTEMTIME LocalNow() override;
  SYSTEMTIME UtcNow() override;
  bool SetLocal(const SYSTEMTIME& local) override;
  // Raises CAP_SYS_TIME into the effective set; false unless it is permitted.
  bool EnableRight() override;
  // Drops CAP_SYS_TIME from the effective set.
  bool DisableRight() override;
  bool ReadRtcLocal(SYSTEMTIME& out) override;

 private:
  std::string rtcDevice_;
  std::string adjtimePath_;
};

// Civil time of an instant, in the process's time zone or in UTC, with
// milliseconds. An unknown TZ reads as UTC (the C library's rule).
SYSTEMTIME LocalTimeOf(const timespec& instant);
SYSTEMTIME UtcTimeOf(const timespec& instant);
// The instant of a local civil time (milliseconds kept, wDayOfWeek ignored).
// A time skipped or repeated at a summer-time change is resolved as mktime
// does with tm_isdst = -1. False when a field is out of range.
bool InstantOfLocal(const SYSTEMTIME& local, timespec& out);
// Whether /etc/adjtime's contents say the RTC keeps local time ("LOCAL" on
// its third line); UTC otherwise, as hwclock assumes.
bool AdjtimeSaysLocal(const std::string& contents);

}  // namespace horalta
