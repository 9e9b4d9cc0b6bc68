#include "sync/correction_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "correction/history.h"
#include "platform/calendar.h"
#include "platform/directories.h"
#include "platform/system_log.h"
#include "sync/clock_access.h"
#include "sync/core.h"
#include "sync/notices.h"
#include "sync/run_history.h"
#include "sync/scheduler.h"
#include "sync/sync_log.h"

namespace horalta {

namespace {

constexpr int32_t kCentisecondsPerDay = 8640000;

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Ticks a clock second must hold before its count is trusted.
int MinSteadyTicks(const Core& core) { return core.run.UseMmTimer ? core.mm.MmMinTicks : 10; }

// A second is steady when it held about as many ticks as the one before:
// within 2 %, at least one tick. On a busy desktop the window timer's ticks
// come late by a few each second, and an exact match could take minutes.
bool SteadySecond(int held, int before) {
  return std::abs(held - before) <= std::max(1, before / 50);
}

void SetRunMenus(Core& core, bool running) {
  core.desktop->EnableCommand(kCmdSynchronization, !running);
  core.desktop->EnableCommand(kCmdCorrection, !running);
  core.run.RunActive = running;
}

// No step will be taken: finish through mode 3 after "FAIL".
void AbandonCorrection(Core& core) {
  core.run.TicksInSecond = 0;
  core.run.TickMode = kModeCorrectionFinished;
  core.run.SetStatusText("FAIL");
  core.desktop->ShowStatus();
  core.desktop->Beep();
}

}  // namespace

int TargetFraction(int32_t correctionCs) {
  if (correctionCs == 0) return -2;
  if (correctionCs <= -kCentisecondsPerDay || correctionCs >= kCentisecondsPerDay) return -1;
  const int r = correctionCs % 100;
  return r > 0 ? 100 - r : -r;
}

int TargetFraction(const Core& core, int32_t correctionCs) {
  int64_t v = correctionCs;
  if (UsesRtcFraction(core)) v -= core.history.RtcFraction;
  if (v <= -kCentisecondsPerDay || v >= kCentisecondsPerDay) return -1;
  return TargetFraction(static_cast<int32_t>(v));
}

namespace {

// A step by exactly the correction, the clock moving relative to itself:
// nothing is lost between reading the clock and setting it. The log shows
// the time stepped to as a whole second, which the target tick put the step
// next to.
bool StepExactly(Core& core, int32_t correctionCs, int64_t readingNs) {
  if (correctionCs == 0) return false;
  const int64_t step = int64_t(correctionCs) * 10 * kNsPerMs;
  const int64_t to = readingNs + step;
  const int64_t shown = WholeSecondsOf(to + kNsPerSecond / 2) * kNsPerSecond;
  // A correction never changes the date, nor the one its log line shows.
  const int32_t date = DateKeyOf(core.clock->LocalTimeOf(readingNs));
  if (DateKeyOf(core.clock->LocalTimeOf(to)) != date ||
      DateKeyOf(core.clock->LocalTimeOf(shown)) != date) {
    return false;
  }
  if (!StepClockBy(core, step)) {
    RaiseNotice(core, kNoticeClockNotSet);
    return false;
  }
  SetLogLine(core, FormatLogTime(core.settings.Country, core.clock->LocalTimeOf(shown)));
  return true;
}

}  // namespace

bool StepClock(Core& core, int32_t correctionCs, int64_t readingNs) {
  if (!MeasuresByTicks(core)) return StepExactly(core, correctionCs, readingNs);
  int64_t q = correctionCs;
  if (UsesRtcFraction(core)) q -= core.history.RtcFraction;
  if (q == 0) return false;
  // Whole seconds rounded toward +infinity: the step lands at the target
  // fraction of a second, at the start of a second. Counted on the instant,
  // so a step over a summer-time change moves the clock by what it says.
  const int64_t seconds = q / 100 + (q % 100 > 0 ? 1 : 0);
  const int64_t target = (WholeSecondsOf(readingNs) + seconds) * kNsPerSecond;
  const SYSTEMTIME to = core.clock->LocalTimeOf(target);
  // A correction never changes the date.
  if (DateKeyOf(to) != DateKeyOf(core.clock->LocalTimeOf(readingNs))) return false;
  if (!SetClock(core, target, core.clock->MonotonicNow())) {
    RaiseNotice(core, kNoticeClockNotSet);
    return false;
  }
  if (correctionCs == 0) return true;
  SetLogLine(core, FormatLogTime(core.settings.Country, to));
  return true;
}

bool StepClock(Core& core, int32_t correctionCs) {
  return StepClock(core, correctionCs, ReadClockNs(core));
}

bool BookCorrection(Core& core, int32_t stepped, int fraction) {
  if (stepped == 0) return false;
  const int target = TargetFraction(core, stepped);
  if (target < 0) return false;
  if (UsesRtcFraction(core)) core.history.RtcFraction = fraction;
  // A step by ticks moves the clock by its whole seconds less the part of
  // the second already gone by; an exact step by what it was given. A
  // damaged history can make the amount anything: held, never wrapped.
  const int32_t applied =
      MeasuresByTicks(core) ? Clamp32(int64_t(stepped) + target - fraction) : stepped;
  if (!LogLineText(core).empty()) {
    SetLogLine(core, LogLineText(core) + CorrectionText(applied));
    core.run.SetStatusText(SignedSeconds(applied));
    core.log.LogLinePending = true;
  }
  core.history.AppliedCorrection = Clamp32(int64_t(core.history.AppliedCorrection) + applied);
  LogClockStep("correction", applied);
  return true;
}

int StepFraction(int tick, int ticksPerSecond) {
  if (ticksPerSecond <= 0) return 0;
  // To the nearest centisecond: truncating would book a -1 cs step taken
  // 0.6 cs into its second as nothing.
  return int((int64_t(tick) * 200 + ticksPerSecond) / (int64_t(ticksPerSecond) * 2));
}

void ResetCorrection(Core& core) {
  CorrectionState& c = core.correction;
  c.TargetTick = kNoTargetTick;
  c.TargetCorrection = 0;
  c.SecondsWithoutTarget = 0;
  c.RunTicks = 0;
  c.SecondsBegunInRun = 0;
  // The first count of the new run must come from two whole seconds of it.
  core.run.TicksInSecond = 0;
  core.run.TicksPerClockSecond = 0;
}

bool ScheduledCorrectionStarts(const Core& core, int32_t pending, bool startup,
                               bool* belowThreshold) {
  const Settings& s = core.settings;
  // The start-up and resume checks correct whatever is pending, except on
  // a PC98, where the threshold always holds.
  const bool thresholdApplies = s.Machine == kMachinePc98 || !startup;
  const bool below = thresholdApplies && std::llabs(int64_t(pending)) < int64_t(s.Correct) * 10;
  if (belowThreshold) *belowThreshold = below;
  // chronyd fed by the calls keeps the clock and its drift itself: a step
  // by the history's stale estimate would only upset it.
  return !below && TargetFraction(core, pending) >= 0 && !s.DontCorrect() && !FeedsChrony(core);
}

void TryStartCorrection(Core& core, bool startup) {
  const Settings& s = core.settings;
  const int32_t pending = PendingCorrection(core);
  auto backToIdle = [&core] {
    SetRunMenus(core, false);
    SwitchTickMode(core, core.settings.DisplayPeriod);
  };
  bool belowThreshold = false;
  if (!ScheduledCorrectionStarts(core, pending, startup, &belowThreshold)) {
    if (belowThreshold && s.ShowDialog() && pending != 0) {
      SetAbortCorrectionText(core, long(pending) * 10);
      RaiseNotice(core, kNoticeCannotCorrect);
    }
    backToIdle();
    return;
  }
  SetRunMenus(core, true);
  ResetCorrection(core);
  if (!SwitchTickMode(core, kModeCorrection)) {
    backToIdle();
    return;
  }
  core.run.SetStatusText("CORRECT");
  core.desktop->ShowStatus();
}

void CorrectionTick(Core& core, bool fromMmTimer) {
  RunState& run = core.run;
  CorrectionState& c = core.correction;
  if (fromMmTimer != run.UseMmTimer) return;
  const int64_t now = ReadClockNs(core);
  const int second = SecondOfMinute(now);
  int ticks;
  if (second == run.LastSecond) {
    ticks = run.TicksInSecond;
  } else {
    run.LastSecond = second;
    const int held = run.TicksInSecond;
    // The last second ended before the target: wait for a new one.
    if (c.TargetTick != kNoTargetTick && held < c.TargetTick) c.TargetTick = kNoTargetTick;
    // From the third such change on, this second and the one before were
    // both whole.
    if (c.RunTicks > 0) ++c.SecondsBegunInRun;
    if (c.SecondsBegunInRun >= 3 && held > MinSteadyTicks(core) &&
        SteadySecond(held, run.TicksPerClockSecond)) {
      const int32_t pending = PendingCorrection(core);
      const int fraction = TargetFraction(core, pending);
      if (fraction < 0) {
        AbandonCorrection(core);
      } else {
        c.TargetCorrection = pending;
        c.TargetTick = fraction * held / 100;
      }
    }
    // A timer that never steadies would keep the run (and the face, and
    // the schedule) waiting for ever.
    if (run.TickMode == kModeCorrection && c.TargetTick == kNoTargetTick &&
        ++c.SecondsWithoutTarget >= kCorrectionSearchSeconds) {
      AbandonCorrection(core);
    }
    run.TicksPerClockSecond = run.TicksInSecond.load();
    ticks = 0;
  }
  run.TicksInSecond = ticks + 1;
  ++c.RunTicks;

  if (ticks != c.TargetTick || run.TicksPerClockSecond == 0) return;
  // The moment: nothing but the arithmetic and the set until the step.
  const int perSecond = run.TicksPerClockSecond;
  // Booked is what was stepped: the pending correction moves on as the
  // clock does, and a fast drift makes it another amount once the step is
  // taken.
  const int32_t stepped = c.TargetCorrection;
  if (StepClock(core, stepped, now) &&
      BookCorrection(core, stepped, StepFraction(c.TargetTick, perSecond))) {
    run.TicksInSecond = 0;
    run.TickMode = kModeCorrectionFinished;
    core.desktop->Repaint();
    // ProgramDir first, then the installed copy.
    if (const std::string sound = FindAsset("ZEBW.WAV"); !sound.empty()) {
      core.sound->PlayFile(sound);
    }
    int unchanged = 0;
    run.RunResult.compare_exchange_strong(unchanged, 1);
  } else {
    run.TicksInSecond = 3;
    run.TickMode = kModeCorrectionFinished;
  }
}

void FinishTick(Core& core, bool fromMmTimer) {
  RunState& run = core.run;
  if (fromMmTimer != run.UseMmTimer) return;
  SYSTEMTIME t;
  ReadClock(core, t);
  if (t.wSecond == run.LastSecond) return;
  run.LastSecond = t.wSecond;
  if (run.TicksInSecond.fetch_add(1) > 3) {
    core.desktop->PostCommand(kCmdSwitchTickMode, core.settings.DisplayPeriod);
    SetRunMenus(core, false);
  }
}

}  // namespace horalta
