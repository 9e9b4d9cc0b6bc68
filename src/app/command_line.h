#pragma once
// The command line: a plain start (optionally minimized), a command handed
// to the running copy, or the help and version texts.
#include <string>
#include <vector>

namespace horalta {

struct CommandLine {
  enum class Action { Run, HandOff, Help, Version, Error };
  Action action = Action::Run;
  bool minimized = false;  // --minimized: the show command "minimized"
  int command = 0;         // with HandOff: 256, 257 or 258
  std::string error;       // with Error: what was wrong
};

// args without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace horalta
