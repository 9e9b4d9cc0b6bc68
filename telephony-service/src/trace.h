#pragma once
// The service's debug trace: one line on standard error per event, only
// when HORALTA_DEBUG is set, as the program writes its own. It says what
// the program's result codes cannot, such as why a modem's device would
// not open.
#include <string>

namespace horalta::service {

void Trace(const std::string& text);

}  // namespace horalta::service
