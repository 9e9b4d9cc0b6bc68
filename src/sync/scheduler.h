#pragma once
// The display timer's handler and the schedule.
#include "platform/calendar.h"
#include "platform/settings.h"
#include "platform/systemtime.h"

namespace horalta {

struct Core;

void TimerTick(Core& core);
void IdleTick(Core& core);
// Closes the serial port from a tick once the protocol has stopped listening,
// but not under an open notice (its box runs a nested loop); tried again at
// the next second when the close fails.
void ClosePortWhenStopped(Core& core);
bool SwitchTickMode(Core& core, int mode);
bool NextCheckTime(Core& core, const SYSTEMTIME& reading);
bool SyncIsDue(Core& core, int days);
// The rules behind those two, for a reading and a day of one's choosing,
// touching nothing: what the clock's quality report forecasts with.
// CheckTimeAfter is false when AdjustTime names no check time.
bool CheckTimeAfter(const Settings& s, const SYSTEMTIME& reading, int& hour, int& minute);
// The check time a check armed at `reading` schedules next: the next check
// time, else AdjustInt hours on.
void CheckAfterArming(const Settings& s, const SYSTEMTIME& reading, int& hour, int& minute);
bool SyncIsDueOn(const Settings& s, DateKey lastSync, DateKey today, int days);
void ArmScheduledRun(Core& core);
// Command 256's arming of a menu run (after the helper check).
void ArmMenuRun(Core& core);
// The resume detector fed from the idle tick (the Power rule).
void NoteResume(Core& core);
// Commands 256 and 257 from the menu, the accelerators or a later start:
// the helper check, greying 256/257, arming. False when nothing started
// (the helper could not be started; nothing to correct, after the
// "Can't correct your system time." box and a beep).
bool StartMenuSynchronization(Core& core);
bool StartMenuCorrection(Core& core);

}  // namespace horalta
