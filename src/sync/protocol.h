#pragma once
// The conversation with a dial-up time service: the modem dialogue, locking
// on to the time code, the on-time mark and the clock set.
#include <chrono>
#include <string>
#include <string_view>

namespace horalta {

struct Core;

// One received line (without its carriage return) and its arrival on the
// monotonic clock (the read that completed it); false to stop listening.
bool ProcessLine(Core& core, std::string_view line,
                 std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());
// The modem's device vanished while lines were wanted (on the reader
// thread): ends the attempt at once with its notice; false to stop listening.
bool ModemGone(Core& core);
// The tick of mode 5.
void SyncTick(Core& core, bool fromMmTimer);
// The dial command for the current settings ("ATDT..." / "ATDP...").
std::string DialCommand(const Core& core);

}  // namespace horalta
