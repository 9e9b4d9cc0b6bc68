#pragma once
// Where the program keeps its files. The settings directory holds ZEB.INI;
// ProgramDir holds the logs, the history and the host log. Both come from
// $HORALTA_HOME when it is set, else from the XDG base directories, and are
// created when missing (0700). Assets (help pages, sound, icons) are looked
// up in ProgramDir first, then where they are installed, then in the source
// tree; the helper program only beside the running program.
#include <string>

namespace horalta {

// $HORALTA_HOME, else $XDG_CONFIG_HOME/horalta, else ~/.config/horalta;
// created when missing. Empty when it cannot be found or made.
std::string SettingsDirectory();
// SettingsDirectory() + "/ZEB.INI"; empty when there is no settings directory.
std::string SettingsFilePath();
// $HORALTA_HOME, else $XDG_DATA_HOME/horalta, else ~/.local/share/horalta,
// with its trailing '/'; created when missing. Empty when it cannot be made.
std::string ProgramDirectory();
// The path of an asset ("ZEBW.WAV", "help"): ProgramDir, then the installed
// data directory, then the source tree's assets/. Empty when it is nowhere.
std::string FindAsset(const std::string& name);
// The running program's own file (/proc/self/exe); empty when unknown.
std::string ExecutablePath();
// The helper program ("zebdnt"), from the running program's own
// installation only: beside its executable, in the libexec directory that
// goes with it, or (for a program of the build tree) where the tree built
// it. Never from ProgramDir, which anyone running as the user can write.
// Empty when it is nowhere.
std::string FindHelperProgram(const std::string& name);

}  // namespace horalta
