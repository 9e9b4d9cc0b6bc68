#pragma once
// Everything done to the PC's clock: reading for the timing loops, setting,
// the right to set it, the zone offset, BCD, and the zebdnt helper.
#include <atomic>
#include <cstdint>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

struct ClockAccess {
  // 0 never run, 1 starting, 2 "S" done, 3 "G" done.
  std::atomic<int> NtHelperState{0};
  // Whether the clock-setting right is on: the one truth about it.
  std::atomic<bool> PrivilegeEnabled{false};
};

void ReadClock(Core& core, SYSTEMTIME& out);
bool SetClock(Core& core, const SYSTEMTIME& local);
bool EnableClockPrivilege(Core& core);
bool DisableClockPrivilege(Core& core);
int32_t LocalZoneOffset(Core& core);
int FromBcd2(uint8_t bcd);
int FromBcd4(uint16_t bcd);
// Starts zebdnt with "S" (flag false) or "G" (flag true).
bool RunNtHelper(Core& core, bool flag);

}  // namespace horalta
