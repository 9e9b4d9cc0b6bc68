/*
 * Checks calling-card rules and turns them into the text to dial. Walk parses a rule once from
 * left to right and hands its literal characters and named fields to two callbacks; RuleValid,
 * RuleUsesCard and ExpandRule differ just in what their callbacks do. Nothing is kept between
 * calls. Walk finds a fault only after it has passed on what comes before it, so a caller that
 * ignores its result works with the part up to the fault.
 */
#include "card_rules.h"

#include <array>
#include <utility>

#include "dial_characters.h"

namespace horalta::service {

namespace {

enum class Field { Number, Area, Country, Card, Intl, Trunk, None };

constexpr std::array<std::pair<std::string_view, Field>, 6> kFields{{
    {"number", Field::Number},
    {"area", Field::Area},
    {"country", Field::Country},
    {"card", Field::Card},
    {"intl", Field::Intl},
    {"trunk", Field::Trunk},
}};

Field FieldNamed(std::string_view name) {
  for (const auto& [n, f] : kFields)
    if (n == name) return f;
  return Field::None;
}

// Calls onText for each run of literal characters and onField for each
// field; false at the first fault.
template <typename OnText, typename OnField>
bool Walk(std::string_view rule, OnText onText, OnField onField) {
  size_t i = 0;
  while (i < rule.size()) {
    if (rule[i] == '{') {
      // In "{area} 1" close is 5, so the name is the four characters from 1 and the scan goes on
      // at 6. Braces don't nest: the first '}' ends the field.
      const size_t close = rule.find('}', i);
      if (close == std::string_view::npos) return false;
      const Field f = FieldNamed(rule.substr(i + 1, close - i - 1));
      if (f == Field::None) return false;
      onField(f);
      i = close + 1;
    } else {
      const char c = rule[i];
      if (!IsDialCharacter(c) && c != ' ') return false;
      onText(c);
      ++i;
    }
  }
  return true;
}

// Single spaces between parts, none at the ends.
void AppendPart(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == ' ') {
      // Drops a space at the start or after another space, so an empty field leaves no gap: with
      // no area code, "{country} {area} {number}" gives "44 2079460000".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
}

}  // namespace

bool RuleValid(std::string_view rule) {
  bool dialsNumber = false;
  bool blank = true;
  const bool wellFormed = Walk(
      rule, [&](char c) { blank = blank && c == ' '; },
      [&](Field f) {
        blank = false;
        dialsNumber = dialsNumber || f == Field::Number;
      });
  // A rule of spaces alone counts as empty and is valid, while "{card}" alone fails for want of
  // {number}.
  return wellFormed && (blank || dialsNumber);
}

bool RuleUsesCard(std::string_view rule) {
  bool uses = false;
  Walk(
      rule, [](char) {}, [&](Field f) { uses = uses || f == Field::Card; });
  return uses;
}

std::string ExpandRule(std::string_view rule, const RuleFields& fields, bool maskCard) {
  std::string out;
  Walk(
      rule, [&](char c) { AppendPart(out, std::string_view(&c, 1)); },
      [&](Field f) {
        switch (f) {
          case Field::Number:
            return AppendPart(out, fields.number);
          case Field::Area:
            return AppendPart(out, fields.area);
          case Field::Country:
            return AppendPart(out, fields.country);
          case Field::Card:
            return AppendPart(out, maskCard ? "[card number]" : fields.card);
          case Field::Intl:
            return AppendPart(out, fields.intl);
          case Field::Trunk:
            return AppendPart(out, fields.trunk);
          case Field::None:
            return;
        }
      });
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace horalta::service
