#pragma once
// The display timer's handler and the schedule.
#include "platform/systemtime.h"

namespace horalta {

struct Core;

void TimerTick(Core& core);
void IdleTick(Core& core);
bool SwitchTickMode(Core& core, int mode);
bool NextCheckTime(Core& core, const SYSTEMTIME& reading);
bool SyncIsDue(Core& core, int days);
void ArmScheduledRun(Core& core);
// Command 256's arming of a menu run (after the helper check).
void ArmMenuRun(Core& core);
// The resume detector fed from the idle tick (the Power rule).
void NoteResume(Core& core);

}  // namespace horalta
