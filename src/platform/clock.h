#pragma once
// The PC's clocks: local and UTC readings, setting the local time, the right
// to set it, and the battery-backed clock. SystemClock is the machine's real
// clock; VirtualClock (HORALTA_CLOCK=virtual:FILE) is the real clock plus an
// offset kept in a file, used by every test, benchmark and the demo.
#include <memory>

#include "platform/systemtime.h"

namespace horalta {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SYSTEMTIME LocalNow() = 0;
  virtual SYSTEMTIME UtcNow() = 0;
  // Sets the local date and time (wDayOfWeek ignored); false on failure.
  virtual bool SetLocal(const SYSTEMTIME& local) = 0;
  // The clock-setting right: true when the system reports no error.
  virtual bool EnableRight() = 0;
  virtual bool DisableRight() = 0;
  // The battery-backed clock in local time, whole seconds; false when absent.
  virtual bool ReadRtcLocal(SYSTEMTIME& out) = 0;
};

// The clock HORALTA_CLOCK selects: "virtual:FILE" gives the virtual clock,
// anything else (or unset) the system clock.
std::unique_ptr<Clock> MakeClockFromEnvironment();
// Whether HORALTA_CLOCK selects the virtual clock.
bool VirtualClockSelected();

}  // namespace horalta
