#pragma once
// The drift view's data: what the synchronization log (ZEBW.LOG) and the
// drift history (ZEBW.HIS) tell of the clock over time. The log's lines are
// replayed through the estimate's own arithmetic, so each synchronization
// gets back the error the call found (the log holds it net of the
// correction the estimate was owed), the error the estimate predicted, the
// residual between the two, and the drift rate it left in force; each
// correction gets the error predicted when it was made.
//
// The replay starts from no estimate, as the program did with its first
// synchronization. When that cannot be (the log holds a correction made
// before the replay has a rate, or the history's last synchronization is
// the log's last one with another rate), the log does not reach back to the
// history's beginning (it was cut, or started later): the rate its first
// synchronization left is then fitted to the log's corrections and the
// history's rate, and what came before that synchronization stays unknown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systemtime.h"

namespace horalta {

enum class DriftEvent { Synchronization, Correction };

// One synchronization or correction. Amounts in seconds; what cannot be
// known from the files is left empty.
struct DriftPoint {
  int64_t utcNs = 0;  // the instant the clock was set or stepped to
  DriftEvent event = DriftEvent::Synchronization;
  double loggedS = 0;                 // the amount the log line gives
  std::optional<double> measuredS;    // synchronization: the error the call found
  std::optional<double> predictedS;   // the error the estimate expected just before
  std::optional<double> residualS;    // synchronization: measured less predicted
  std::optional<double> correctionS;  // correction: the step applied
  std::optional<double> driftPpm;     // the rate in force from here on; + the clock loses
};

// A corner of the predicted-error line: it runs straight between corners.
struct DriftLinePoint {
  int64_t utcNs = 0;
  double errorS = 0;
};

struct DriftData {
  std::vector<DriftPoint> points;  // in the log's order, within the span
  // The predicted error between calls, in runs without a gap: it falls to
  // zero at each synchronization and by the step at each correction, and
  // reaches to the span's end.
  std::vector<std::vector<DriftLinePoint>> predicted;
  int failedRuns = 0;        // runs that ended without a change to the clock
  int chronyFeeds = 0;       // calls fed to chronyd, which kept the clock meanwhile
  int damagedLines = 0;      // lines of none of the log's forms, a last line still being written
  bool fittedStart = false;  // the log does not start with the history: its first rate was fitted
  std::optional<double> driftPpmNow;  // the history's rate, when it has one
};

// What the data is made from.
struct DriftSources {
  std::string log;         // the log's text
  std::string history;     // the history file's bytes, empty when missing
  bool dayFirst = false;   // the date order of the log's lines: day/month/year
  int goodAberration = 0;  // GoodAberration: errors beyond it left the rate as it was
};

// FedToChrony: a call whose marks went to chronyd instead of setting the
// clock, booked nowhere.
enum class LogLineKind { Synchronization, Correction, FedToChrony, FailedRun, Damaged };

// One line of the log, without its line end. A synchronization or
// correction gives the local time it names and its amount in centiseconds;
// a run that ended with a notice is a failed run. The date is read day
// first with dayFirst, else month first. The two-digit year is
// taken in the century that puts it nearest before referenceYear + 1.
LogLineKind ParseLogLine(std::string_view line, bool dayFirst, int referenceYear, SYSTEMTIME& local,
                         int64_t& cs);

// The points from fromNs to toNs (toNs is "now": the predicted line ends there).
DriftData BuildDriftData(const DriftSources& sources, int64_t fromNs, int64_t toNs);

// Reads ZEBW.LOG and ZEBW.HIS from the program's directory (with its
// trailing '/'), each opened, read whole and closed: a synchronization that
// appends meanwhile is not held up, and a line it has not finished is left
// out. A missing file reads as empty.
DriftSources ReadDriftSources(const std::string& programDir, bool dayFirst, int goodAberration);

// The drift rate of the history (hour stamps per centisecond) in parts per
// million, positive when the clock loses time; empty for no estimate.
std::optional<double> DriftPpmOfRate(int32_t rate);

// The points as CSV: a header line naming each column with its unit, then
// one line per point, times in ISO 8601 UTC.
std::string DriftCsv(const DriftData& data);

}  // namespace horalta
