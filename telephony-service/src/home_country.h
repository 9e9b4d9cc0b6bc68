#pragma once
// The country the user is in, for the first dialing location: the
// territory of the locale (LC_ALL, LC_TELEPHONE, LANG), else the country of
// the time zone (TZ, /etc/timezone or /etc/localtime, looked up in the
// time-zone database's zone.tab or zone1970.tab), else the United States.
#include <string>

namespace horalta::service {

// A region code that Countries() knows.
std::string HomeRegion();

}  // namespace horalta::service
