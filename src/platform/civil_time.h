#pragma once
// Instants and the civil times they name. An instant is a count of
// nanoseconds since 1970-01-01 00:00:00 UTC, as the system clock counts them
// (leap seconds not counted). Local time is the process's zone (TZ, else
// /etc/localtime) with the rules in force at the instant in question, so a
// summer-time change never needs an offset taken earlier.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/systemtime.h"

namespace horalta {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;

// The whole seconds of an instant, rounded down (before 1970 too).
int64_t WholeSecondsOf(int64_t utcNs);
// The second of the minute an instant lies in, 0..59.
int SecondOfMinute(int64_t utcNs);
// The civil time of an instant in UTC, with milliseconds and the day of the week.
SYSTEMTIME UtcTimeOfInstant(int64_t utcNs);
// The same in the process's time zone. An unknown TZ reads as UTC (the C
// library's rule).
SYSTEMTIME LocalTimeOfInstant(int64_t utcNs);
// The instant of a UTC civil time, milliseconds kept and wDayOfWeek ignored;
// false when a field is out of range (30 February, hour 24, second 60) or
// the instant lies beyond what 64 bits of nanoseconds hold (1677 to 2262).
bool InstantOfUtcTime(const SYSTEMTIME& utc, int64_t& utcNs);
// The instants at which the process's zone shows a local civil time, to the
// second (milliseconds kept, wDayOfWeek ignored), earliest first: none for a
// time skipped by a change to summer time or out of range, two for one
// shown twice when the clocks go back.
std::vector<int64_t> InstantsOfLocalTime(const SYSTEMTIME& local);
// The same in the zone `localOf` turns instants into local time by.
using LocalTimeFunction = std::function<SYSTEMTIME(int64_t utcNs)>;
std::vector<int64_t> InstantsOfLocalTime(const SYSTEMTIME& local, const LocalTimeFunction& localOf);

}  // namespace horalta
