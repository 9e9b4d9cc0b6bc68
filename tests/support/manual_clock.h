#pragma once
// A clock that a test moves by hand. Setting it records the value set.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace horalta::test {

class ManualClock : public Clock {
 public:
  explicit ManualClock(SYSTEMTIME local = {2026, 12, 5, 18, 10, 0, 0, 0},
                       int zoneOffsetSeconds = 3600);

  SYSTEMTIME LocalNow() override;
  SYSTEMTIME UtcNow() override;
  bool SetLocal(const SYSTEMTIME& local) override;
  bool EnableRight() override;
  bool DisableRight() override;
  bool ReadRtcLocal(SYSTEMTIME& out) override;

  // Test controls.
  void Set(const SYSTEMTIME& local);
  void AdvanceMs(int64_t ms);
  void SetZoneOffset(int seconds);
  void SetCanSet(bool can);         // SetLocal fails when false
  void SetRightAvailable(bool ok);  // EnableRight fails when false
  void SetRtcAvailable(bool ok);
  std::vector<SYSTEMTIME> SetCalls() const;
  bool RightEnabled() const;
  // How often the right was asked to be enabled and disabled.
  int EnableCalls() const;
  int DisableCalls() const;

 private:
  mutable std::mutex mu_;
  int64_t localMs_;  // milliseconds since 1970-01-01 in local time
  int zoneOffset_;
  bool canSet_ = true, rightAvailable_ = true, rtcAvailable_ = true, rightEnabled_ = false;
  int enableCalls_ = 0, disableCalls_ = 0;
  std::vector<SYSTEMTIME> setCalls_;
};

// Civil-time helpers the fakes use: milliseconds since 1970 <-> SYSTEMTIME.
int64_t ToEpochMs(const SYSTEMTIME& t);
SYSTEMTIME FromEpochMs(int64_t ms);
// A date and time of day, wDayOfWeek left 0.
SYSTEMTIME CivilTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

}  // namespace horalta::test
