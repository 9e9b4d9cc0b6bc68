#pragma once
// The helper's one change to the world: the clock stepped by a signed number
// of nanoseconds. The system clock takes it in one clock_adjtime(2) call
// (ADJ_SETOFFSET | ADJ_NANO), so the kernel adds the offset to the time as it
// is when the call lands, and the time the request spent on its way costs
// nothing. For tests the same step goes to the virtual clock file instead:
// one line "OFFSET_NS [DRIFT_PPB REF_NS]", the PC clock minus the real clock,
// which the desktop program reads with HORALTA_CLOCK=virtual:FILE.
#include <sys/timex.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace horalta::clockd {

// The clock_adjtime(2) record that steps by stepNs: the offset in seconds
// and nanoseconds, the nanoseconds always 0 to 999999999 (a negative step has
// its whole seconds below it: -0.25 s is -1 s + 750000000 ns).
timex StepTimex(int64_t stepNs);

// The call that takes the record; a stand-in in tests.
using ClockAdjtime = int (*)(clockid_t, timex*);

// Steps CLOCK_REALTIME by stepNs with one call; 0, or the call's errno.
int StepSystemClock(int64_t stepNs, ClockAdjtime call = ::clock_adjtime);

// The kernel's clock status bits (STA_*), read without changing anything;
// empty, with errno set, when they cannot be read.
std::optional<int> KernelClockStatus();

// Adds stepNs to the virtual clock file's offset, drift and REF_NS kept, and
// writes the new line to a fresh file renamed over the old one. A missing file
// is offset 0. False, with the reason, for a file that does not parse, a step
// that would carry the PC clock or the offset beyond +-2^62 ns, or a failed
// write.
bool StepVirtualClock(const std::string& path, int64_t stepNs, std::string& reason);

}  // namespace horalta::clockd
