#pragma once
// The services' time-code rows and the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

struct ServiceProfile {
  const char* name;
  int StandardOffset;  // seconds, the code's time minus UTC in standard time
  int SummerOffset;    // the same in summer time
  const char* SummerToken;
  int SkipCount;  // characters skipped before the digit pairs
  bool DayFirst;  // date order day/month/year (services 1 to 4)
};

const ServiceProfile& ServiceProfileOf(int serviceIndex);

// 0 a time code was read: utcNs is the instant of the second the line names
// (its date the PC clock's with Update Date off); 2 too short; 3 a field out
// of range, or a European line whose UTC fields disagree with its local time
// and zone name. Sets core.run.SummerTimeSeen.
int ParseTimeCode(Core& core, std::string_view line, int64_t& utcNs);
// Whether the line has the whole length and form of the service's code: a
// line cut short by a dropped call, or a tail caught mid-line, has not.
bool IsWholeCodeLine(int serviceIndex, std::string_view line);
// The leap second a whole line announces for the end of the month of the
// instant it marks: 0 none, 1 a second added, 2 one taken away. NIST gives
// it for the current month (column 28); a European line names the month
// with its sign (columns 57 to 59), so another month's leap is none yet.
int LeapOfCodeLine(int serviceIndex, std::string_view line, int64_t markNs);
// The length of the service's whole lines; their last character is the
// mark character, '*' or '#'.
size_t CodeLineLength(int serviceIndex);
// Whether the service's on-time mark is that character (NIST's OTM), the
// carriage return after it being one character later; otherwise the mark
// is the carriage return itself (the European code's CR to LF).
bool MarksWithCharacter(int serviceIndex);

}  // namespace horalta
