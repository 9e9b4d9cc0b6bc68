#pragma once
// Message boxes: QMessageBox::exec on the main thread (its nested loop keeps
// the timer ticks coming), or, in an unattended run, one line
// "box: CAPTION: TEXT" on standard error and the default button at once.
#include <string>

#include "platform/desktop.h"

class QWidget;

namespace horalta {

// The button a box answers with when nobody presses one: its first button.
int DefaultAnswer(BoxButtons buttons);

int ShowMessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                   BoxIcon icon, BoxButtons buttons = BoxButtons::Ok, bool systemModal = false);

}  // namespace horalta
