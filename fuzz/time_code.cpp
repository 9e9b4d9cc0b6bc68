// The time-code parser on any line, for every service row, with the PC
// clock anywhere from 1970 to 2106 and Update Date on or off.
//
// Input: byte 0 the row (mod 5), byte 1 bit 0 Update Date, bytes 2..5 the
// PC clock in seconds since 1970 (little-endian), then the line.
#include "sync/time_code.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/civil_time.h"
#include "support/manual_clock.h"
#include "sync/core.h"

using namespace horalta;

namespace {
constexpr size_t kHeader = 6;
constexpr int64_t kHalfDayNs = 43200 * kNsPerSecond;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int row = data[0] % 5;
  const bool updateDate = (data[1] & 1) != 0;
  const uint32_t pcSeconds = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 |
                             uint32_t(data[5]) << 24;
  const std::string_view line(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);

  test::ManualClock clock;
  clock.SetUtcMs(int64_t(pcSeconds) * 1000);
  Core core;
  core.clock = &clock;
  core.settings.Country = uint16_t(row);
  core.settings.Options[7] = updateDate ? 1 : 0;

  int64_t utcNs = 0;
  const int result = ParseTimeCode(core, line, utcNs);
  if (result != 0 && result != 2 && result != 3) std::abort();
  // A whole line is at least long enough to be read.
  if (IsWholeCodeLine(row, line) && result == 2) std::abort();
  if (result != 0) return 0;
  if (updateDate) {
    // Two-digit years name 1991 to 2090; the zone offset moves the instant
    // by at most a day.
    const SYSTEMTIME utc = UtcTimeOfInstant(utcNs);
    if (utc.wYear < 1990 || utc.wYear > 2090) std::abort();
  } else {
    // Without the date the code's time is placed on the day nearest the PC
    // clock.
    const int64_t pcNs = int64_t(pcSeconds) * kNsPerSecond;
    if (std::llabs(utcNs - pcNs) > kHalfDayNs) std::abort();
  }
  if (utcNs % kNsPerSecond != 0) std::abort();
  return 0;
}
