#include "support/manual_clock.h"

namespace horalta::test {

namespace {
// Days from civil, proleptic Gregorian (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

int64_t ToEpochMs(const SYSTEMTIME& t) {
  int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME FromEpochMs(int64_t ms) {
  int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  int64_t rest = ms - days * 86400000;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  SYSTEMTIME t;
  t.wYear = static_cast<uint16_t>(y + (m <= 2));
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  t.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(rest / 3600000);
  t.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
  t.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
  t.wMilliseconds = static_cast<uint16_t>(rest % 1000);
  return t;
}

SYSTEMTIME CivilTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  SYSTEMTIME t;
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

using Lock = std::lock_guard<std::mutex>;

ManualClock::ManualClock(SYSTEMTIME local, int zoneOffsetSeconds)
    : localMs_(ToEpochMs(local)), zoneOffset_(zoneOffsetSeconds) {}

SYSTEMTIME ManualClock::LocalNow() {
  Lock l(mu_);
  return FromEpochMs(localMs_);
}
SYSTEMTIME ManualClock::UtcNow() {
  Lock l(mu_);
  return FromEpochMs(localMs_ - int64_t(zoneOffset_) * 1000);
}
bool ManualClock::SetLocal(const SYSTEMTIME& local) {
  Lock l(mu_);
  setCalls_.push_back(local);
  if (!canSet_) return false;
  localMs_ = ToEpochMs(local);
  return true;
}
bool ManualClock::EnableRight() {
  Lock l(mu_);
  ++enableCalls_;
  if (!rightAvailable_) return false;
  rightEnabled_ = true;
  return true;
}
bool ManualClock::DisableRight() {
  Lock l(mu_);
  ++disableCalls_;
  rightEnabled_ = false;
  return rightAvailable_;
}
bool ManualClock::ReadRtcLocal(SYSTEMTIME& out) {
  Lock l(mu_);
  if (!rtcAvailable_) return false;
  out = FromEpochMs(localMs_ - localMs_ % 1000);
  return true;
}
void ManualClock::Set(const SYSTEMTIME& local) {
  Lock l(mu_);
  localMs_ = ToEpochMs(local);
}
void ManualClock::AdvanceMs(int64_t ms) {
  Lock l(mu_);
  localMs_ += ms;
}
void ManualClock::SetZoneOffset(int seconds) {
  Lock l(mu_);
  zoneOffset_ = seconds;
}
void ManualClock::SetCanSet(bool can) {
  Lock l(mu_);
  canSet_ = can;
}
void ManualClock::SetRightAvailable(bool ok) {
  Lock l(mu_);
  rightAvailable_ = ok;
}
void ManualClock::SetRtcAvailable(bool ok) {
  Lock l(mu_);
  rtcAvailable_ = ok;
}
std::vector<SYSTEMTIME> ManualClock::SetCalls() const {
  Lock l(mu_);
  return setCalls_;
}
bool ManualClock::RightEnabled() const {
  Lock l(mu_);
  return rightEnabled_;
}
int ManualClock::EnableCalls() const {
  Lock l(mu_);
  return enableCalls_;
}
int ManualClock::DisableCalls() const {
  Lock l(mu_);
  return disableCalls_;
}

}  // namespace horalta::test
