#pragma once
// The user's directories of the program and its Telephony service: the
// settings directory (ZEB.INI, the service's lines.ini and dialing.ini) and
// ProgramDir (the logs, the history, the host log). Both come from
// $HORALTA_HOME when it is set, else from the XDG base directories, and are
// created when missing (0700).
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

}  // namespace horalta
