#pragma once
// Opening a log of ProgramDir in a viewer (commands 268 and 269):
// xdg-open, then the desktop's program for text files, last the built-in
// log viewer. Each program is started with an argument vector, never
// through a shell. OpenLogFile itself is declared with the other command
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

// The desktop's program for text files (the default application for
// text/plain after the XDG rules: mimeapps.list in the config and data
// directories, then mimeinfo.cache), as the argument vector that opens
// path with it; empty when there is none. Terminal programs are passed
// over: started from here they would show nothing.
std::vector<std::string> TextProgramFor(const std::string& path);

// A desktop entry's Exec value made into the argument vector for one file:
// the value's escapes and quoting undone, %f %F %u %U replaced by path (the
// path is appended when none is there), %% by %, other field codes dropped.
// Empty for a value that does not parse.
std::vector<std::string> ExecArguments(const std::string& exec, const std::string& path);

}  // namespace horalta
