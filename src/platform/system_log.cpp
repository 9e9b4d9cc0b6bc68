#include "platform/system_log.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace horalta {
namespace {

void OpenOnce() {
  static std::once_flag opened;
  std::call_once(opened, [] {
    const char* trace = std::getenv("HORALTA_TRACE");
    const bool toStderr = trace && std::strcmp(trace, "1") == 0;
    openlog("horalta", LOG_PID | (toStderr ? LOG_PERROR : 0), LOG_USER);
  });
}

}  // namespace

void LogClockStep(const std::string& kind, int32_t centiseconds) {
  OpenOnce();
  const char* which = VirtualClockSelected() ? " (the virtual clock, not the system's)" : "";
  const double seconds = centiseconds / 100.0;
  if (kind == "correction") {
    syslog(LOG_NOTICE, "Correction stepped the clock by %+.2f s%s", seconds, which);
  } else {
    syslog(LOG_NOTICE, "Synchronization set the clock; it was off by %+.2f s%s", seconds, which);
  }
}

void LogClockNotSet(const std::string& reason) {
  OpenOnce();
  const char* which = VirtualClockSelected() ? " (the virtual clock)" : "";
  syslog(LOG_WARNING, "The clock could not be set%s: %s", which,
         reason.empty() ? "no reason given" : reason.c_str());
}

}  // namespace horalta
