#pragma once
// What to tell a user whose Horalta may not set the clock. The program
// holds no right of its own: the clock helper horalta-clockd steps the clock
// for root and the members of the group horalta, and says why it refuses
// anyone else.
#include <string>

namespace horalta {

// The helper's reason (or what kept the question from reaching it), who
// may set the clock and how to become one of them; empty when there is no
// reason to tell and the virtual clock is set directly.
std::string ClockRightAdvice(const std::string& reason);

}  // namespace horalta
