#include "sync/clock_access.h"

#include "platform/directories.h"
#include "platform/system_log.h"
#include "sync/core.h"

namespace horalta {

namespace {

constexpr int kHelperWaitMs = 5000;

bool ReadsBatteryClock(const Core& core) {
  return core.settings.Machine == kMachineIbm && core.settings.OS == kOs95;
}

bool IsMidnight(const SYSTEMTIME& t) { return t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0; }

// A set or step that failed: why, to the trace and the system log (the box
// that follows says it too).
void ReportNotSet(Core& core) {
  const std::string reason = core.clock->FailureReason();
  core.desktop->Trace("clock: not set: " + (reason.empty() ? "no reason given" : reason));
  LogClockNotSet(reason);
}

}  // namespace

int64_t ReadClockNs(Core& core) {
  if (!ReadsBatteryClock(core)) return core.clock->NowNs();
  int64_t rtc = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // Without a battery-backed clock the timing loops still need a clock:
    // the PC clock is the nearest thing.
    if (!core.clock->ReadRtcNs(rtc)) return core.clock->NowNs();
    // At 00:00:00 the date may have been taken just before midnight: read
    // once more and take the second reading as it is.
    if (!IsMidnight(core.clock->LocalTimeOf(rtc))) break;
  }
  return WholeSecondsOf(rtc) * kNsPerSecond;
}

void ReadClock(Core& core, SYSTEMTIME& out) { out = core.clock->LocalTimeOf(ReadClockNs(core)); }

bool SetClock(Core& core, int64_t utcNs, MonotonicTime asOf) {
  // A right that cannot be raised is not reported here: the set then fails.
  EnableClockPrivilege(core);
  const bool set = core.clock->SetNs(utcNs, asOf);
  DisableClockPrivilege(core);
  if (!set) ReportNotSet(core);
  return set;
}

bool StepClockBy(Core& core, int64_t deltaNs) {
  EnableClockPrivilege(core);
  const bool stepped = core.clock->StepNs(deltaNs);
  DisableClockPrivilege(core);
  if (!stepped) ReportNotSet(core);
  return stepped;
}

bool MeasuresByTicks(const Core& core) {
  return ReadsBatteryClock(core) || core.clockAccess.TickArithmetic;
}

bool EnableClockPrivilege(Core& core) {
  if (core.clockAccess.PrivilegeEnabled.load(std::memory_order_relaxed)) {
    DisableClockPrivilege(core);
  }
  // The flag is set only when the right really came on, so it never claims
  // a right the process does not hold.
  bool enabled = core.clock->EnableRight();
  core.clockAccess.PrivilegeEnabled.store(enabled, std::memory_order_relaxed);
  return enabled;
}

bool DisableClockPrivilege(Core& core) {
  if (!core.clockAccess.PrivilegeEnabled.exchange(false, std::memory_order_relaxed)) return false;
  return core.clock->DisableRight();
}

bool RunNtHelper(Core& core, bool flag) {
  // Only the installation's own helper: one planted in the data directory
  // would be run with the program's rights.
  std::string helper = FindHelperProgram("zebdnt");
  if (!helper.empty() && core.process != nullptr &&
      core.process->Run(helper, {flag ? "G" : "S"}, kHelperWaitMs)) {
    return true;
  }
  core.desktop->BringToFront();
  core.desktop->MessageBox(
      "Horalta", "Can't find ZEBDNT.EXE.\nYou have to read ZEBW.HLP to clear this problem.",
      BoxIcon::Error);
  return false;
}

}  // namespace horalta
