#pragma once
// The characters that may reach a modem's dial command from the service's
// numbers, codes and rules. Anything else (a ';', a letter that is not a
// modifier, an AT command) is refused where the text enters, so no number
// or setting can change what the modem is told beyond the digits it dials.
#include <string_view>

namespace horalta::service {

// Digits and the two tone keys.
constexpr bool IsDialDigit(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Wait for a dial tone (W, w), for quiet (@), for the calling-card tone ($),
// for the user (?), a pause (,) and a hook flash (!).
constexpr bool IsDialModifier(char c) {
  return c == 'W' || c == 'w' || c == '@' || c == '$' || c == '?' || c == ',' || c == '!';
}

constexpr bool IsDialCharacter(char c) { return IsDialDigit(c) || IsDialModifier(c); }

// Every character a dial digit or modifier (empty text included).
constexpr bool IsDialCode(std::string_view text) {
  for (char c : text)
    if (!IsDialCharacter(c)) return false;
  return true;
}

constexpr bool IsDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace horalta::service
