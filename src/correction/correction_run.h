#pragma once
// The correction run: stepping the clock by the predicted drift at the right
// tick inside a second.
#include <atomic>
#include <cstdint>

namespace horalta {

struct Core;

struct CorrectionState {
  std::atomic<int> TargetTick{20000};
};

int TargetFraction(int32_t correctionCs);
bool StepClock(Core& core, int32_t correctionCs);
bool BookCorrection(Core& core, int fraction);
// Scheduled start from the armed run: mode 4, or back to idle.
void TryStartCorrection(Core& core, bool startup);
void CorrectionTick(Core& core, bool fromMmTimer);
void FinishTick(Core& core, bool fromMmTimer);

}  // namespace horalta
