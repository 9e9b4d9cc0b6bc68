#pragma once
// Where the service finds its files and the program's serial ports, by the
// program's own rules: the settings directory is $HORALTA_HOME, else
// $XDG_CONFIG_HOME/horalta, else ~/.config/horalta; COMn is HORALTA_COMn,
// else COMn of ZEB.INI's [Ports], else /dev/ttyS(n-1).
#include <string>

namespace horalta::service {

// The settings directory, created (0700) when missing; empty when there is
// none.
std::string SettingsDirectory();
// A file in the settings directory; empty when there is none.
std::string SettingsFile(const std::string& name);
// The device path of COM port n (1 to 4); empty for another n.
std::string ComPortDevice(int n);
// true when HORALTA_NONINTERACTIVE is set: the service's dialogs write one
// line to standard error and take their default at once, as the program's do.
bool NonInteractive();

}  // namespace horalta::service
