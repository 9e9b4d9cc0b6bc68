#pragma once
// A clock that a test moves by hand. Its zone is a fixed offset, or the
// process's TZ for tests of summer-time changes. Its monotonic clock moves
// with AdvanceMs (and AdvanceMonotonicMs) only, so Set is a jump of the PC
// clock, as a set is; SetNs adds the monotonic time gone by since the
// moment it names, as the real clocks do. The
// right to set it belongs to a thread, as CAP_SYS_TIME does, and a set from
// a thread without it fails, as clock_settime does.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace horalta::test {

class ManualClock : public Clock {
 public:
  // Local time is UTC plus the fixed offset.
  explicit ManualClock(SYSTEMTIME local = {2026, 12, 5, 18, 10, 0, 0, 0},
                       int zoneOffsetSeconds = 3600);
  // Local time by the process's TZ, from a UTC instant in milliseconds.
  struct ProcessZone {};
  ManualClock(ProcessZone, int64_t utcMs);

  int64_t NowNs() override;
  MonotonicTime MonotonicNow() override;
  bool SetNs(int64_t utcNs, MonotonicTime asOf) override;
  bool StepNs(int64_t deltaNs) override;
  bool EnableRight() override;
  bool DisableRight() override;
  bool ReadRtcNs(int64_t& utcNs) override;
  SYSTEMTIME LocalTimeOf(int64_t utcNs) override;
  // Says so when the right or a set is refused.
  std::string FailureReason() const override;

  // Test controls.
  void Set(const SYSTEMTIME& local);  // fixed zone only
  // The instant of a local time in the fixed zone.
  int64_t InstantOf(const SYSTEMTIME& local) const;
  void SetUtcMs(int64_t utcMs);
  void SetUtcNs(int64_t utcNs);
  void AdvanceMs(int64_t ms);
  void AdvanceNs(int64_t ns);
  // Time goes by with the PC clock held: for a test that places the PC
  // clock's reading by hand and lets lines arrive meanwhile.
  void AdvanceMonotonicMs(int64_t ms);
  void SetZoneOffset(int seconds);
  void SetCanSet(bool can);         // SetNs fails when false
  void SetRightAvailable(bool ok);  // EnableRight fails when false
  void SetRtcAvailable(bool ok);
  // The instants asked to be set (also those refused; a step asks for the
  // reading plus the step), and their local times (the day of the week
  // left 0).
  std::vector<SYSTEMTIME> SetCalls() const;
  std::vector<int64_t> SetInstantsNs() const;
  // The steps asked for (also those refused), and the monotonic moments the
  // sets named.
  std::vector<int64_t> StepsNs() const;
  std::vector<MonotonicTime> SetAsOf() const;
  // True while any thread holds the right.
  bool RightEnabled() const;
  int ThreadsHoldingRight() const;
  // How often the right was asked to be enabled and disabled.
  int EnableCalls() const;
  int DisableCalls() const;
  // Threads that ever enabled the right.
  int ThreadsEverHoldingRight() const;

 private:
  SYSTEMTIME LocalLocked(int64_t utcMs) const;

  mutable std::mutex mu_;
  bool MaySetLocked() const;

  int64_t utcNs_;  // nanoseconds since 1970-01-01 UTC
  int64_t monotonicNs_ = 1000000 * kNsPerMs;
  bool processZone_ = false;
  int zoneOffset_ = 0;
  bool canSet_ = true, rightAvailable_ = true, rtcAvailable_ = true;
  int enableCalls_ = 0, disableCalls_ = 0;
  std::map<std::thread::id, bool> holding_;
  std::vector<int64_t> setNs_;
  std::vector<int64_t> stepsNs_;
  std::vector<MonotonicTime> setAsOf_;
};

// Civil-time helpers the fakes use: milliseconds since 1970 <-> SYSTEMTIME.
int64_t ToEpochMs(const SYSTEMTIME& t);
SYSTEMTIME FromEpochMs(int64_t ms);
// A date and time of day, wDayOfWeek left 0.
SYSTEMTIME CivilTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

}  // namespace horalta::test
