#include "platform/clock_right.h"

#include <sys/capability.h>

#include "platform/clock.h"
#include "platform/directories.h"

namespace horalta {
namespace {

bool HasSysTime(cap_t caps, cap_flag_t set) {
  if (caps == nullptr) return false;
  cap_flag_value_t value = CAP_CLEAR;
  const bool has = cap_get_flag(caps, CAP_SYS_TIME, set, &value) == 0 && value == CAP_SET;
  cap_free(caps);
  return has;
}

}  // namespace

bool MayRaiseClockRight() { return HasSysTime(cap_get_proc(), CAP_PERMITTED); }

std::string ClockRightAdvice() {
  if (VirtualClockSelected() || MayRaiseClockRight()) return {};
  const std::string exe = ExecutablePath();
  const std::string program = exe.empty() ? "horalta" : exe;
  if (!exe.empty() && HasSysTime(cap_get_file(exe.c_str()), CAP_PERMITTED)) {
    // The file has it and the process still did not get it.
    return "The program file " + program +
           " holds cap_sys_time+p, but this process did not receive it: the file system may "
           "be mounted nosuid, or the capability was removed from the bounding set of the "
           "session that started Horalta.";
  }
  return "Horalta has no right to set the clock. To give it the right, run as root:\n"
         "    setcap cap_sys_time+p " +
         program +
         "\n"
         "and start Horalta again. Help, \"The right to set the clock\", tells more.";
}

}  // namespace horalta
