#pragma once
// The system log (syslog(3), as "horalta"): one line for each step of the
// clock, as the network time daemons write one, so that whoever reads the
// journal sees what moved the clock and by how much. With HORALTA_TRACE=1
// the same line also goes to standard error, written by syslog itself.
#include <cstdint>
#include <string>

namespace horalta {

// kind: "synchronization" or "correction"; centiseconds: the number the
// run's log line carries (the old clock's error, or the step taken).
void LogClockStep(const std::string& kind, int32_t centiseconds);
// A set or step of the clock that failed, and why (the clock helper's
// reason).
void LogClockNotSet(const std::string& reason);

}  // namespace horalta
