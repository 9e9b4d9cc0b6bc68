#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_clock.h"

namespace horalta {

std::unique_ptr<Clock> MakeClockFromEnvironment() {
  // Any value starting "virtual:" selects the virtual clock, even with an
  // empty file name (whose sets then fail): a harness that meant the virtual
  // clock must never end up on the real one.
  static constexpr char kVirtual[] = "virtual:";
  const char* choice = std::getenv("HORALTA_CLOCK");
  if (choice != nullptr && std::strncmp(choice, kVirtual, sizeof kVirtual - 1) == 0) {
    return std::make_unique<VirtualClock>(choice + sizeof kVirtual - 1);
  }
  return std::make_unique<SystemClock>();
}

}  // namespace horalta
