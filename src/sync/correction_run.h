#pragma once
// The correction run: stepping the clock by the predicted drift at the right
// tick inside a second.
#include <atomic>
#include <cstdint>

namespace horalta {

struct Core;

constexpr int kNoTargetTick = 20000;
// Clock seconds a correction looks for two equal tick counts before it is
// given up as failed.
constexpr int kCorrectionSearchSeconds = 30;

// Written by the tick that drives the run (main or multimedia-timer thread)
// and read by the main thread when it starts or ends a run.
struct CorrectionState {
  std::atomic<int> TargetTick{kNoTargetTick};
  // The pending correction the target was computed for; the step uses it
  // so that nothing but arithmetic lies between the target tick and the set.
  std::atomic<int32_t> TargetCorrection{0};
  // Clock seconds seen in mode 4 without a target.
  std::atomic<int> SecondsWithoutTarget{0};
  // Ticks of the run, and the second changes it saw after its first tick:
  // only a second seen to begin that way was counted whole.
  std::atomic<int> RunTicks{0};
  std::atomic<int> SecondsBegunInRun{0};
};

// The centisecond inside a clock second (0..99) at which to step for a
// correction; -2 for none, -1 for a day or more.
int TargetFraction(int32_t correctionCs);
// The same with the hardware clock's phase taken off on the IBM/95 path.
int TargetFraction(const Core& core, int32_t correctionCs);
// Steps the clock by the correction, never onto another local date: by
// exactly the correction, or where the moments are measured by ticks, by
// its whole seconds from the reading taken at this tick (an instant) to the
// start of a second. False when nothing was set (notice 17 when setting
// failed).
bool StepClock(Core& core, int32_t correctionCs, int64_t readingNs);
// The same from a fresh reading of the timing clock.
bool StepClock(Core& core, int32_t correctionCs);
// Books the step made for the correction `stepped` (the amount StepClock
// was given) and, where the moments are measured by ticks, taken at
// centisecond `fraction` of its second; false when there was nothing to
// book.
bool BookCorrection(Core& core, int32_t stepped, int fraction);
// The centisecond of its second at which tick `tick` of `ticksPerSecond`
// falls, to the nearest.
int StepFraction(int tick, int ticksPerSecond);
// Whether a scheduled check with `pending` centiseconds to correct starts a
// correction: below the Correct threshold (which the start-up and resume
// checks skip, except on a PC98), with nothing to step or Don't Correct on,
// it does not. belowThreshold tells the first refusal, when asked.
bool ScheduledCorrectionStarts(const Core& core, int32_t pending, bool startup,
                               bool* belowThreshold = nullptr);
// Scheduled start from the armed run: mode 4, or back to idle. `startup`:
// the run was armed by the start-up or resume check.
void TryStartCorrection(Core& core, bool startup);
// Clears the per-run values before mode 4 starts.
void ResetCorrection(Core& core);
void CorrectionTick(Core& core, bool fromMmTimer);
void FinishTick(Core& core, bool fromMmTimer);

}  // namespace horalta
