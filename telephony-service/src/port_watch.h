#pragma once
// Follows the machine's modems while a program uses the service. A modem
// plugged in that no line leads to gets a line of its own, saved in the line
// file at the modem's stable path, and every program hears of the new line
// device (LINE_CREATE); one that a line leads to tells that line's open
// lines it is connected again; one unplugged tells them it is disconnected.
// The watch runs on a thread of its own, from the first lineInitialize to
// the last lineShutdown.
#include <vector>

#include "horalta/common/serial_ports.h"
#include "line_registry.h"

namespace horalta::service {

// Starts the watch unless it runs.
void StartPortWatch();
// Stops it; called without ServiceMutex held.
void StopPortWatch();

// Brings the registry's modems up to now, with ServiceMutex held, and
// collects the messages that tell the programs.
void ApplyPorts(Registry& r, std::vector<SerialPort> now, Messages& out);

}  // namespace horalta::service
