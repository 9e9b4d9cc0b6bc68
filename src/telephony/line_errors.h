#pragma once
// The judging of every Telephony result (retry, or give up with its
// message) and the link's general messages. The result codes are the
// interface header's LINEERR_ values.
#include <cstdint>
#include <string>

#include "platform/desktop.h"
#include "sync/notices.h"

namespace horalta {

struct Core;

// The interface version the program speaks.
constexpr uint32_t kTapiVersion = 0x00010004;

// A box of the link: brought forward, owned by the message parent, and
// leaving notice 14 as the last notice.
int TapiBox(Core& core, const std::string& caption, const std::string& text, BoxIcon icon,
            BoxButtons buttons = BoxButtons::Ok);
// The same, shown only when Show Error is on; notice 14 is left either way.
// Returns the answer, or 0 when it was not shown.
int GatedTapiBox(Core& core, const std::string& caption, const std::string& text, BoxIcon icon,
                 BoxButtons buttons = BoxButtons::Ok);
// A debug trace of the link.
void TapiTrace(Core& core, const std::string& text);

// 1 when the operation succeeded or is to be tried again, 0 to give up;
// shows the message that goes with the code.
int ReportLineError(Core& core, int32_t code);
// The out-of-memory box; 0.
int ReportOutOfMemory(Core& core);
// Offers to set up a line when there is none; 0 (the operation that asked
// gives up).
int OfferModemSetup(Core& core);
// A warning about a line event ("Closing existing call." added during a
// call); also traced.
void ShowLineWarning(Core& core, const std::string& text);

// When a line is held by another program: the hint that ModemManager, if it
// runs, may be the one holding it, and how to exclude the device; empty
// when no ModemManager process runs. procDir is the process table to look
// in (/proc); device, when known, the line's device, which the rule names.
std::string ModemManagerHint(const std::string& procDir = "/proc", const std::string& device = {});

}  // namespace horalta
