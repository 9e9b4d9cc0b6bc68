#pragma once
// The armed run: waiting in good seconds, the CPU-load question, opening the
// line, the modem step, the dialing time-out and the retries.
namespace horalta {

struct Core;

void RunTick(Core& core);
void AttemptFailed(Core& core);
// The third failed attempt of an automatic run: its log line written and its
// notices cleared, true; false (nothing done) before the third.
bool GiveUpAfterThirdFailure(Core& core);

}  // namespace horalta
