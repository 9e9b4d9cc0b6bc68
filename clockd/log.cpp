/*
 * Sends each line to syslog and, unless OpenLog turned the copy off, to standard error.
 */
#include "log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace horalta::clockd {

namespace {
bool copyToStderr = true;
}

void OpenLog(bool stderrIsJournal) {
  copyToStderr = !stderrIsJournal;
  openlog("horalta-clockd", LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void Log(int facilityAndPriority, const std::string& line) {
  // The "%s" keeps percent signs in the line literal.
  syslog(facilityAndPriority, "%s", line.c_str());
  if (copyToStderr) std::fprintf(stderr, "horalta-clockd: %s\n", line.c_str());
}

}  // namespace horalta::clockd
