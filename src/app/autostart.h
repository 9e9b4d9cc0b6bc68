#pragma once
// "Start with the desktop": the XDG autostart entry that starts Horalta
// when the user's desktop session starts ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart, a file named for the program's desktop id).
#include <string>

namespace horalta {

// The reverse-DNS id of the desktop entry, the metainfo and the icons.
inline constexpr char kDesktopId[] = "org.horalta.Horalta";

// Where the entry lives; empty when there is no home directory.
std::string AutostartPath();
// The entry exists and starts something (not Hidden, not disabled).
bool AutostartEnabled();
// The entry starts this program file (not another installation's).
bool AutostartStarts(const std::string& exe);
// Writes the entry for the program file exe, with --minimized when asked
// (a program that lives in the tray starts there without a window
// flashing). Written whole: a new file renamed over the old one.
bool WriteAutostart(const std::string& exe, bool minimized);
bool RemoveAutostart();

// A desktop entry's Exec argument: quoted, with the quoting's escapes and
// the entry's own, when it holds anything but plain characters.
std::string ExecArgument(const std::string& arg);

}  // namespace horalta
