#pragma once
// Turning an address into what the modem dials from a location. A canonical
// address is "+CC (AREA) NUMBER" (the area optional, spaces and dashes
// between digits allowed, the dial modifiers W w @ $ ? , ! allowed in the
// number). From the location it becomes
//
//   same country, same area (or none given):  NUMBER
//   same country, another area:               TRUNK AREA NUMBER
//   another country:                          INTL CC AREA NUMBER
//
// with the location's outside-line code (for local, or for long-distance
// calls) in front, the call-waiting code before that when asked for, and
// the dial mode (T or P) first; a calling card dials its rule for the
// kind of call instead of the number. Countries are the same when their
// calling codes are (the USA and Canada, say). An address without the '+'
// is dialed as given, after the local outside-line code.
#include <cstdint>
#include <string>
#include <string_view>

#include "dialing_store.h"

namespace horalta::service {

struct Translation {
  std::string dialable;     // parts separated by spaces; holds the card's number
  std::string displayable;  // the same without the dial mode, the card's number masked
  uint32_t currentCountry = 0;
  uint32_t destCountry = 0;  // 0 when not canonical
  uint32_t results = 0;      // LINETRANSLATERESULT_ bits
};

// 0, LINEERR_INVALADDRESS (a malformed address or an unknown country code),
// LINEERR_INVALCARD (a card that is missing, or whose rule needs a number it
// lacks), LINEERR_INVALLOCATION. options: LINETRANSLATEOPTION_ bits;
// cardOverride (0 for none) replaces the location's card with CARDOVERRIDE.
int32_t TranslateAddress(const DialingData& data, uint32_t locationId, std::string_view address,
                         uint32_t cardOverride, uint32_t options, Translation& out);

}  // namespace horalta::service
