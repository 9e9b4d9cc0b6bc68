/*
 * Translates an address string into a dial string and a displayable twin. TranslateAddress looks
 * up the location and its country, has ParseAddress split the text, then classes the call as
 * local, long distance or international by comparing calling codes and areas. That class selects
 * either a calling card's rule or the plain prefixes, and also the outside-line code. Both strings
 * are built from the same parts in step, and the result bits are read from the finished dial
 * string.
 */
#include "address_translation.h"

#include <optional>
#include <vector>

#include "card_rules.h"
#include "countries.h"
#include "dial_characters.h"
#include "horalta/telephony_abi.h"

namespace horalta::service {

namespace {

struct Address {
  bool canonical = false;
  uint32_t countryCode = 0;
  std::string area;
  std::string number;       // dial characters only
  std::string numberShown;  // as written
};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A number: dial characters with spaces and dashes between them, at least
// one digit. allowBrackets admits the parentheses of a number written in a
// local style; a canonical number has its area in them instead.
bool ParseNumber(std::string_view text, bool allowBrackets, Address& out) {
  // Separators alone, such as "- -", pass the character test but leave this false, so they are
  // refused. On failure out may already hold part of the number; ParseAddress then discards it.
  bool anyDigit = false;
  for (char c : text) {
    if (IsDialCharacter(c)) {
      out.number += c;
      anyDigit = anyDigit || IsDialDigit(c);
    } else if (!IsSpace(c) && c != '-' && !(allowBrackets && (c == '(' || c == ')'))) {
      return false;
    }
  }
  while (!text.empty() && (IsSpace(text.front()) || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '-')) text.remove_suffix(1);
  // Only the ends are trimmed here, so "555-0100" is shown as written while number holds 5550100.
  out.numberShown = std::string(text);
  return anyDigit;
}

std::optional<Address> ParseAddress(std::string_view text) {
  text = Trim(text);
  Address a;
  if (text.empty()) return std::nullopt;
  // Without '+' there is no country or area to split off: countryCode stays 0, canonical stays
  // false, and parentheses are just punctuation.
  if (text.front() != '+') {
    if (!ParseNumber(text, true, a)) return std::nullopt;
    return a;
  }
  a.canonical = true;
  text = Trim(text.substr(1));
  size_t digits = 0;
  while (digits < text.size() && IsDigits(text.substr(digits, 1))) ++digits;
  if (digits == 0) return std::nullopt;
  // Calling codes are at most three digits and none is the start of
  // another, so a code run together with the number splits one way only.
  size_t codeLength = 0;
  // For "+18005550100" the run is 11 digits, but n = 1 already matches calling code 1, leaving
  // 8005550100 as the number.
  for (size_t n = 1; n <= 3 && n <= digits; ++n) {
    if (KnownCallingCode(static_cast<uint32_t>(std::stoul(std::string(text.substr(0, n)))))) {
      codeLength = n;
      break;
    }
  }
  if (codeLength == 0) return std::nullopt;
  a.countryCode = static_cast<uint32_t>(std::stoul(std::string(text.substr(0, codeLength))));
  std::string_view rest = text.substr(codeLength);
  // An area in parentheses is looked for only when the code ended the digit run. If digits follow
  // the code directly, the rest is all number, and a parenthesis in it makes the address invalid.
  if (codeLength == digits) {
    rest = Trim(rest);
    if (!rest.empty() && rest.front() == '-') rest = Trim(rest.substr(1));
    if (!rest.empty() && rest.front() == '(') {
      const size_t close = rest.find(')');
      if (close == std::string_view::npos) return std::nullopt;
      // For "(425) 555-0100" close is 4, so the area is "425" and the rest starts just after the
      // parenthesis.
      const std::string_view area = Trim(rest.substr(1, close - 1));
      if (!IsDigits(area)) return std::nullopt;
      a.area = std::string(area);
      rest = rest.substr(close + 1);
    }
  }
  if (!ParseNumber(rest, false, a)) return std::nullopt;
  return a;
}

// Skipping empty parts means a missing area or prefix leaves no doubled space.
void Join(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += ' ';
  out += part;
}

uint32_t ModifierResults(std::string_view dialable) {
  uint32_t results = 0;
  for (char c : dialable) {
    if (c == '$') results |= LINETRANSLATERESULT_DIALBILLING;
    if (c == '@') results |= LINETRANSLATERESULT_DIALQUIET;
    if (c == 'W' || c == 'w') results |= LINETRANSLATERESULT_DIALDIALTONE;
    if (c == '?') results |= LINETRANSLATERESULT_DIALPROMPT;
  }
  return results;
}

}  // namespace

int32_t TranslateAddress(const DialingData& data, uint32_t locationId, std::string_view address,
                         uint32_t cardOverride, uint32_t options, Translation& out) {
  const Location* location = data.FindLocation(locationId);
  if (!location) return LINEERR_INVALLOCATION;
  const Country* home = CountryByRegion(location->region);
  if (!home) return LINEERR_INIFILECORRUPT;
  const std::optional<Address> a = ParseAddress(address);
  if (!a) return LINEERR_INVALADDRESS;

  Translation t;
  t.currentCountry = home->callingCode;
  t.destCountry = a->countryCode;
  uint32_t kind = LINETRANSLATERESULT_LOCAL;
  if (a->canonical) {
    t.results |= LINETRANSLATERESULT_CANONICAL;
    if (a->countryCode != home->callingCode) {
      kind = LINETRANSLATERESULT_INTERNATIONAL;
    } else if (!a->area.empty() && a->area != location->areaCode) {
      kind = LINETRANSLATERESULT_LONGDISTANCE;
    }
  }
  t.results |= kind;

  // The number itself, or the card's rule for this kind of call.
  const std::string country = std::to_string(a->countryCode);
  std::string number, numberShown;
  const CallingCard* card = nullptr;
  // An override of 0 with the option set means no card, even if the location has one.
  const uint32_t cardId =
      (options & LINETRANSLATEOPTION_CARDOVERRIDE) ? cardOverride : location->cardId;
  // An address that is not canonical never uses a card, so a bad card id does not make it fail.
  if (cardId != 0 && a->canonical) {
    card = data.FindCard(cardId);
    if (!card) return LINEERR_INVALCARD;
  }
  const std::string* rule = nullptr;
  if (card) {
    rule = kind == LINETRANSLATERESULT_LOCAL          ? &card->localRule
           : kind == LINETRANSLATERESULT_LONGDISTANCE ? &card->longDistanceRule
                                                      : &card->internationalRule;
    // A blank rule falls back to the plain prefixes, and the card's missing number is then no
    // error.
    if (Trim(*rule).empty()) rule = nullptr;
  }
  if (rule) {
    if (!RuleValid(*rule) || (RuleUsesCard(*rule) && card->number.empty())) {
      return LINEERR_INVALCARD;
    }
    RuleFields fields{a->number,        a->area, country, card->number, home->internationalPrefix,
                      home->trunkPrefix};
    number = ExpandRule(*rule, fields, false);
    // Only the number changes between the two expansions: bare dial characters for the modem, the
    // written form for display.
    fields.number = a->numberShown;
    numberShown = ExpandRule(*rule, fields, true);
  } else {
    // One routine builds both strings, so they differ only in the subscriber part. With trunk
    // prefix 1, area 425 and number 5550100, a long-distance call gives "1 425 5550100".
    auto route = [&](std::string& s, const std::string& subscriber) {
      if (kind == LINETRANSLATERESULT_LONGDISTANCE) {
        Join(s, home->trunkPrefix);
        Join(s, a->area);
      } else if (kind == LINETRANSLATERESULT_INTERNATIONAL) {
        Join(s, home->internationalPrefix);
        Join(s, country);
        Join(s, a->area);
      }
      Join(s, subscriber);
    };
    route(number, a->number);
    route(numberShown, a->numberShown);
  }

  std::string lead;
  if ((options & LINETRANSLATEOPTION_CANCELCALLWAITING) && location->callWaiting) {
    Join(lead, location->cancelCallWaiting);
  }
  // International calls share the long-distance access code.
  Join(lead,
       kind == LINETRANSLATERESULT_LOCAL ? location->localAccess : location->longDistanceAccess);
  // The mode letter goes into dialable alone, and being there first it makes Join put a space
  // before what follows.
  t.dialable.assign(1, location->pulse ? 'P' : 'T');
  Join(t.dialable, lead);
  Join(t.dialable, number);
  Join(t.displayable, lead);
  Join(t.displayable, numberShown);
  // Scanning the whole string also catches modifiers that came from access codes, the call-waiting
  // code or a card rule.
  t.results |= ModifierResults(t.dialable);
  // Written only on success; every error return leaves the caller's out untouched.
  out = std::move(t);
  return 0;
}

}  // namespace horalta::service
