#pragma once
// What chronyd makes of the dial-up reference clock, for "horalta --status":
// chronyc asked for its sources in CSV ("chronyc -c -n sources", through
// chronyd's own command socket where this user may use it, else its
// localhost command port), the row of Horalta's SOCK refclock found, and
// said in a line. The socket chronyc asks is chronyc's default unless
// HORALTA_CHRONYC_HOST names another (given to chronyc as -h: a socket path
// or an address).
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace horalta {

// What is said of one row of "chronyc -c sources":
// mode,state,name,stratum,poll,reach,last rx,adjusted offset,measured offset,error.
struct ChronySourceRow {
  char mode = '?';                    // '#' a reference clock, '^' a server, '=' a peer
  char state = '?';                   // '*' selected, '+' combined, '-', '?', 'x', '~' not used
  std::string name;                   // the refid of a reference clock, else the address
  unsigned reach = 0;                 // the reach register (printed in octal)
  std::optional<long> lastRxSeconds;  // none when no sample has come
  double measuredOffset = 0;          // seconds, the clock less the source at the last sample
};

// The rows of chronyc's CSV; a line that is not such a row is left out.
std::vector<ChronySourceRow> ParseChronySources(const std::string& csv);

// Horalta's refclock among the rows: the reference clock named DIAL (the
// refid the README's refclock line gives), else one named as chronyd names
// an unnamed SOCK refclock (SOC0, SOC1, ...).
std::optional<ChronySourceRow> DialSource(const std::vector<ChronySourceRow>& rows);

// The status line from chronyc's answer: started and succeeded as the
// runner reports them, output what chronyc wrote.
std::string ChronySourceStatus(const ProcessRunner::Output& chronyc);

// chronyc's argument vector (after the program name): the CSV of the
// sources with addresses unresolved, -h host first when one is given.
std::vector<std::string> ChronycSourcesArgs(const std::string& host);

// Asks chronyc (a name looked up in PATH) through runner, waiting at most
// waitMs, and says what it answered.
std::string QueryChronySources(ProcessRunner& runner, int waitMs = 1500);

}  // namespace horalta
