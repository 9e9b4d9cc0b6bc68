/*
 * Asks chronyc for its sources and puts the state of the dial-up reference clock into one line of
 * text. QueryChronySources runs the command and passes the output to ChronySourceStatus, which
 * parses the rows, picks the dial-up one and words the result. Rows that do not parse are dropped
 * silently, and a failed chronyc becomes a sentence instead of an error. Nothing is kept between
 * calls.
 */
#include "sync/chrony_sources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace horalta {
namespace {

// chronyc prints an unknown "last rx" as the largest 32-bit number.
constexpr unsigned long kNoSampleRx = 0xffffffffUL;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string cell;
  std::istringstream cells(line);
  while (std::getline(cells, cell, ',')) fields.push_back(cell);
  // getline yields no empty field after a final comma. Without this, ten good fields and a
  // trailing comma would pass ParseRow's count; with it they make eleven and are refused.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

bool ToLong(const std::string& text, int base, long& value) {
  // strtol would turn empty text into 0 with the end pointer on the terminator, which the last
  // test would accept.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol leaves errno alone on success, so an old value would look like an overflow.
  errno = 0;
  value = std::strtol(text.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

bool ToUnsignedLong(const std::string& text, unsigned long& value) {
  // strtoul accepts a minus sign and wraps the value, so "-1" would come out as the largest
  // number.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool ToDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // strtod takes its decimal point from the C locale in force; under one that uses a comma,
  // "0.001" stops at the point and the row is refused.
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0';
}

std::optional<ChronySourceRow> ParseRow(const std::string& line) {
  const std::vector<std::string> f = Fields(line);
  if (f.size() != 10 || f[0].size() != 1 || f[1].size() != 1 || f[2].empty()) return std::nullopt;
  ChronySourceRow row;
  row.mode = f[0][0];
  row.state = f[1][0];
  row.name = f[2];
  // Every field checked, those not said too: a line of another layout is
  // no row.
  long stratum = 0, poll = 0, reach = 0;
  unsigned long rx = 0;
  double adjusted = 0, error = 0;
  // Reach is read as octal and must fit eight bits: "377" becomes 255, while "8" is refused.
  if (!ToLong(f[3], 10, stratum) || !ToLong(f[4], 10, poll) || !ToLong(f[5], 8, reach) ||
      reach < 0 || reach > 0377 || !ToUnsignedLong(f[6], rx) || !ToDouble(f[7], adjusted) ||
      !ToDouble(f[8], row.measuredOffset) || !ToDouble(f[9], error))
    return std::nullopt;
  row.reach = unsigned(reach);
  // The marker for no sample leaves lastRxSeconds empty, which ChronySourceStatus reports as no
  // sample yet.
  if (rx != kNoSampleRx) row.lastRxSeconds = long(rx);
  return row;
}

// Matches SOC0 to SOC9 only. The cast is needed because isdigit is undefined for negative char
// values.
bool DefaultSockRefid(const std::string& name) {
  return name.size() == 4 && name.compare(0, 3, "SOC") == 0 &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

std::string StateText(char state) {
  switch (state) {
    case '*':
      return "selected";
    case '+':
      return "combined with the selected source";
    case '-':
      return "not used (not combined)";
    case 'x':
      return "not used (a falseticker)";
    case '~':
      return "not used (too variable)";
    // Takes '?' and also any state character not listed above.
    default:
      return "not used (unusable)";
  }
}

// Skips blank lines and trims both ends, so the result is empty only when the text holds nothing
// but white space.
std::string FirstLine(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!line.empty() && blank(line.back())) line.pop_back();
    const auto start = std::find_if_not(line.begin(), line.end(), blank);
    if (start != line.end()) return std::string(start, line.end());
  }
  return {};
}

}  // namespace

std::vector<ChronySourceRow> ParseChronySources(const std::string& csv) {
  std::vector<ChronySourceRow> rows;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::optional<ChronySourceRow> row = ParseRow(line)) rows.push_back(*row);
  }
  return rows;
}

std::optional<ChronySourceRow> DialSource(const std::vector<ChronySourceRow>& rows) {
  std::optional<ChronySourceRow> unnamed;
  for (const ChronySourceRow& row : rows) {
    if (row.mode != '#') continue;
    if (row.name == "DIAL") return row;
    // Only remembered, not returned, because a DIAL row may still follow: SOC0 then DIAL gives
    // DIAL, SOC0 then SOC1 gives SOC0.
    if (!unnamed && DefaultSockRefid(row.name)) unnamed = row;
  }
  return unnamed;
}

std::string ChronySourceStatus(const ProcessRunner::Output& chronyc) {
  if (!chronyc.started) return "chronyd: its sources cannot be read (chronyc is not installed)";
  if (!chronyc.succeeded) {
    const std::string why = FirstLine(chronyc.text);
    return "chronyd: its sources cannot be read by this user (" +
           (why.empty() ? std::string("chronyc did not answer") : "chronyc: " + why) + ")";
  }
  const std::vector<ChronySourceRow> rows = ParseChronySources(chronyc.text);
  const std::optional<ChronySourceRow> dial = DialSource(rows);
  if (!dial) return "chronyd: no dial-up source among its sources (no refclock with refid DIAL)";
  std::string text = "chronyd: the dial-up source " + dial->name + " is " + StateText(dial->state);
  // When another source is selected, it is named, so the reader sees what steers the clock
  // instead.
  if (dial->state != '*') {
    for (const ChronySourceRow& row : rows)
      if (row.state == '*') text += "; chronyd uses " + row.name;
  }
  char reach[48];
  // Printed in octal as chronyc does, padded to three digits: 255 shows as 377 and 1 as 001. A
  // single set bit is enough for "reachable".
  std::snprintf(reach, sizeof reach, " (reach %03o)", dial->reach);
  text += std::string(dial->reach != 0 ? ", reachable" : ", not reachable") + reach;
  // Without a sample the measured offset means nothing, so the line ends before it.
  if (!dial->lastRxSeconds) return text + ", no sample yet";
  char sample[96];
  std::snprintf(sample, sizeof sample, ", last offset %+.6f s, %ld s ago", dial->measuredOffset,
                *dial->lastRxSeconds);
  return text + sample;
}

std::vector<std::string> ChronycSourcesArgs(const std::string& host) {
  std::vector<std::string> args;
  if (!host.empty()) args = {"-h", host};
  args.insert(args.end(), {"-c", "-n", "sources"});
  return args;
}

std::string QueryChronySources(ProcessRunner& runner, int waitMs) {
  // An unset variable becomes an empty host, for which ChronycSourcesArgs leaves out -h.
  const char* host = std::getenv("HORALTA_CHRONYC_HOST");
  return ChronySourceStatus(
      runner.Capture("chronyc", ChronycSourcesArgs(host ? host : ""), waitMs));
}

}  // namespace horalta
