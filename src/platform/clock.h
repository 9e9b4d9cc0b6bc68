#pragma once
// The PC's clocks, by the instant: the clock's reading and its set in
// nanoseconds since 1970 UTC, the monotonic clock that no set moves, the
// zone that turns an instant into local time, whether it may be set, and
// the battery-backed clock. SystemClock reads the machine's real clock,
// which only the clock helper sets (ClockdClock asks it); VirtualClock
// (HORALTA_CLOCK=virtual:FILE) is the real clock plus an offset kept in a
// file, used by every test, benchmark and the demo.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/civil_time.h"
#include "platform/systemtime.h"

namespace horalta {

// A moment on the monotonic clock (CLOCK_MONOTONIC).
using MonotonicTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The PC clock now: nanoseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t NowNs() = 0;
  virtual MonotonicTime MonotonicNow() = 0;
  // Sets the PC clock so that it read utcNs at the monotonic moment asOf:
  // the time gone by since then is added at the set itself, so a caller can
  // name the moment a mark arrived rather than the moment it got round to
  // setting. False on failure (a clock that is only read always fails).
  virtual bool SetNs(int64_t, MonotonicTime) { return false; }
  // Moves the PC clock by deltaNs in one operation, so that no time passes
  // between reading the clock and setting it: the clock moves by exactly
  // the step. False on failure.
  virtual bool StepNs(int64_t) { return false; }
  // Whether this process may set the clock now (for the system clock: the
  // clock helper's answer); DisableRight ends what EnableRight began.
  virtual bool EnableRight() { return false; }
  virtual bool DisableRight() { return true; }
  // Readies what a set goes through, so that nothing slow stands between a
  // mark and its set; EndSet lets it go.
  virtual void PrepareSet() {}
  virtual void EndSet() {}
  // Why the last set, step or EnableRight failed, when the clock can tell.
  virtual std::string FailureReason() const { return {}; }
  // The battery-backed clock in whole seconds; false when absent.
  virtual bool ReadRtcNs(int64_t& utcNs) = 0;
  // The local civil time of an instant, by the zone's rules at that instant.
  virtual SYSTEMTIME LocalTimeOf(int64_t utcNs) { return LocalTimeOfInstant(utcNs); }

  // The instants at which this clock's zone shows a local time, earliest
  // first (InstantsOfLocalTime).
  std::vector<int64_t> InstantsOfLocalTime(const SYSTEMTIME& local) {
    return horalta::InstantsOfLocalTime(local, [this](int64_t ns) { return LocalTimeOf(ns); });
  }

  SYSTEMTIME LocalNow() { return LocalTimeOf(NowNs()); }
  SYSTEMTIME UtcNow() { return UtcTimeOfInstant(NowNs()); }
};

// Where a clock reports what it cannot use (a damaged virtual clock file).
using ClockReport = std::function<void(const std::string& line)>;

// The clock HORALTA_CLOCK selects: "virtual:FILE" gives the virtual clock,
// anything else (or unset) the system clock, set through the clock helper
// (HORALTA_CLOCKD names its socket). The virtual clock is set directly,
// unless HORALTA_CLOCKD names a helper that steps it (tests of the helper).
std::unique_ptr<Clock> MakeClockFromEnvironment(ClockReport report = {});
// Whether HORALTA_CLOCK selects the virtual clock.
bool VirtualClockSelected();

}  // namespace horalta
