/*
 * Works out when a line's mark arrived from the line's end and a bit rate the caller supplies,
 * which may come from parsing the modem's CONNECT text; no state is kept between calls.
 */
#include "sync/on_time_mark.h"

#include <chrono>

#include "platform/civil_time.h"
#include "sync/time_code.h"

namespace horalta {

int ConnectRateOf(std::string_view line) {
  size_t at = line.find("CONNECT");
  if (at == std::string_view::npos) return 0;
  at += 7;
  while (at < line.size() && line[at] == ' ') ++at;
  int rate = 0;
  // Seven digits at most keep rate within 9999999, so the int cannot overflow; a longer number is
  // cut short, not rejected.
  for (size_t digits = 0; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 7;
       ++at, ++digits) {
    rate = rate * 10 + (line[at] - '0');
  }
  return rate;
}

int64_t CharacterNs(int bitsPerSecond) {
  // At 9600 this is 1041666 ns, the fraction dropped; a rate of zero or less gives 0, which leaves
  // MarkArrival at the line's end.
  return bitsPerSecond > 0 ? 10 * kNsPerSecond / bitsPerSecond : 0;
}

MonotonicTime MarkArrival(int serviceIndex, MonotonicTime lineEnd, int bitsPerSecond) {
  if (!MarksWithCharacter(serviceIndex)) return lineEnd;
  return lineEnd - std::chrono::nanoseconds(CharacterNs(bitsPerSecond));
}

}  // namespace horalta
