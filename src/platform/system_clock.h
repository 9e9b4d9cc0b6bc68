#pragma once
// The machine's real clock: CLOCK_REALTIME, set with clock_settime, the
// setting right as CAP_SYS_TIME of the calling thread, and the
// battery-backed clock from the RTC device. A step is one clock_adjtime
// call with ADJ_SETOFFSET: the kernel adds the offset to the clock as it
// stands, with no read-modify-write race.
#include <sys/timex.h>

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace horalta {

// The kernel's clock_adjtime, or a test's stand-in for it.
using ClockAdjtimeCall = int (*)(clockid_t, timex*);

class SystemClock : public Clock {
 public:
  explicit SystemClock(std::string rtcDevice = "/dev/rtc0",
                       std::string adjtimePath = "/etc/adjtime",
                       ClockAdjtimeCall adjtime = ::clock_adjtime);

  int64_t NowNs() override;
  MonotonicTime MonotonicNow() override;
  bool SetNs(int64_t utcNs, MonotonicTime asOf) override;
  bool StepNs(int64_t deltaNs) override;
  // Raises CAP_SYS_TIME into the calling thread's effective set; false
  // unless it is permitted.
  bool EnableRight() override;
  // Drops CAP_SYS_TIME from the calling thread's effective set.
  bool DisableRight() override;
  bool ReadRtcNs(int64_t& utcNs) override;

 private:
  std::string rtcDevice_;
  std::string adjtimePath_;
  ClockAdjtimeCall adjtime_;
};

// Capabilities belong to threads, and a thread starts with its maker's:
// dropping CAP_SYS_TIME from the effective set at start, before any thread
// is made, leaves every thread without it until one raises it for a set.
bool DropClockRight();
// Whether the calling thread has CAP_SYS_TIME in its effective set.
bool ThreadHoldsClockRight();
// Whether /etc/adjtime's contents say the RTC keeps local time ("LOCAL" on
// its third line); UTC otherwise, as hwclock assumes.
bool AdjtimeSaysLocal(const std::string& contents);

}  // namespace horalta
