#pragma once
// Whether this process can ever set the system clock, and what to tell a
// user whose program cannot: the right is CAP_SYS_TIME, which root has and
// which a program file given cap_sys_time+p brings to whoever runs it.
#include <string>

namespace horalta {

// CAP_SYS_TIME is in the process's permitted set (it can be raised).
bool MayRaiseClockRight();
// How to give the running program the right, naming its real path; empty
// when the process has the right, or runs on the virtual clock, which
// needs none.
std::string ClockRightAdvice();

}  // namespace horalta
