#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/clockd_client.h"
#include "platform/clockd_clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_clock.h"

namespace horalta {

namespace {
constexpr char kVirtual[] = "virtual:";
}  // namespace

bool VirtualClockSelected() {
  // Any value starting "virtual:" selects the virtual clock, even with an
  // empty file name (whose sets then fail): a harness that meant the virtual
  // clock must never end up on the real one.
  const char* choice = std::getenv("HORALTA_CLOCK");
  return choice != nullptr && std::strncmp(choice, kVirtual, sizeof kVirtual - 1) == 0;
}

std::unique_ptr<Clock> MakeClockFromEnvironment(ClockReport report) {
  if (VirtualClockSelected()) {
    auto clock = std::make_unique<VirtualClock>(std::getenv("HORALTA_CLOCK") + sizeof kVirtual - 1,
                                                std::move(report));
    const char* helper = std::getenv("HORALTA_CLOCKD");
    if (helper == nullptr || *helper == '\0') return clock;
    return std::make_unique<ClockdClock>(std::move(clock), helper, true);
  }
  return std::make_unique<ClockdClock>(std::make_unique<SystemClock>(), ClockdSocketPath(), false);
}

}  // namespace horalta
