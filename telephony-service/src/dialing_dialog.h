#pragma once
// The "Dialing Properties" dialog: the user's locations (country, area
// code, outside-line codes, tone or pulse, call waiting), the calling cards
// (number, rules) and a preview of an address dialed from the chosen
// location. OK saves and makes that location current; Cancel changes
// nothing. A damaged store opens as a fresh one.
#include <cstdint>
#include <string>

namespace horalta::service {

// Modal over owner (a QWidget*, or null); 0 once closed. With
// HORALTA_NONINTERACTIVE it writes "box: Dialing Properties: <the current
// location>" to standard error and returns at once: 0, or
// LINEERR_INIFILECORRUPT when the store is damaged (nobody is there to set
// it up, so a caller that retries after the dialog would retry for ever).
// Without a QApplication, or away from its thread, LINEERR_OPERATIONFAILED.
int32_t RunDialingDialog(void* owner, const std::string& address);

}  // namespace horalta::service
