#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services.h"

namespace modemsim {

enum class FaultKind {
  None,
  Busy,
  NoAnswer,
  NoDialTone,
  NoCarrier,
  Drop,
  Garbage,
  Invalid,
  Midline
};
enum class ModemKind { Normal, Silent, Error };

// A number and what dialing it reaches: a service row, or a fault.
struct NumberRule {
  std::string digits;  // the number's digits; a dialed string ending in them matches
  int row = -1;
  FaultKind fault = FaultKind::None;
  int dropSeconds = 0;
};

struct Options {
  std::string linkPath;
  std::string logPath;
  double forSeconds = 0;  // 0: until killed
  std::optional<int> advanceMs;
  std::optional<int> delayMs;    // down, to the caller
  std::optional<int> upDelayMs;  // up, from the caller
  Season season = Season::Auto;
  int speed = 0;  // 0: each row's own line rate
  int64_t shiftSeconds = 0;
  ModemKind modem = ModemKind::Normal;
  std::vector<NumberRule> services;  // the default rows first, then --service
  std::vector<NumberRule> faults;
  // --print-line ROW TIME: print one line and exit.
  std::optional<int> printRow;
  int64_t printSecond = 0;
  bool help = false;
};

// Parses argv; on a bad argument returns nullopt and sets error.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
std::string HelpText();

// The digits of a dialed or configured number.
std::string DigitsOf(const std::string& text);

}  // namespace modemsim
