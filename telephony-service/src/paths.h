#pragma once
// Where the service finds its files and the program's serial ports, by the
// program's own rules (user_directories.h, profile.h): its files lie in the
// settings directory; COMn is HORALTA_COMn, else COMn of ZEB.INI's [Ports],
// else /dev/ttyS(n-1).
#include <string>

#include "horalta/common/user_directories.h"

namespace horalta::service {

// A file in the settings directory; empty when there is none.
std::string SettingsFile(const std::string& name);
// The device path of COM port n (1 to 4); empty for another n.
std::string ComPortDevice(int n);
// true when HORALTA_NONINTERACTIVE is set: the service's dialogs write one
// line to standard error and take their default at once, as the program's do.
bool NonInteractive();

}  // namespace horalta::service
