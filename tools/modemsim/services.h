#pragma once
// The five dial-up time services behind the simulated modem: their numbers,
// their line formats, and the lines each sends for a given second.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace modemsim {

enum class Format { Nist, European };
enum class Season { Auto, Summer, Winter };

struct ServiceRow {
  const char* country;
  const char* number;  // in country-area-number form
  Format format;
  int lineRate;              // bit/s reported in CONNECT and used for pacing
  int advanceMs;             // how early the on-time mark is sent
  const char* standardName;  // local time names, space-padded to four
  const char* summerName;
  const char* message;  // the 14-character message segment (European)
};

constexpr int kServiceCount = 5;
const ServiceRow& ServiceRowOf(int row);

// The text of one time-code line (without CR LF) naming the true second
// `second` (seconds since 1970 UTC), sent advanceMs early, ending in `mark`:
// `*` for the fixed advance, `#` for one measured by the caller's echo.
// DUT1 is sent as 0.
std::string TimeCodeLine(int row, int64_t second, Season season, double advanceMs, char mark);

// Where in its line the on-time mark is: the index of the OTM character
// (NIST) or of the CR that ends the line (European).
int MarkIndex(int row);

// What NIST sends after CONNECT before its first time code.
std::string NistBanner();

// A well-formed line of the row's length that holds no digits at all.
std::string InvalidLine(int row);

// A row number 0..4 from its text; nullopt for anything else.
std::optional<int> ParseRow(std::string_view text);

}  // namespace modemsim
