#include "sync/scheduler.h"

#include <chrono>

#include "correction/history.h"
#include "platform/calendar.h"
#include "sync/clock_access.h"
#include "sync/core.h"
#include "sync/correction_run.h"
#include "sync/notices.h"
#include "sync/protocol.h"
#include "sync/run_attempts.h"
#include "sync/run_history.h"
#include "sync/sync_log.h"

namespace horalta {

namespace {

constexpr int kMinutesPerDay = 1440;

bool Correcting(const Core& core) {
  const int mode = core.run.TickMode;
  return mode == kModeCorrection || mode == kModeCorrectionFinished;
}

// The helper a PC of the IBM kind under NT needs before its first run.
bool NtHelperReady(Core& core) {
  std::atomic<int>& state = core.clockAccess.NtHelperState;
  if (state != 0 || core.settings.Machine != kMachineIbm || core.settings.OS == kOs95) return true;
  state = 1;
  if (!RunNtHelper(core, false)) {
    state = 0;
    return false;
  }
  state = 2;
  return true;
}

// A new run starts its own record: the line an earlier run still owes the
// log (a failed menu run's notice, written at exit otherwise) is written
// first, as a new run clears the notice that line is made from.
void SettleEarlierRun(Core& core) {
  if (LogLineOwed(core)) SaveRunRecords(core);
}

void ResetRunCounters(Core& core) {
  RunState& run = core.run;
  run.ModemCounter = 0;
  run.MinTicks = 8;
  run.WaitCounter = 1;
  core.log.RunSucceeded = false;
  run.CpuLoadRestarts = 0;
}

// Ends the run's timing so that a new run can start: a booked step is
// reported as at any run's end.
void EndCorrectionRun(Core& core) {
  SwitchTickMode(core, core.settings.DisplayPeriod);
  core.desktop->EnableCommand(kCmdSynchronization, true);
  core.desktop->EnableCommand(kCmdCorrection, true);
  core.run.RunActive = false;
  core.clock->EndSet();
}

// The multimedia event of modes 4 and 3: one timer drives both handlers,
// since the correction changes the mode without changing the timer.
void MmCorrectionEvent(Core& core) {
  if (core.run.TickMode == kModeCorrectionFinished) {
    FinishTick(core, true);
  } else {
    CorrectionTick(core, true);
  }
}

// A local clock that moved this much more than the time lived jumped.
constexpr int64_t kJumpMs = 1000;

// Local civil time as milliseconds on one count across dates.
int64_t CivilMs(const SYSTEMTIME& t) {
  const int64_t seconds =
      int64_t(DayNumberOf(DateKeyOf(t))) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  return seconds * 1000 + t.wMilliseconds;
}

// Notes whether the local clock jumped over the next check time since the
// last idle tick: the check time lies beyond the local time then plus the
// time lived since, and before now. A summer-time change jumps over the hour
// it skips, and a clock set forward (at the end of a run) over what it
// skips; a check time that went by in real time during a run was not jumped
// over but missed, and waits for the next day.
void NoteSkippedCheckTime(Core& core, const SYSTEMTIME& now) {
  RunState& run = core.run;
  const MonotonicTime monotonic = core.clock->MonotonicNow();
  const bool seen = run.LastSeenMonotonic != MonotonicTime{};
  const int64_t lived =
      std::chrono::duration_cast<std::chrono::milliseconds>(monotonic - run.LastSeenMonotonic)
          .count();
  const int64_t expected = CivilMs(run.LastSeenLocal) + lived;
  run.LastSeenLocal = now;
  run.LastSeenMonotonic = monotonic;
  if (!seen || CivilMs(now) <= expected + kJumpMs) return;
  if (run.NextHour == 24 || run.NextMinute == 60) return;
  // The check time's last occurrence on the local clock up to now.
  SYSTEMTIME check = now;
  check.wHour = static_cast<uint16_t>(run.NextHour);
  check.wMinute = static_cast<uint16_t>(run.NextMinute);
  check.wSecond = 0;
  check.wMilliseconds = 0;
  if (CivilMs(check) > CivilMs(now) && !ShiftTime(-86400, check)) return;
  if (CivilMs(check) > expected && CivilMs(check) < CivilMs(now)) run.CheckSkipped = true;
}

void ReportRunEnd(Core& core) {
  RunState& run = core.run;
  const Settings& s = core.settings;
  run.RunResult = 2;
  if (core.clockAccess.NtHelperState == 2 && s.Machine == kMachineIbm && s.OS != kOs95) {
    core.clockAccess.NtHelperState = 3;
    RunNtHelper(core, true);
  }
  if (s.ShowDialog()) {
    RaiseNotice(core, kNoticeLogLine);
    ShowNotice(core, kNoticeLogLine);
    ShowNotice(core, kNoticeDriftNotUpdated);
  }
  ClearNotices(core);
  if (SaveRunRecords(core) != 0) RaiseNotice(core, kNoticeNoFile);
}

}  // namespace

void ClosePortWhenStopped(Core& core) {
  RunState& run = core.run;
  if (run.StopListening != 1 || AnyNoticeShowing(core)) return;
  run.StopListening = 2;
  if (ClosePort(core.serial) == 0) run.StopListening = 1;
}

void TimerTick(Core& core) {
  switch (core.run.TickMode.load()) {
    case kModeCorrectionFinished:
      FinishTick(core, false);
      break;
    case kModeCorrection:
      CorrectionTick(core, false);
      break;
    case kModeSyncConnected:
      SyncTick(core, false);
      break;
    case kModeArmed:
      RunTick(core);
      break;
    default:
      IdleTick(core);
      break;
  }
}

void IdleTick(Core& core) {
  RunState& run = core.run;
  Settings& s = core.settings;
  run.Now = core.clock->LocalNow();
  const SYSTEMTIME now = run.Now;
  NoteSkippedCheckTime(core, now);
  if (now.wSecond == run.LastSecond) return;
  core.desktop->RefreshDisplay(false);
  // After the refresh, so the new date is drawn one second past midnight.
  if (now.wHour < run.LastHour) run.RedrawAll = true;
  run.LastHour = now.wHour;
  run.LastSecond = now.wSecond;
  ClosePortWhenStopped(core);

  if (now.wMinute == run.LastMinute) return;
  run.LastMinute = now.wMinute;
  // A check time the clock jumped over comes at the first minute after it.
  if (run.CheckSkipped || ((run.NextHour == now.wHour || run.NextHour == 24) &&
                           (run.NextMinute == now.wMinute || run.NextMinute == 60))) {
    ArmScheduledRun(core);
    return;
  }
  if (s.AutoCloseLeft != 0 && !AnyNoticeShowing(core)) {
    if (--s.AutoCloseLeft == 0) core.desktop->PostCommand(kCmdExit, 0);
  }
}

void ArmScheduledRun(Core& core) {
  RunState& run = core.run;
  Settings& s = core.settings;
  if (run.NextHour == 24) {
    // The start-up (or resume) check: a start in the tray takes effect here.
    if (s.InTray) core.desktop->MoveToTray();
    run.StartupRun = true;
  } else {
    run.StartupRun = false;
  }
  run.CheckSkipped = false;
  // Resets an AdjustTime out of range, as NextCheckTime does.
  NextCheckTime(core, run.Now);
  CheckAfterArming(s, run.Now, run.NextHour, run.NextMinute);
  if (s.Configured == 1) {
    s.Configured = 2;
    run.RetryWait = 5;
  } else {
    run.RetryWait = s.Wait;
  }
  SettleEarlierRun(core);
  if (core.telephonyLink) core.telephonyLink->RunArmed();
  run.WaitCounter = 1;
  core.log.RunSucceeded = false;
  core.notices.LastNoticeId = 0;
  run.ModemCounter = 0;
  run.MinTicks = 8;
  run.SyncDue = SyncIsDue(core, s.Interval);
  run.RunResult = 0;
  run.SyncState = AwaitModemReset;
  run.CpuLoadRestarts = 0;
  run.FailedAttempts = 0;  // a new run gets its three attempts
  SwitchTickMode(core, kModeArmed);
}

bool CheckTimeAfter(const Settings& s, const SYSTEMTIME& reading, int& hour, int& minute) {
  // A negative time of day cannot name a check time: treated as none.
  if (s.AdjustTime <= 0 || s.AdjustTime % 100 >= 60 || s.AdjustTime / 100 >= 24) return false;
  const int start = s.AdjustTime / 100 * 60 + s.AdjustTime % 100;
  // A period of 0 hours has no steps to search: one check a day at
  // AdjustTime.
  const int period = s.AdjustInt > 0 ? s.AdjustInt * 60 : kMinutesPerDay;
  const int now = reading.wHour * 60 + reading.wMinute;
  // The check times of the day are AdjustTime and every period after it;
  // the nearest one strictly after now is next. (With a period that does
  // not divide the day, the first within one period of now may not be it.)
  int best = start;
  int bestDistance = kMinutesPerDay + 1;
  for (int k = 0; k * period < kMinutesPerDay; ++k) {
    int candidate = start + k * period;
    if (candidate >= kMinutesPerDay) candidate -= kMinutesPerDay;
    int distance = candidate - now;
    if (distance <= 0) distance += kMinutesPerDay;
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  hour = best / 60;
  minute = best % 60;
  return true;
}

void CheckAfterArming(const Settings& s, const SYSTEMTIME& reading, int& hour, int& minute) {
  if (CheckTimeAfter(s, reading, hour, minute)) return;
  hour = reading.wHour + s.AdjustInt;
  if (hour >= 24) hour -= 24;
  minute = reading.wMinute;
}

bool NextCheckTime(Core& core, const SYSTEMTIME& reading) {
  Settings& s = core.settings;
  if (s.AdjustTime > 0 && s.AdjustTime % 100 < 60 && s.AdjustTime / 100 >= 24) {
    s.AdjustTime = 0;
    return false;
  }
  return CheckTimeAfter(s, reading, core.run.NextHour, core.run.NextMinute);
}

bool SyncIsDueOn(const Settings& s, DateKey lastSync, DateKey today, int days) {
  if (days != 0 && lastSync != 0 && DayNumberOf(today) - DayNumberOf(lastSync) < days) return false;
  return !s.DontSynchronize();
}

bool SyncIsDue(Core& core, int days) {
  return SyncIsDueOn(core.settings, LastSyncDate(core), DateKeyOf(core.clock->LocalNow()), days);
}

bool SwitchTickMode(Core& core, int mode) {
  RunState& run = core.run;
  const Settings& s = core.settings;
  bool result = true;
  if (mode != run.TickMode) {
    if (run.TickMode < kModeArmed && run.UseMmTimer) {
      if (const int id = run.MmTimerId.exchange(0); id != 0) core.mmTimer->KillEvent(id);
    } else {
      core.desktop->KillWindowTimer();
    }
    if (mode >= kModeArmed) {
      run.SetStatusText("");
      core.desktop->Repaint();
    }
    if (run.RunResult == 1) {
      ReportRunEnd(core);
    } else if (run.RunUsesTelephony && run.SyncDue && run.RetryWait != 0 &&
               mode == s.DisplayPeriod && run.RunResult == 0 && AnyNoticeWaiting(core)) {
      // A failed automatic Telephony attempt (its call lost, its time-out):
      // counted like the others, unless the dialing step ended and counted
      // it already (it waits again), given up at the third, otherwise wait
      // and dial again.
      if (run.ModemCounter != 0) ++run.FailedAttempts;
      if (!GiveUpAfterThirdFailure(core)) {
        ResetRunCounters(core);
        run.RetryWait = s.Wait;
        run.SetStatusText("");
        core.desktop->Repaint();
        mode = kModeArmed;
      }
    }

    if (mode < kModeArmed && run.UseMmTimer) {
      Core* c = &core;
      int id = 0;
      if (mode == kModeSyncConnected) {
        run.TimeoutSecond = run.LastSecond.load();
        run.TimeoutArmed = 0;
        id = core.mmTimer->SetEvent(core.mm.MmSyncPeriod, core.mm.MmResolution,
                                    [c] { SyncTick(*c, true); });
      } else {
        id = core.mmTimer->SetEvent(core.mm.MmCorrectionPeriod, core.mm.MmResolution,
                                    [c] { MmCorrectionEvent(*c); });
      }
      run.MmTimerId = id;
      if (id == 0) {
        RaiseNotice(core, kNoticeNoWindowTimer);
        result = false;
      }
    } else if (!core.desktop->StartWindowTimer(mode)) {
      RaiseNotice(core, kNoticeNoWindowTimer);
      result = false;
    }
    if (result) run.TickMode = mode;
    if (result && mode == s.DisplayPeriod && core.telephonyLink) core.telephonyLink->RunOver();
  }
  // An automatic run past its third failure is being given up (by the
  // waiting step, when the reader thread counted the failure): its notices
  // are logged, never shown.
  const bool givingUp = run.RetryWait != 0 && run.FailedAttempts > 2;
  if ((s.ShowError() || run.RetryWait == 0) && !givingUp) ShowPendingNotices(core);
  return result;
}

void ArmMenuRun(Core& core) {
  RunState& run = core.run;
  SettleEarlierRun(core);
  if (core.telephonyLink) core.telephonyLink->RunArmed();
  run.RunActive = true;
  run.WaitCounter = 1;
  core.log.RunSucceeded = false;
  run.RetryWait = 0;
  run.ModemCounter = 0;
  core.notices.LastNoticeId = 0;
  run.RunResult = 0;
  run.SyncDue = true;
  run.SyncState = AwaitModemReset;
  run.MinTicks = 8;
  run.CpuLoadRestarts = 0;
  run.FailedAttempts = 0;
  SwitchTickMode(core, kModeArmed);
}

void NoteResume(Core& core) {
  if (core.settings.Power == 0) return;
  core.run.NextHour = 24;
  core.run.NextMinute = 60;
}

bool StartMenuSynchronization(Core& core) {
  // The entry is greyed while a run is active; a request that bypasses the
  // menu is refused the same way, except that it may end a correction.
  if (core.run.RunActive && !Correcting(core)) return false;
  if (Correcting(core)) EndCorrectionRun(core);
  if (!NtHelperReady(core)) return false;
  core.desktop->EnableCommand(kCmdCorrection, false);
  core.desktop->EnableCommand(kCmdSynchronization, false);
  ArmMenuRun(core);
  return true;
}

bool StartMenuCorrection(Core& core) {
  if (core.run.RunActive) return false;
  if (FeedsChrony(core)) {
    // chronyd keeps the drift of a clock it is fed for: a step by the
    // history's estimate would only upset it.
    core.desktop->MessageBox("Horalta",
                             "Can't correct your system time.\n\nchronyd keeps this clock and its "
                             "drift, fed by Horalta's calls.",
                             BoxIcon::Warning);
    return false;
  }
  if (TargetFraction(core, PendingCorrection(core)) < 0) {
    core.desktop->Beep();
    core.desktop->MessageBox("Horalta", "Can't correct your system time.", BoxIcon::Warning);
    return false;
  }
  if (!NtHelperReady(core)) return false;
  ResetCorrection(core);
  core.run.UseMmTimer = core.settings.MmTimer != 0;
  // A menu run like command 256's: its notices are shown when it ends, and
  // its log line carries none of an earlier run.
  core.run.RetryWait = 0;
  SettleEarlierRun(core);
  core.notices.LastNoticeId = 0;
  if (!SwitchTickMode(core, kModeCorrection)) {
    // The idle timer was stopped for the switch: keep the clock going.
    core.desktop->StartWindowTimer(core.run.TickMode);
    return false;
  }
  core.desktop->EnableCommand(kCmdCorrection, false);
  core.desktop->EnableCommand(kCmdSynchronization, false);
  core.run.RunActive = true;
  core.run.RunResult = 0;
  core.run.SetStatusText("CORRECT");
  core.desktop->ShowStatus();
  return true;
}

}  // namespace horalta
