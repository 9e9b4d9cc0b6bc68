#pragma once
// The steps of call control that its callback and its tests share: the
// waits on the main loop for a request's reply and for a call state, the
// dialing in parts and the call parameters.
#include <chrono>
#include <cstdint>
#include <string>

#include "telephony/line_queries.h"

namespace horalta {

struct Core;

// How long a request's reply is waited for; then the wait answers 2.
constexpr std::chrono::seconds kReplyWait{60};
// How long a call state is waited for.
constexpr std::chrono::seconds kCallStateWait{30};

// The reply's result; 1 when the wait was abandoned (the call ended, or a
// nested wait took over), 2 when no reply came in time. A request of 0 or
// less is an immediate result and is returned as it is.
int32_t WaitForReply(Core& core, int32_t request);
// 0 when the call reached the state (with 0: when any call-state message
// came), 1 when the wait was abandoned, 2 after kCallStateWait.
int AwaitCallState(Core& core, uint32_t state);
// Dials the number, in parts where the line cannot dial a character by
// itself; 1 when all of it was dialed.
int DialCallInParts(Core& core, const HoraltaLineDevCaps& caps, const std::string& dialable,
                    const std::string& displayable);
// The call parameters of a data-modem call, the display text after them.
TapiBuffer CreateCallParams(Core& core, TapiBuffer previous, const std::string& displayable);

}  // namespace horalta
