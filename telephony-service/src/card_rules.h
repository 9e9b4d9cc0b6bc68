#pragma once
// A calling card's dialing rules: for each kind of call (local, long
// distance, international), the text dialed in place of the number. A rule
// is dial digits and modifiers (see dial_characters.h), spaces for
// readability, and these fields in braces:
//
//   {number}   the subscriber number        {area}    its area code
//   {country}  its country calling code     {card}    the card's number
//   {intl}     the location's international prefix
//   {trunk}    the location's prefix for another area of its country
//
// e.g. "{intl} {country} {area} {number} $ {card}": the number, then the
// card's number after the card company's tone. An empty rule dials that kind
// of call without the card.
#include <string>
#include <string_view>

namespace horalta::service {

struct RuleFields {
  std::string_view number, area, country, card, intl, trunk;
};

// false for an unknown field, an unclosed brace, a character that is not a
// dial character or space, or a non-empty rule that never dials {number}.
bool RuleValid(std::string_view rule);
bool RuleUsesCard(std::string_view rule);
// The rule with its fields filled in, its parts separated by single spaces.
// With maskCard the card's number is shown as "[card number]". The rule
// must be valid.
std::string ExpandRule(std::string_view rule, const RuleFields& fields, bool maskCard);

}  // namespace horalta::service
