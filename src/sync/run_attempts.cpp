// The armed run (mode 99), on the main thread: the waiting period in good
// seconds, the CPU-load question, opening the line, the modem's first
// seconds, the dialing time-out and the retries of an automatic run. The
// dialogue itself is the protocol's, on the reader thread; the two meet in
// ModemCounter and the other shared run values.
#include "sync/run_attempts.h"

#include "sync/chrony_feed.h"
#include "sync/core.h"
#include "sync/correction_run.h"
#include "sync/protocol.h"
#include "sync/scheduler.h"

namespace horalta {

namespace {

constexpr int kModemAnswered = 100;
constexpr int kTapiFailed = 9;

bool Automatic(const Core& core) { return core.run.RetryWait != 0; }

void GoIdle(Core& core) { SwitchTickMode(core, core.settings.DisplayPeriod); }

void EnableRunCommands(Core& core) {
  core.desktop->EnableCommand(kCmdSynchronization, true);
  core.desktop->EnableCommand(kCmdCorrection, true);
  core.run.RunActive = false;
  core.clock->EndSet();
}

void GreyRunCommands(Core& core) {
  core.desktop->EnableCommand(kCmdCorrection, false);
  core.desktop->EnableCommand(kCmdSynchronization, false);
  core.run.RunActive = true;
}

void ShowStatusText(Core& core, const char* text) {
  core.run.SetStatusText(text);
  core.desktop->ShowStatus();
}

void ClearStatus(Core& core) {
  core.run.SetStatusText("");
  core.run.RedrawAll = true;
  core.desktop->Repaint();
}

void StopListeningIfListening(Core& core) {
  int zero = 0;
  core.run.StopListening.compare_exchange_strong(zero, 1);
}

void PrepareSerial(Core& core) {
  SerialConnection& c = core.serial;
  c.portNumber = core.settings.Com;
  c.baud = core.settings.Baud;
  c.desktop = core.desktop;
  c.runActive = &core.run.RunActive;
  c.stopListening = &core.run.StopListening;
  c.programDir = core.programDir;
  c.settingsPath = core.settingsPath;
  c.onLine = [&core](std::string_view line, std::chrono::steady_clock::time_point arrival) {
    return ProcessLine(core, line, arrival);
  };
  c.onGone = [&core] { return ModemGone(core); };
  // A Telephony call's line is closed by ending the call.
  c.hangUp = [&core] { return core.telephonyLink ? core.telephonyLink->EndCall() : 1; };
}

void TraceRunEnd(Core& core, const std::string& what) { core.desktop->Trace("run: " + what); }

void StartTelephonyAttempt(Core& core) {
  RunState& run = core.run;
  run.TimeoutSecond = 60;
  run.ModemCounter = kModemAnswered;
  ShowStatusText(core, "TAPI");
  const bool automatic = Automatic(core);
  TelephonyLink* telephony = core.telephonyLink;
  if (!telephony || !telephony->Open()) {
    if (automatic) ++run.FailedAttempts;
    run.TimeoutArmed = kTapiFailed;
    run.TimeoutSecond = (run.LastSecond + 2) % 60;
    // The dial starts Telephony again by itself.
  }
  if (!telephony || !telephony->PlaceRunCall()) {
    if (automatic) ++run.FailedAttempts;
    EnableRunCommands(core);
    run.TimeoutArmed = kTapiFailed;
    run.TimeoutSecond = (run.LastSecond + 2) % 60;
    return;  // the dialing step ends the attempt two seconds later
  }
  // The count of failed attempts is the run's: a dial that goes out does
  // not clear it, or a busy number is dialed for ever.
  GreyRunCommands(core);
  run.StopListening = 0;
  run.TimeoutSecond = run.LastSecond.load();
  run.SyncState = AwaitTimeCode;
  run.CallEnded = 0;
  run.TimeoutArmed = 0;
  ShowStatusText(core, "DIALING");
}

// An attempt that could not start: a menu run goes idle, an automatic one
// waits and tries again.
void AttemptNotStarted(Core& core, int notice, const std::string& why) {
  const bool automatic = Automatic(core);
  if (automatic) ++core.run.FailedAttempts;
  RaiseNotice(core, notice);
  EnableRunCommands(core);
  TraceRunEnd(core, "attempt failed: " + why);
  if (!automatic) {
    GoIdle(core);
    return;
  }
  AttemptFailed(core);
}

void StartSerialAttempt(Core& core) {
  RunState& run = core.run;
  if (OpenPort(core.serial)) {
    run.StopListening = 0;
    run.SyncState = AwaitModemReset;
    run.ModemCounter.store(1, std::memory_order_release);
    return;
  }
  AttemptNotStarted(core, kNoticeNoPort, "the port cannot be opened");
}

void StartSyncAttempt(Core& core) {
  RunState& run = core.run;
  if (Automatic(core) && core.settings.DontSynchronize()) {
    EnableRunCommands(core);
    GoIdle(core);
    return;
  }
  // A call that is to feed chronyd needs its socket before it is dialed.
  core.chrony.active = false;
  if (FeedsChrony(core) && !StartChronyFeed(core)) {
    AttemptNotStarted(core, kNoticeChronyNotFed, "chronyd's socket cannot be used");
    return;
  }
  run.RunUsesTelephony = core.settings.TAPI != 0;
  run.ConnectRate = 0;  // a Telephony call reports none
  run.UnmeasuredLines = 0;
  PrepareSerial(core);
  if (run.RunUsesTelephony) {
    StartTelephonyAttempt(core);
  } else {
    StartSerialAttempt(core);
  }
}

void WaitingStep(Core& core) {
  RunState& run = core.run;
  if (run.FailedAttempts > 2) {
    // The reader thread counted the third failure (a result code) and
    // re-armed: the give-up is made here, once no notice is on screen.
    if (!AnyNoticeShowing(core)) AttemptFailed(core);
    return;
  }
  if (run.TicksPerClockSecond < run.MinTicks) return;  // not a good second
  if (AnyNoticeShowing(core)) return;
  const int w = run.WaitCounter++;
  if (w <= run.RetryWait) return;
  run.MinTicks = 10000;  // no further waiting step while the attempt starts

  if (run.SkippedSeconds != 0) {
    ++run.CpuLoadRestarts;
    run.SkippedSeconds = 0;
    bool goOn = false;
    if (run.CpuLoadRestarts > 20) {
      if (!core.settings.ShowDialog() && !core.settings.ShowError()) {
        goOn = true;
      } else if (core.desktop->MessageBox(
                     "ZEB Warning!",
                     "CPU load is too high! Closing other windows is recommended\nsince adjusting "
                     "operation may cause low accuracy on this condition.You dare continue now?",
                     BoxIcon::Question, BoxButtons::OkCancel) == IDOK) {
        goOn = true;
      } else {
        run.CpuLoadRestarts = 0;
      }
    }
    if (!goOn) {
      // The waiting period starts again.
      run.WaitCounter = 1;
      run.MinTicks = 8;
      return;
    }
  }

  ClockAccess& clock = core.clockAccess;
  if (clock.NtHelperState == 0 && core.settings.Machine == kMachineIbm &&
      core.settings.OS != kOs95) {
    clock.NtHelperState = 1;
    if (!RunNtHelper(core, false)) {
      clock.NtHelperState = 0;
      EnableRunCommands(core);
      GoIdle(core);
      return;
    }
    clock.NtHelperState = 2;
  }

  run.UseMmTimer = core.settings.MmTimer != 0;
  if (run.SyncDue) {
    StartSyncAttempt(core);
  } else {
    TryStartCorrection(core, run.StartupRun);
  }
}

// The serial port is open and the modem has not said "OK" yet.
void ModemStep(Core& core, int m) {
  RunState& run = core.run;
  if (m > 15) {
    StopListeningIfListening(core);
    const bool automatic = Automatic(core);
    if (automatic) ++run.FailedAttempts;
    RaiseNotice(core, kNoticeModemSilent);
    TraceRunEnd(core, "attempt failed: the modem did not answer");
    if (!automatic) {
      GoIdle(core);
      return;
    }
    AttemptFailed(core);
    return;
  }
  if (m + 1 == 4) {
    // Three seconds after the port opened.
    ShowStatusText(core, "MODEM");
    run.TimeoutArmed = 0;
    run.TimeoutSecond = run.LastSecond.load();
    SendLine(core.serial, "ATZ");
  }
}

void DialingStep(Core& core) {
  RunState& run = core.run;
  const bool callEnded = run.CallEnded != 0;
  const bool due = run.LastSecond == run.TimeoutSecond || callEnded;
  if (due && run.TimeoutArmed == 0 && !callEnded) {
    run.TimeoutArmed = 1;  // the time-out second has come round once
  } else if (due) {
    // The attempt is over.
    if (run.RunResult == 0 && run.TimeoutArmed != kTapiFailed && callEnded &&
        !AnyNoticeWaiting(core)) {
      RaiseNotice(core, kNoticeNoConnection);
    }
    // A modem that dialed and never connected raises no notice of its own,
    // but the run's record names the failure: the log line of a run given
    // up after three such attempts (or of a menu run) says what happened.
    if (!run.RunUsesTelephony && run.RunResult == 0) {
      core.notices.LastNoticeId = kNoticeNoConnection;
    }
    run.CallEnded = 0;
    StopListeningIfListening(core);
    TraceRunEnd(core, run.TimeoutArmed == kTapiFailed ? "attempt failed: Telephony did not start"
                                                      : "attempt ended: dialing timed out");
    if (!Automatic(core)) {
      // A missing service has told its own reason.
      if (run.TimeoutArmed == kTapiFailed && !core.settings.ShowError() &&
          core.notices.LastNoticeId != kNoticeServiceMissing) {
        RaiseNotice(core, kNoticeTapiError);
      }
      GoIdle(core);
    } else if (run.RunResult != 0) {
      GoIdle(core);
    } else {
      // A dialed attempt that ended without a set (busy, no answer, a modem
      // gone, a time-out) is a failure like the others; a Telephony start
      // that failed was counted as it failed.
      if (run.TimeoutArmed != kTapiFailed) ++run.FailedAttempts;
      run.SyncState = AwaitModemReset;
      AttemptFailed(core);
    }
    ClearStatus(core);
  }
  // Before the first code of a Telephony call, "TELJJY" is timed here.
  if (run.RunUsesTelephony && run.SyncState == AwaitTimeCode && run.TeljjyCountdown != 0 &&
      --run.TeljjyCountdown == 0) {
    SendLine(core.serial, "TELJJY");
  }
}

}  // namespace

void RunTick(Core& core) {
  RunState& run = core.run;
  run.Now = core.clock->LocalNow();
  run.TicksInSecond.fetch_add(1, std::memory_order_relaxed);
  const int second = run.Now.wSecond;
  const int last = run.LastSecond;
  if (second == last) return;

  if (run.Now.wHour < run.LastHour) run.RedrawAll = true;
  run.LastHour = run.Now.wHour;
  run.TicksPerClockSecond = run.TicksInSecond.load();
  run.TicksInSecond = 0;
  // A tick that came late skips a second; the wrap from 59 to 0 does not count.
  if (second - last > 1 && run.WaitCounter != 1) ++run.SkippedSeconds;
  run.LastSecond = second;

  ClosePortWhenStopped(core);
  core.desktop->RefreshDisplay(true);

  int m = run.ModemCounter.load(std::memory_order_acquire);
  if (m == 0) {
    WaitingStep(core);
  } else if (m == kModemAnswered) {
    DialingStep(core);
  } else {
    // The reader thread may move the counter meanwhile (to 100 at "OK", to 10
    // at "ERROR"): count only from the value it holds.
    while (!run.ModemCounter.compare_exchange_weak(m, m + 1, std::memory_order_acq_rel)) {
      if (m == 0 || m == kModemAnswered) return;
    }
    ModemStep(core, m);
  }
}

bool GiveUpAfterThirdFailure(Core& core) {
  RunState& run = core.run;
  if (run.FailedAttempts <= 2) return false;
  // Logged, not shown; the next check time tries again.
  run.FailedAttempts = 0;
  SaveRunRecords(core);
  ClearNotices(core);
  TraceRunEnd(core, "given up after the third failed attempt");
  return true;
}

void AttemptFailed(Core& core) {
  RunState& run = core.run;
  if (GiveUpAfterThirdFailure(core)) GoIdle(core);
  run.MinTicks = 8;
  run.WaitCounter = 1;
  core.log.RunSucceeded = false;
  run.RetryWait = core.settings.Wait;
  run.CpuLoadRestarts = 0;
  run.ModemCounter.store(0, std::memory_order_release);
  if (core.settings.ShowError()) ShowPendingNotices(core);
  ClearStatus(core);
}

}  // namespace horalta
