#pragma once
// The command line: a plain start (optionally minimized), a command handed
// to the running copy, or the help and version texts. Qt's own options
// (-platform, -display, -style, ...) are recognised and left to Qt, so that
// anything else is refused before Qt needs a display.
#include <string>
#include <vector>

namespace horalta {

struct CommandLine {
  // Status: ask the running copy how good the clock is, and print it.
  enum class Action { Run, HandOff, Status, Help, Version, DriftCsv, Error };
  Action action = Action::Run;
  bool minimized = false;  // --minimized: the show command "minimized"
  int command = 0;         // with HandOff: 256, 257 or 258
  // --start with --sync or --correct: when no copy runs, this one starts
  // and takes the command itself.
  bool startWhenNoneRuns = false;
  std::string error;  // with Error: what was wrong
};

// args without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();
std::string VersionText();
// What a refused command line prints: the fault and where to read more.
std::string UsageErrorText(const std::string& error);

}  // namespace horalta
