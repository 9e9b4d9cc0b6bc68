#pragma once
// The services' time-code rows and the parser.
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
  int SkipCount;       // characters skipped before the digit pairs
  bool DayFirst;       // date order day/month/year (services 1 to 4)
};

const ServiceProfile& ServiceProfileOf(int serviceIndex);

// 0 a time code was read into out, 2 too short, 3 a field out of range.
// Sets core.run.SummerTimeSeen.
int ParseTimeCode(Core& core, std::string_view line, SYSTEMTIME& out);

}  // namespace horalta
