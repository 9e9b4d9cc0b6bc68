#pragma once
// The helper's one way of telling: every line goes to the system log (ident
// horalta-clockd) and to standard error, so an administrator finds each step
// and refusal in the journal or syslog, and a test or a shell sees it at once.
// Under systemd, standard error already is the journal; there the copy is left
// out so that each line appears once.
#include <string>

namespace horalta::clockd {

// Opens the system log; `stderrIsJournal` leaves out the copy on stderr.
void OpenLog(bool stderrIsJournal);
// One line at the given syslog(3) facility and priority (LOG_DAEMON |
// LOG_NOTICE, LOG_AUTHPRIV | LOG_WARNING, ...).
void Log(int facilityAndPriority, const std::string& line);

}  // namespace horalta::clockd
