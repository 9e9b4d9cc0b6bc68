#pragma once
// The machine's real clock, read only: CLOCK_REALTIME and the
// battery-backed clock from the RTC device. Nothing in the program sets it:
// the clock helper horalta-clockd steps it when asked (ClockdClock).
#include <string>

#include "platform/clock.h"

namespace horalta {

class SystemClock : public Clock {
 public:
  explicit SystemClock(std::string rtcDevice = "/dev/rtc0",
                       std::string adjtimePath = "/etc/adjtime");

  int64_t NowNs() override;
  MonotonicTime MonotonicNow() override;
  bool ReadRtcNs(int64_t& utcNs) override;

 private:
  std::string rtcDevice_;
  std::string adjtimePath_;
};

// Whether /etc/adjtime's contents say the RTC keeps local time ("LOCAL" on
// its third line); UTC otherwise, as hwclock assumes.
bool AdjtimeSaysLocal(const std::string& contents);

}  // namespace horalta
