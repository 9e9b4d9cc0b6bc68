#pragma once
// The on-time mark: when it reached us, and the instant it names. The
// reader thread stamps every read on the monotonic clock; a line's end is
// the read that brought its carriage return. NIST's mark is its OTM
// character, one character time before that carriage return at the line
// rate; the European code's mark is the carriage return itself. The rate is
// the one the modem's CONNECT reported, else the port's speed.
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace horalta {

struct OnTimeMark {
  MonotonicTime at{};     // when the mark arrived
  int64_t instantNs = 0;  // the instant the service says it is then
  bool measured = false;  // '#': the service measured the line's delay
};

// The line rate in a modem's "CONNECT 9600", "CONNECT 1200/ARQ" or
// "CONNECT 2400 EC"; 0 when it names none.
int ConnectRateOf(std::string_view line);
// One character of ten bits (start, eight data, stop) at the rate.
int64_t CharacterNs(int bitsPerSecond);
// When the mark of a line of the service arrived, the line having ended at
// lineEnd at the given rate.
MonotonicTime MarkArrival(int serviceIndex, MonotonicTime lineEnd, int bitsPerSecond);

}  // namespace horalta
