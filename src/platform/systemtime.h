#pragma once
// The civil-time record every clock reading and every parsed time code uses:
// eight unsigned 16-bit fields: year, month, day of the week, day, hour,
// minute, second and millisecond.
#include <cstdint>

namespace horalta {

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

}  // namespace horalta
