#pragma once
// Everything done to the PC's clock: reading for the timing loops, setting,
// the right to set it, and the zebdnt helper.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/systemtime.h"

namespace horalta {

struct Core;

struct ClockAccess {
  // 0 never run, 1 starting, 2 "S" done, 3 "G" done.
  std::atomic<int> NtHelperState{0};
  // Whether the clock-setting right is on (on the thread that turned it on).
  std::atomic<bool> PrivilegeEnabled{false};
  // Benches only (HORALTA_TICK_ARITHMETIC=1 at start): measure the moments
  // by the timer's ticks everywhere, as on the battery-clock path, so the
  // two methods can be compared on one machine.
  bool TickArithmetic = false;
};

// The timing loops' clock as an instant: the battery-backed clock in whole
// seconds with Machine IBM and OS 95, the PC clock otherwise.
int64_t ReadClockNs(Core& core);
// The same as local time.
void ReadClock(Core& core, SYSTEMTIME& out);
// Sets the PC clock to utcNs as of the monotonic moment asOf. The right is
// raised for the set and dropped right after, on the calling thread: the
// right belongs to a thread, and no other thread ever holds it.
bool SetClock(Core& core, int64_t utcNs, MonotonicTime asOf);
// Steps the PC clock by deltaNs, the right raised around it as for SetClock.
bool StepClockBy(Core& core, int64_t deltaNs);
// Whether the moments of a synchronization and a correction are measured by
// the timer's ticks: where the timing clock is the battery-backed clock in
// whole seconds (Machine IBM with OS 95), or when a bench asks for it.
// Otherwise they are measured on the clock's own nanoseconds.
bool MeasuresByTicks(const Core& core);
bool EnableClockPrivilege(Core& core);
bool DisableClockPrivilege(Core& core);
// Starts zebdnt with "S" (flag false) or "G" (flag true).
bool RunNtHelper(Core& core, bool flag);

}  // namespace horalta
