#pragma once
// The line's settings dialog (lineConfigDialogEdit): name, device, speed,
// init string and the dial characters the modem handles by itself.
#include "line_file.h"

namespace horalta::service {

// Shows the dialog modally over parent (a QWidget*, or null); true when the
// user confirmed it, with the edits in line. Needs a QApplication.
bool EditLineSettings(void* parent, LineSettings& line);

}  // namespace horalta::service
