#pragma once
// Where the program keeps its files: the settings directory and ProgramDir
// (user_directories.h), and the installation's own files. Assets (help
// pages, sound, icons) are looked up in ProgramDir first, then in the
// running program's own installation; the helper program only in that
// installation.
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

#include "horalta/common/user_directories.h"

namespace horalta {

// The path of an asset ("ZEBW.WAV", "help"): ProgramDir, then
// AssetDirectories() in order. Empty when it is nowhere.
std::string FindAsset(const std::string& name);
// Where the installation's assets may be, in the order they are tried.
std::vector<std::string> AssetDirectories();
// The running program's own file (/proc/self/exe); empty when unknown.
std::string ExecutablePath();
// The helper program ("zebdnt"), from the running program's own
// installation only: beside its executable, in the libexec directory that
// goes with it, or (for a program of the build tree) where the tree built
// it. Never from ProgramDir, which anyone running as the user can write.
// Empty when it is nowhere.
std::string FindHelperProgram(const std::string& name);

}  // namespace horalta
