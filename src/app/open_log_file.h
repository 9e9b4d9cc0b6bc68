#pragma once
// Opening a log of ProgramDir in a viewer (commands 268 and 269):
// xdg-open, then the desktop's program for text files (GIO's choice for
// text/plain), last the built-in log viewer. No program is started through
// a shell. OpenLogFile itself is declared with the other command
// hooks (app/command_hooks.h).
#include <string>
#include <vector>

namespace horalta {

constexpr char kSyncLogName[] = "ZEBW.LOG";
constexpr char kHostLogName[] = "ZEBWHOST.LOG";

// How a viewer program fared.
enum class ViewerLaunch {
  NotStarted,  // no such program, or it could not be run
  Failed,      // it ended with a failure (no handler for the file, say)
  Started,     // it ended with success, or is still showing the file
};
// Starts argv[0] (looked up in PATH) in directory dir and waits up to
// waitMs for it, keeping the timers running meanwhile. A program still
// running then counts as started and is reaped when it ends.
ViewerLaunch LaunchViewer(const std::vector<std::string>& argv, const std::string& dir, int waitMs);

}  // namespace horalta
