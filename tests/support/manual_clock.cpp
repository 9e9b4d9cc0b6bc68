/*
 * A clock that moves only when told to, for testing code that reads and sets the time. It keeps
 * two counters under one mutex, the UTC instant utcNs_ and the monotonic monotonicNs_, and derives
 * local time from the first. The code under test goes through SetNs and StepNs, which record each
 * attempt but move the clock only if sets are allowed and the calling thread has obtained the
 * right with EnableRight. The test's own setters need no right and leave no record. Conversions
 * between calendar fields and milliseconds since 1970 are done here as well.
 */
#include "support/manual_clock.h"

namespace horalta::test {

namespace {
// Days from civil, proleptic Gregorian (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
  // 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 is converted to unsigned and wraps, which still gives m - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

// Takes the fields as they stand, without any zone, and ignores wDayOfWeek; callers subtract the
// zone offset themselves.
int64_t ToEpochMs(const SYSTEMTIME& t) {
  int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME FromEpochMs(int64_t ms) {
  // Rounds down so that rest is never negative: for ms = -1, days is -1 and rest 86399999, giving
  // 1969-12-31 23:59:59.999.
  int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  int64_t rest = ms - days * 86400000;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections remove leap days before dividing. On the last day of an era, doe 146096, the
  // sum is 146096 - 100 + 4 - 1 = 145999, giving year 399; without the last term it would give
  // 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the year is corrected below.
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  SYSTEMTIME t;
  t.wYear = static_cast<uint16_t>(y + (m <= 2));
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  // days % 7 can be as low as -6, and adding 11 keeps it positive. Day 0 gives 11 % 7 = 4,
  // Thursday.
  t.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(rest / 3600000);
  t.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
  t.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
  t.wMilliseconds = static_cast<uint16_t>(rest % 1000);
  return t;
}

// Values are narrowed without a range check, and wDayOfWeek is not filled in.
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

// The offset is what local time is ahead of UTC: 12:00 local with 3600 is stored as 11:00 UTC.
ManualClock::ManualClock(SYSTEMTIME local, int zoneOffsetSeconds)
    : utcNs_((ToEpochMs(local) - int64_t(zoneOffsetSeconds) * 1000) * kNsPerMs),
      zoneOffset_(zoneOffsetSeconds) {}

ManualClock::ManualClock(ProcessZone, int64_t utcMs)
    : utcNs_(utcMs * kNsPerMs), processZone_(true) {}

// The caller must hold mu_, which is not recursive.
SYSTEMTIME ManualClock::LocalLocked(int64_t utcMs) const {
  if (processZone_) return LocalTimeOfInstant(utcMs * kNsPerMs);
  return FromEpochMs(utcMs + int64_t(zoneOffset_) * 1000);
}

int64_t ManualClock::NowNs() {
  Lock l(mu_);
  return utcNs_;
}
MonotonicTime ManualClock::MonotonicNow() {
  Lock l(mu_);
  return MonotonicTime(std::chrono::nanoseconds(monotonicNs_));
}
SYSTEMTIME ManualClock::LocalTimeOf(int64_t utcNs) {
  Lock l(mu_);
  // Milliseconds rounded down, before 1970 too.
  const int64_t ms = utcNs / kNsPerMs - (utcNs % kNsPerMs < 0 ? 1 : 0);
  return LocalLocked(ms);
}
// The right belongs to a thread: one that another thread holds does not help the caller. The
// caller must hold mu_.
bool ManualClock::MaySetLocked() const {
  const auto held = holding_.find(std::this_thread::get_id());
  return canSet_ && held != holding_.end() && held->second;
}
bool ManualClock::SetNs(int64_t utcNs, MonotonicTime asOf) {
  Lock l(mu_);
  // Recorded before the check, so refused attempts show up in SetCalls and SetInstantsNs too.
  setNs_.push_back(utcNs);
  setAsOf_.push_back(asOf);
  if (!MaySetLocked()) return false;
  // utcNs was right at asOf, so the monotonic time passed since is added: 1000 as of 500, applied
  // at 700, sets 1200.
  utcNs_ = utcNs + (monotonicNs_ - asOf.time_since_epoch().count());
  return true;
}
bool ManualClock::StepNs(int64_t deltaNs) {
  Lock l(mu_);
  // The target instant joins the list of sets, but nothing is added to setAsOf_, so after a step
  // the two lists no longer match by index.
  setNs_.push_back(utcNs_ + deltaNs);
  stepsNs_.push_back(deltaNs);
  if (!MaySetLocked()) return false;
  utcNs_ += deltaNs;
  return true;
}
bool ManualClock::EnableRight() {
  Lock l(mu_);
  ++enableCalls_;
  if (!rightAvailable_) return false;
  holding_[std::this_thread::get_id()] = true;
  return true;
}
bool ManualClock::DisableRight() {
  Lock l(mu_);
  ++disableCalls_;
  const auto held = holding_.find(std::this_thread::get_id());
  // The entry stays in the map as false, which lets ThreadsEverHoldingRight still count this
  // thread.
  if (held != holding_.end()) held->second = false;
  return rightAvailable_;
}
// Derived from the current settings, not from the last failed call.
std::string ManualClock::FailureReason() const {
  Lock l(mu_);
  if (!rightAvailable_) return "the manual clock withholds the right";
  return canSet_ ? "" : "the manual clock refuses sets";
}
bool ManualClock::ReadRtcNs(int64_t& utcNs) {
  Lock l(mu_);
  if (!rtcAvailable_) return false;
  utcNs = WholeSecondsOf(utcNs_) * kNsPerSecond;
  return true;
}
void ManualClock::Set(const SYSTEMTIME& local) {
  Lock l(mu_);
  utcNs_ = (ToEpochMs(local) - int64_t(zoneOffset_) * 1000) * kNsPerMs;
}
int64_t ManualClock::InstantOf(const SYSTEMTIME& local) const {
  Lock l(mu_);
  return (ToEpochMs(local) - int64_t(zoneOffset_) * 1000) * kNsPerMs;
}
void ManualClock::SetUtcMs(int64_t utcMs) {
  Lock l(mu_);
  utcNs_ = utcMs * kNsPerMs;
}
void ManualClock::SetUtcNs(int64_t utcNs) {
  Lock l(mu_);
  utcNs_ = utcNs;
}
void ManualClock::AdvanceMs(int64_t ms) { AdvanceNs(ms * kNsPerMs); }
// Ordinary passing of time moves both counters; the setters above move only utcNs_, as a clock
// change would.
void ManualClock::AdvanceNs(int64_t ns) {
  Lock l(mu_);
  utcNs_ += ns;
  monotonicNs_ += ns;
}
// Lets a test put time between a reading and its use: after 200 ms here, SetNs with the earlier
// asOf lands 200 ms past the given instant.
void ManualClock::AdvanceMonotonicMs(int64_t ms) {
  Lock l(mu_);
  monotonicNs_ += ms * kNsPerMs;
}
// The instant stays the same and only its local reading changes.
void ManualClock::SetZoneOffset(int seconds) {
  Lock l(mu_);
  zoneOffset_ = seconds;
}
void ManualClock::SetCanSet(bool can) {
  Lock l(mu_);
  canSet_ = can;
}
// Affects later EnableRight calls; a thread that already holds the right keeps it.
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
  std::vector<SYSTEMTIME> locals;
  for (int64_t ns : setNs_) {
    // Converted when asked for, so a zone offset changed since the set also changes the local
    // times returned.
    locals.push_back(LocalLocked(ns / kNsPerMs - (ns % kNsPerMs < 0 ? 1 : 0)));
    locals.back().wDayOfWeek = 0;
  }
  return locals;
}
std::vector<int64_t> ManualClock::SetInstantsNs() const {
  Lock l(mu_);
  return setNs_;
}
std::vector<int64_t> ManualClock::StepsNs() const {
  Lock l(mu_);
  return stepsNs_;
}
std::vector<MonotonicTime> ManualClock::SetAsOf() const {
  Lock l(mu_);
  return setAsOf_;
}
// Takes no lock itself, because ThreadsHoldingRight locks mu_.
bool ManualClock::RightEnabled() const { return ThreadsHoldingRight() > 0; }
int ManualClock::ThreadsHoldingRight() const {
  Lock l(mu_);
  int n = 0;
  for (const auto& [thread, held] : holding_) n += held ? 1 : 0;
  return n;
}
int ManualClock::EnableCalls() const {
  Lock l(mu_);
  return enableCalls_;
}
int ManualClock::DisableCalls() const {
  Lock l(mu_);
  return disableCalls_;
}
// Counts distinct thread ids; an id reused after its thread ended counts once.
int ManualClock::ThreadsEverHoldingRight() const {
  Lock l(mu_);
  return static_cast<int>(holding_.size());
}

}  // namespace horalta::test
