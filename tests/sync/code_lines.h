#pragma once
// Time-code lines as the services send them, built from a civil time: the
// NIST line of a UTC time, and the European line of a local time with its
// zone name and UTC fields. Fields the parser does not read hold fixed
// digits.
#include <cstdio>
#include <string>

#include "support/manual_clock.h"

namespace horalta::test {

// "JJJJJ YR-MO-DA HH:MM:SS TT L DUT1 msADV UTC(NIST) *", 50 characters.
inline std::string NistLine(const SYSTEMTIME& utc) {
  char text[96];
  std::snprintf(text, sizeof text, "51318 %02u-%02u-%02u %02u:%02u:%02u 50 0 +.1 045.0 UTC(NIST) *",
                unsigned(utc.wYear % 100), unsigned(utc.wMonth), unsigned(utc.wDay),
                unsigned(utc.wHour), unsigned(utc.wMinute), unsigned(utc.wSecond));
  return text;
}

// 78 characters: the local time, `mark` in place of the first colon (A or B
// in the repeated hour), the zone name, and the UTC date and time of the
// local time less offsetSeconds in columns 38 to 49.
inline std::string EuropeanLine(const SYSTEMTIME& local, const char* zone, int offsetSeconds,
                                char mark = ':') {
  const SYSTEMTIME utc = FromEpochMs(ToEpochMs(local) - int64_t(offsetSeconds) * 1000);
  char text[128];
  std::snprintf(text, sizeof text,
                "%04u-%02u-%02u %02u%c%02u:%02u %-4s 101001100302%04u%02u%02u%02u%02u51318+0000050",
                unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay),
                unsigned(local.wHour), mark, unsigned(local.wMinute), unsigned(local.wSecond), zone,
                unsigned(utc.wYear), unsigned(utc.wMonth), unsigned(utc.wDay), unsigned(utc.wHour),
                unsigned(utc.wMinute));
  std::string line = text;
  line.resize(77, ' ');
  return line + "*";
}

}  // namespace horalta::test
