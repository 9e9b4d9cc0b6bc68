#pragma once
// Where the program keeps its files. The settings directory holds ZEB.INI;
// ProgramDir holds the logs, the history and the host log. Both come from
// $HORALTA_HOME when it is set, else from the XDG base directories, and are
// created when missing (0700). Assets (help pages, sound, icons) are looked
// up in ProgramDir first, then in the running program's own installation;
// the helper program only in that installation.
//
// The installation is found from the executable (/proc/self/exe): a program
// of the build tree (the horalta-build-tree file beside it says so) takes
// the source tree's assets and the programs the tree built; an installed
// program takes the data directory that lies
// where it was installed relative to its bin directory (so an installation
// moved to another prefix still finds it), then $XDG_DATA_DIRS, and never
// the source or build tree.
#include <string>
#include <vector>

namespace horalta {

// $HORALTA_HOME, else $XDG_CONFIG_HOME/horalta, else ~/.config/horalta;
// created when missing. Empty when it cannot be found or made.
std::string SettingsDirectory();
// SettingsDirectory() + "/ZEB.INI"; empty when there is no settings directory.
std::string SettingsFilePath();
// $HORALTA_HOME, else $XDG_DATA_HOME/horalta, else ~/.local/share/horalta,
// with its trailing '/'; created when missing. Empty when it cannot be made.
std::string ProgramDirectory();
// The path of an asset ("ZEBW.WAV", "help"): ProgramDir, then
// AssetDirectories() in order. Empty when it is nowhere.
std::string FindAsset(const std::string& name);
// Where the installation's assets may be, in the order they are tried.
std::vector<std::string> AssetDirectories();
// The running program's own file (/proc/self/exe); empty when unknown.
std::string ExecutablePath();
// Whether the running program is one the build tree made.
bool RunsFromBuildTree();
// The helper program ("zebdnt"), from the running program's own
// installation only: beside its executable, in the libexec directory that
// goes with it, or (for a program of the build tree) where the tree built
// it. Never from ProgramDir, which anyone running as the user can write.
// Empty when it is nowhere.
std::string FindHelperProgram(const std::string& name);

}  // namespace horalta
