// The conversation with a dial-up time service. ProcessLine runs on the
// serial reader thread, one received line at a time; SyncTick runs on the
// main thread or on the multimedia-timer thread. They share the run state
// through single atomic values; mode switches and the Telephony hang-up are
// posted to the main thread, which owns the timers.
#include "sync/protocol.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "correction/history.h"
#include "platform/calendar.h"
#include "platform/directories.h"
#include "platform/system_log.h"
#include "sync/chrony_feed.h"
#include "sync/core.h"
#include "sync/run_history.h"
#include "sync/time_code.h"

namespace horalta {

namespace {

// The modem's answer to "OK" and its escape guard time.
constexpr auto kAnswerPause = std::chrono::milliseconds(100);
constexpr auto kEscapeGuard = std::chrono::milliseconds(1100);
constexpr auto kRtcSettle = std::chrono::milliseconds(250);
// With the echo on, the code lines of unmeasured marks passed over before the
// run locks on to them all the same.
constexpr int kUnmeasuredLinesWaited = 10;
// The service sends a line a second: a mark comes about a second after the
// code it follows. Lines that come faster (a modem's buffer emptied after
// CONNECT) or much later mark nothing.
constexpr auto kMarkGapLeast = std::chrono::milliseconds(750);
constexpr auto kMarkGapMost = std::chrono::milliseconds(1250);

bool Contains(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

// The modem's failure result in a line: tested in this order, the later
// match winning, so "BUSY" with "NO ANSWER" counts as no answer. 0 for none.
int ResultCode(std::string_view line) {
  int code = 0;
  if (Contains(line, "NO CARRIER")) code = kNoticeNoCarrier;
  if (Contains(line, "NO DIALTONE")) code = kNoticeNoDialTone;
  if (Contains(line, "BUSY")) code = kNoticeBusy;
  if (Contains(line, "NO ANSWER")) code = kNoticeNoAnswer;
  return code;
}

void Send(Core& core, std::string_view text) { SendLine(core.serial, text); }

void PostMode(Core& core, int mode) { core.desktop->PostCommand(kCmdSwitchTickMode, mode); }

int IdleMode(const Core& core) { return core.settings.DisplayPeriod; }

void ShowStatusText(Core& core, const std::string& text) {
  core.run.SetStatusText(text);
  core.desktop->ShowStatus();
}

int ServiceIndex(const Core& core) { return core.settings.Country; }

bool IsIbmWith95(const Core& core) {
  return core.settings.Machine == kMachineIbm && core.settings.OS == kOs95;
}

// The rate the characters come at: CONNECT's, else the port's speed.
int LineRate(const Core& core) {
  const int connected = core.run.ConnectRate;
  return connected > 0 ? connected : core.serial.baud;
}

bool IsMeasuredMark(std::string_view line) { return !line.empty() && line.back() == '#'; }

// The mark of a line that held the time code naming codeNs.
void NoteMark(Core& core, std::string_view line, MonotonicTime lineEnd, int64_t codeNs) {
  core.run.LastMark = {MarkArrival(ServiceIndex(core), lineEnd, LineRate(core)), codeNs,
                       IsMeasuredMark(line)};
}

// Re-arms an automatic run from the reader thread after a result code: the
// main thread's waiting step takes over once it sees ModemCounter 0, so that
// store comes last and releases the values written before it. The failure
// counts like any other; a third one is given up by that waiting step, as
// the records and the timers belong to the main thread.
void RearmAutomaticRun(Core& core) {
  RunState& run = core.run;
  ++run.FailedAttempts;
  run.RetryWait = core.settings.Wait;
  run.WaitCounter = 1;
  run.MinTicks = 8;
  core.log.RunSucceeded = false;
  run.CpuLoadRestarts = 0;
  run.SyncState = AwaitModemReset;
  run.ModemCounter.store(0, std::memory_order_release);
  PostMode(core, kModeArmed);
}

// Ends a failed attempt of the modem's phase with its notice: a menu run
// goes idle, an automatic one waits and dials again.
void FailModemAttempt(Core& core, int notice) {
  RaiseNotice(core, notice);
  if (core.run.RetryWait == 0) {
    PostMode(core, IdleMode(core));
  } else {
    RearmAutomaticRun(core);
  }
  core.run.SetStatusText("");
  core.desktop->Repaint();
}

// A failure result from the modem while it dials or after the call.
bool OnResultCode(Core& core, std::string_view line, int state, int code) {
  RunState& run = core.run;
  Send(core, "ATH0");
  Send(core, "ATZ");
  if (run.RunResult != 0) {
    PostMode(core, IdleMode(core));
    return false;
  }
  if (state == Finished) code = kNoticeLineError;
  ShowStatusText(core, std::string(line));
  FailModemAttempt(core, code);
  return false;
}

// Lines while the modem is reset, initialised and dialing, and after the
// clock was set or the attempt given up.
bool OnModemLine(Core& core, std::string_view line, int state) {
  RunState& run = core.run;
  if ((state == AwaitModemReset || state == AwaitModemInit) && Contains(line, "OK")) {
    std::this_thread::sleep_for(kAnswerPause);
    if (state == AwaitModemReset) {
      run.ModemCounter = 100;
      Send(core, core.settings.Command);
      run.SyncState = AwaitModemInit;
    } else {
      Send(core, DialCommand(core));
      ShowStatusText(core, "DIALING");
      run.SyncState = Dialing;
    }
  }
  if ((state == AwaitModemReset || state == AwaitModemInit || state == Dialing) &&
      Contains(line, "CONNECT")) {
    run.SyncState = AwaitTimeCode;
    run.ConnectRate = ConnectRateOf(line);
    run.UnmeasuredLines = 0;
    ShowStatusText(core, "CONNECT");
    run.TimeoutSecond = run.LastSecond.load();
    run.TimeoutArmed = 0;
    PostMode(core, kModeSyncConnected);
    run.TeljjyCountdown = core.settings.TdkWait;
  }
  if (run.RunUsesTelephony) {
    // The Telephony line reports the call's end itself; a European service
    // goes on sending until hung up, NIST hangs up by itself. A line that
    // cannot show the carrier (a modem without the signal, a pseudo-terminal)
    // tells of NIST's hang-up only by the modem's result, which ends the call
    // too rather than holding the line to the time-out.
    if ((ServiceIndex(core) >= 1 && ServiceIndex(core) <= 4) || ResultCode(line) != 0) {
      core.desktop->PostCommand(kCmdHangUp, 0);
      return false;
    }
    return true;
  }
  if (Contains(line, "ERROR")) run.ModemCounter = 10;
  const int code = ResultCode(line);
  if (code == 0) return true;
  return OnResultCode(core, line, state, code);
}

// A failure result once connected: the call is gone. A call that fed
// chronyd ends as a good run with the marks it gave.
bool EndOnLostCall(Core& core) {
  const FeedEnd fed = FinishChronyFeed(core);
  // The notice before the switch to idle, which shows what is pending.
  if (core.run.RunResult == 0 && fed != FeedEnd::NothingTaken) RaiseNotice(core, kNoticeLineError);
  Send(core, "ATH0");
  PostMode(core, IdleMode(core));
  return false;
}

// With the echo on, the service measures the line once it has heard a few
// marks back and says so with '#': the run locks on to those lines, and to
// the others only when none come.
bool WaitForMeasuredMark(Core& core, std::string_view line) {
  RunState& run = core.run;
  if (!core.settings.EchoMark || IsMeasuredMark(line)) return false;
  if (run.UnmeasuredLines >= kUnmeasuredLinesWaited) return false;
  if (++run.UnmeasuredLines == kUnmeasuredLinesWaited) {
    core.desktop->Trace("run: no measured mark after " + std::to_string(kUnmeasuredLinesWaited) +
                        " lines: the next is taken as it is");
  }
  return true;
}

bool OnAwaitTimeCode(Core& core, std::string_view line, MonotonicTime arrival) {
  RunState& run = core.run;
  int64_t code = 0;
  const bool parsed = ParseTimeCode(core, line, code) == 0;
  if (parsed) NoteMark(core, line, arrival, code);
  if (parsed && !WaitForMeasuredMark(core, line)) {
    // The way to the clock helper is opened now, not at the mark.
    if (!core.chrony.active) core.clock->PrepareSet();
    if (run.TickMode != kModeSyncConnected) PostMode(core, kModeSyncConnected);
    ShowStatusText(core, "SYNCHR..");
    run.TimeoutSecond = run.LastSecond.load();
    run.TimeoutArmed = 0;
    run.LineCount = 0;
    run.SyncState = TimeCodeLocked;
  }
  if (ResultCode(line) != 0) return EndOnLostCall(core);
  return true;
}

// The lines after locking on, before the mark: the second the next line's
// end marks.
// False when the line holds no code.
bool TakeTimeCode(Core& core, std::string_view line, MonotonicTime arrival) {
  RunState& run = core.run;
  int64_t code = 0;
  if (ParseTimeCode(core, line, code) != 0) return false;
  NoteMark(core, line, arrival, code);
  const int64_t mark = code + kNsPerSecond;
  const SYSTEMTIME local = core.clock->LocalTimeOf(mark);
  if (local.wHour == 0 && local.wMinute == 0 && local.wSecond <= 3) {
    // The date of a code this close to midnight may not be the date of the
    // mark: wait for codes again.
    run.LineCount = 0;
    run.SyncState = AwaitTimeCode;
    return true;
  }
  run.ParsedNs = mark;
  run.ParsedArrival = arrival;
  run.TicksSinceParse = 0;
  run.LineCount = 6;
  return true;
}

// Why the line is not the on-time mark; empty when it is: a whole line of
// the service's form, naming the second the last code said comes next, about
// a second after that code.
std::string NotTheMark(Core& core, std::string_view line, MonotonicTime arrival) {
  RunState& run = core.run;
  if (!IsWholeCodeLine(ServiceIndex(core), line)) return "not a whole line of the code";
  int64_t named = 0;
  if (ParseTimeCode(core, line, named) != 0 || named != run.ParsedNs) {
    return "it does not name the second after the last code";
  }
  const auto gap = arrival - run.ParsedArrival;
  if (gap < kMarkGapLeast || gap > kMarkGapMost) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    return "it came " + std::to_string(ms) + " ms after the last code";
  }
  return {};
}

void PlaySyncSound(Core& core) {
  if (!core.sound) return;
  const std::string path = FindAsset("ZEBW.WAV");
  if (!path.empty()) core.sound->PlayFile(path);
}

// Ends the call once the clock was set, or could not be: a Telephony call
// is dropped through its line (at once when quick, else at its next line),
// a modem call escapes to command mode and hangs up. ProcessLine's result.
bool EndCallAfterSet(Core& core, bool quick) {
  RunState& run = core.run;
  // No echo breaks the escape's silence.
  core.serial.echoMarkColumn = 0;
  if (run.RunUsesTelephony) {
    if (quick) {
      core.desktop->PostCommand(kCmdHangUp, 0);
      run.SyncState = HangingUp;
    } else {
      run.SyncState = Finished;  // the next line asks for the hang-up
    }
    return true;
  }
  // The Hayes escape: a second of silence, "+++" with nothing after it,
  // another second, then the modem takes commands again.
  std::this_thread::sleep_for(kEscapeGuard);
  WriteBlock(core.serial, "+++", 3);
  std::this_thread::sleep_for(kEscapeGuard);
  Send(core, "ATH0");
  ClearDtr(core.serial);
  PostMode(core, IdleMode(core));
  run.SyncState = Finished;
  return false;
}

// The end of a call that set the clock or fed chronyd: the sound, and the
// call ended.
bool EndGoodCall(Core& core) {
  // The sound starts after the set and plays while the call is ended.
  std::thread sound([&core] { PlaySyncSound(core); });
  const bool keepListening = EndCallAfterSet(core, core.settings.QuickHangup());
  sound.join();
  return keepListening;
}

// The PC clock's error at the mark, in microseconds, positive when it was
// behind: its reading at the mark (the reading taken just now, less the
// monotonic time gone by since the mark) against the instant the mark names.
int64_t ErrorAtMarkUs(int64_t markInstantNs, MonotonicTime mark, int64_t readingNs,
                      MonotonicTime readAt) {
  const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(readAt - mark).count();
  return (markInstantNs - (readingNs - since)) / 1000;
}

// This line is the marking line: the clock is set by its mark.
bool SetClockAtMark(Core& core, std::string_view line, MonotonicTime lineEnd) {
  RunState& run = core.run;
  // The benches' tick arithmetic sets by the line's end, as it always did.
  const MonotonicTime mark = core.clockAccess.TickArithmetic
                                 ? lineEnd
                                 : MarkArrival(ServiceIndex(core), lineEnd, LineRate(core));
  // The reading and the set, with nothing else between them. The reading the
  // error is measured from is taken here, just before the set: the reading
  // the set replaces. The monotonic clock is read on both sides of it.
  const MonotonicTime readFrom = core.clock->MonotonicNow();
  int64_t before = ReadClockNs(core);
  const MonotonicTime readTo = core.clock->MonotonicNow();
  if (SecondOfMinute(before) != run.LastSecond.load(std::memory_order_relaxed)) {
    run.TicksInSecond = 0;
  }
  int32_t ticksInSecond = run.TicksInSecond.load(std::memory_order_relaxed);
  const int32_t ticksPerSecond = run.TicksSinceParse.load(std::memory_order_relaxed);
  const int32_t ticksAtSecondChange = run.TicksAtSecondChange.load(std::memory_order_relaxed);
  const auto setCall = std::chrono::steady_clock::now();
  const bool set = SetClock(core, run.ParsedNs, mark);
  const auto setDone = std::chrono::steady_clock::now();
  run.LastMark = {mark, run.ParsedNs, IsMeasuredMark(line)};
  const int64_t errorUs =
      ErrorAtMarkUs(run.ParsedNs, mark, before, readFrom + (readTo - readFrom) / 2);

  if (!set) {
    RaiseNotice(core, kNoticeClockNotSet);
    run.SyncState = Finished;
    Send(core, "BYE");
    // The next mark would fail the same way: the call ends now instead of
    // running on, at the caller's expense, until the time-out.
    return EndCallAfterSet(core, true);
  }
  core.log.RunSucceeded = true;
  run.SyncState = ClockSet;
  int zero = 0;
  run.RunResult.compare_exchange_strong(zero, 1);

  if (IsIbmWith95(core) && ticksAtSecondChange * 10 < ticksPerSecond) {
    // The battery-backed clock may not have shown its new second yet when
    // it was read: look again once it has settled.
    std::this_thread::sleep_for(kRtcSettle);
    if (SecondOfMinute(ReadClockNs(core)) == SecondOfMinute(run.ParsedNs) &&
        ticksInSecond * 2 > ticksPerSecond) {
      before += kNsPerSecond;
      ticksInSecond = 0;
    }
  }
  run.ClockBeforeNs = before;

  run.LastSyncError = MeasuresByTicks(core) ? RecordSynchronization(core, run.ParsedNs, before,
                                                                    ticksInSecond, ticksPerSecond)
                                            : RecordSynchronization(core, run.ParsedNs, errorUs);
  SetLogLine(core, SynchronizationLine(ServiceIndex(core), core.clock->LocalTimeOf(run.ParsedNs),
                                       run.LastSyncError));
  core.log.LogLinePending = true;
  LogClockStep("synchronization", run.LastSyncError);
  Send(core, "%");
  ShowStatusText(core, SignedSeconds(run.LastSyncError));
  core.desktop->Repaint();

  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const auto toSet = duration_cast<nanoseconds>(setCall - lineEnd).count();
  const auto inSet = duration_cast<nanoseconds>(setDone - setCall).count();
  core.desktop->Trace(
      "run: clock set: " + std::to_string(toSet) + " ns from the marking line's end to the set, " +
      std::to_string(inSet / 1000) + " us in the set; error " + SignedSeconds(run.LastSyncError) +
      " s (" + std::to_string(errorUs) + " us at the mark" +
      (run.LastMark.measured ? ", the line's delay measured" : "") + ")");

  return EndGoodCall(core);
}

bool EndFedCall(Core& core) {
  core.run.SyncState = ClockSet;
  Send(core, "%");
  return EndGoodCall(core);
}

// A mark of a call that feeds chronyd: one sample, and the line becomes the
// code the next mark must follow, until the call has given its marks.
bool FeedAtMark(Core& core, std::string_view line, MonotonicTime arrival) {
  RunState& run = core.run;
  run.LastMark = {MarkArrival(ServiceIndex(core), arrival, LineRate(core)), run.ParsedNs,
                  IsMeasuredMark(line)};
  FeedMark(core, run.ParsedNs, run.LastMark.at,
           LeapOfCodeLine(ServiceIndex(core), line, run.ParsedNs));
  // Each mark holds the call's time-out off, as a lock-on does.
  run.TimeoutSecond = run.LastSecond.load();
  run.TimeoutArmed = 0;
  if (!ChronyFeedFull(core)) {
    run.LineCount = 1;
    TakeTimeCode(core, line, arrival);
    return true;
  }
  switch (FinishChronyFeed(core)) {
    case FeedEnd::Fed:
      return EndFedCall(core);
    case FeedEnd::Ended:  // the time-out ended the run meanwhile
      return EndCallAfterSet(core, true);
    default:
      run.SyncState = Finished;
      Send(core, "BYE");
      return EndCallAfterSet(core, true);
  }
}

bool OnLockedLine(Core& core, std::string_view line, MonotonicTime arrival) {
  RunState& run = core.run;
  const int step = run.LineCount.fetch_add(1);
  if (step <= 3) {
    TakeTimeCode(core, line, arrival);
    return true;
  }
  if (step == 4) {
    // The code went bad: a call that fed chronyd ends with what it gave.
    const FeedEnd fed = FinishChronyFeed(core);
    if (fed == FeedEnd::Fed) return EndFedCall(core);
    if (fed != FeedEnd::NothingTaken) RaiseNotice(core, kNoticeLineError);
    run.SyncState = Finished;
    Send(core, "BYE");
    return true;
  }
  if (step == 6) {
    // The modem's results are no mark: the call dropped after the last code,
    // and setting the clock at their arrival would set it wrong. A service
    // never sends an empty line, but a result comes framed as CR LF text
    // CR LF: its leading CR is waited past.
    if (line.empty()) {
      run.LineCount = 6;
      return true;
    }
    if (ResultCode(line) != 0) return EndOnLostCall(core);
    const std::string notMark = NotTheMark(core, line, arrival);
    if (notMark.empty()) {
      return core.chrony.active ? FeedAtMark(core, line, arrival)
                                : SetClockAtMark(core, line, arrival);
    }
    // Consecutive codes disagree, or the line came at the wrong pace: nothing
    // is set, and the line is taken as any line after locking on. A code
    // becomes the one the next line must follow; anything else is the first
    // of the lines in a row that do not parse.
    core.desktop->Trace("run: no mark: " + notMark);
    run.LineCount = 1;
    TakeTimeCode(core, line, arrival);
  }
  return true;
}

}  // namespace

std::string DialCommand(const Core& core) {
  const Settings& s = core.settings;
  std::string command = "ATD";
  command += s.DialType == kDialPulse ? "P" : "T";
  if (s.OutsideLineFirst()) command += s.Line;
  if (s.Country < s.Host.size()) command += s.Host[s.Country];
  return command;
}

bool ModemGone(Core& core) {
  RunState& run = core.run;
  // A call's line ends with the call, which reports that itself.
  if (run.RunUsesTelephony) return true;
  core.desktop->Trace("run: the modem is gone");
  const int state = run.SyncState;
  if (state == AwaitTimeCode || state == TimeCodeLocked) {
    // Like a call lost once connected: the run ends, an automatic one too.
    const FeedEnd fed = FinishChronyFeed(core);
    PostMode(core, IdleMode(core));
    if (run.RunResult == 0 && fed != FeedEnd::NothingTaken) RaiseNotice(core, kNoticeModemGone);
    return false;
  }
  if (run.RunResult != 0) {
    PostMode(core, IdleMode(core));
    return false;
  }
  // While the modem is reset, initialised or dialing: a failed attempt like
  // a result code, so an automatic run tries again after its wait (a
  // re-plugged modem is found then) and gives up after the third failure.
  FailModemAttempt(core, kNoticeModemGone);
  return false;
}

namespace {

bool Step(Core& core, std::string_view line, MonotonicTime arrival) {
  const int state = core.run.SyncState;
  switch (state) {
    case TimeCodeLocked:
      return OnLockedLine(core, line, arrival);
    case AwaitTimeCode:
      return OnAwaitTimeCode(core, line, arrival);
    case AwaitModemReset:
    case AwaitModemInit:
    case Dialing:
    case ClockSet:
    case Finished:
      return OnModemLine(core, line, state);
    default:  // HangingUp: the call is being dropped
      return true;
  }
}

}  // namespace

bool ProcessLine(Core& core, std::string_view line, std::chrono::steady_clock::time_point arrival) {
  const bool keepListening = Step(core, line, arrival);
  // The marks are echoed from the connection to the set, and only then.
  const int state = core.run.SyncState;
  const bool echo = keepListening && core.settings.EchoMark &&
                    (state == AwaitTimeCode || state == TimeCodeLocked);
  core.serial.echoMarkColumn = echo ? CodeLineLength(ServiceIndex(core)) : 0;
  return keepListening;
}

void SyncTick(Core& core, bool fromMmTimer) {
  RunState& run = core.run;
  if (fromMmTimer != run.UseMmTimer) return;
  run.TicksSinceParse.fetch_add(1, std::memory_order_relaxed);
  run.TicksInSecond.fetch_add(1, std::memory_order_relaxed);
  SYSTEMTIME now;
  ReadClock(core, now);
  if (now.wSecond == run.LastSecond) return;

  run.TicksPerClockSecond = run.TicksInSecond.load();
  run.LastSecond = now.wSecond;
  run.TicksInSecond = 0;
  run.TicksAtSecondChange = run.TicksSinceParse.load();

  if (now.wSecond == run.TimeoutSecond || run.CallEnded) {
    if (run.TimeoutArmed == 0 && !run.CallEnded) {
      run.TimeoutArmed = 1;
    } else {
      // The reference second came round twice (or the call ended) without
      // the clock being set.
      run.CallEnded = 0;
      int zero = 0;
      run.StopListening.compare_exchange_strong(zero, 1);
      // A call that fed chronyd ends with the marks it gave.
      FinishChronyFeed(core);
      PostMode(core, IdleMode(core));
      if (run.RunResult == 0 && !AnyNoticeWaiting(core)) RaiseNotice(core, kNoticeNoConnection);
      core.desktop->Trace("run: ended without a clock set (time-out or call ended)");
    }
  }

  if (run.TeljjyCountdown != 0 && --run.TeljjyCountdown == 0) Send(core, "TELJJY");
}

}  // namespace horalta
