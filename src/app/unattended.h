#pragma once
// The switches for runs without a person at the screen, read from the
// environment: HORALTA_NONINTERACTIVE=1 answers every box with its default
// button, HORALTA_TRACE=1 follows a run on standard error, HORALTA_DEBUG
// (any value) adds the debug traces.
#include <string>

namespace horalta {

bool NonInteractive();
bool TraceOn();
bool DebugOn();
// One line on standard error, written whole so that lines from different
// threads do not interleave.
void WriteErrorLine(const std::string& line);

}  // namespace horalta
