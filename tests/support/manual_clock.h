#pragma once
// A clock that a test moves by hand. Its zone is a fixed offset, or the
// process's TZ for tests of summer-time changes. Its monotonic clock moves
// with AdvanceMs only, so Set is a jump of the PC clock, as a set is. The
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
  // The clock moves only by hand: the time since asOf is not added.
  bool SetNs(int64_t utcNs, MonotonicTime asOf) override;
  bool EnableRight() override;
  bool DisableRight() override;
  bool ReadRtcNs(int64_t& utcNs) override;
  SYSTEMTIME LocalTimeOf(int64_t utcNs) override;

  // Test controls.
  void Set(const SYSTEMTIME& local);  // fixed zone only
  // The instant of a local time in the fixed zone.
  int64_t InstantOf(const SYSTEMTIME& local) const;
  void SetUtcMs(int64_t utcMs);
  void AdvanceMs(int64_t ms);
  void SetZoneOffset(int seconds);
  void SetCanSet(bool can);         // SetNs fails when false
  void SetRightAvailable(bool ok);  // EnableRight fails when false
  void SetRtcAvailable(bool ok);
  // The instants asked to be set (also those refused), and their local
  // times (the day of the week left 0).
  std::vector<SYSTEMTIME> SetCalls() const;
  std::vector<int64_t> SetInstantsNs() const;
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
  int64_t utcMs_;  // milliseconds since 1970-01-01 UTC
  int64_t monotonicMs_ = 1000000;
  bool processZone_ = false;
  int zoneOffset_ = 0;
  bool canSet_ = true, rightAvailable_ = true, rtcAvailable_ = true;
  int enableCalls_ = 0, disableCalls_ = 0;
  std::map<std::thread::id, bool> holding_;
  std::vector<int64_t> setNs_;
};

// Civil-time helpers the fakes use: milliseconds since 1970 <-> SYSTEMTIME.
int64_t ToEpochMs(const SYSTEMTIME& t);
SYSTEMTIME FromEpochMs(int64_t ms);
// A date and time of day, wDayOfWeek left 0.
SYSTEMTIME CivilTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

}  // namespace horalta::test
