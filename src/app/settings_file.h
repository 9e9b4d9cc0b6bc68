#pragma once
// ZEB.INI: every key of the [ZEB] section, its text form, default and the
// rule that cleans it when read. The file is read while the main window is
// made (the display keys first, then LoadSettings) and written once, whole,
// when the program ends. Plain C++: the main window passes what it knows
// (the port probe, the window placement).
#include <functional>
#include <optional>

#include "platform/settings.h"

namespace horalta {

struct Core;

// Opens COM port n (1 to 4) the way a run opens it and closes it again at
// once; true when it opened. The main window passes one that goes through
// the serial connection; tests pass a fake.
using PortProbe = std::function<bool(int port)>;

// The first reading step: Font, 3D, Color and Style into core.settings.
// A Color or Style that does not parse costs one beep.
void ReadDisplaySettings(Core& core);

// Reads every other key from core.settingsPath in its read order, cleans
// each, and computes the derived values. A missing or empty Com runs the
// probe for ports 1 to 4. A missing or bad file never fails: keys take their defaults.
// False only when there is no settings path (the defaults are then in place).
bool LoadSettings(Core& core, const PortProbe& probe);

// Writes all 38 keys in the table's order (the order of a file made from
// nothing), keeping the file's other content, in
// one save through a temporary file renamed over the old one. fromWindow is
// the window's placement, or nullopt when it could not be read (one beep;
// the placement in memory is written). False when the file could not be
// written; the old file is then untouched (the caller reports nothing).
bool SaveSettings(Core& core, const std::optional<WindowPlacement>& fromWindow);

}  // namespace horalta
