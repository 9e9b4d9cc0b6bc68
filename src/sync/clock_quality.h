#pragma once
// How good the clock is, in four items: when the last synchronization set
// it and the error it found, the error the drift estimate predicts now, and
// when the scheduler will next call and next correct. The tray tip, the
// line under the face and `horalta --status` show them. The forecast walks
// the check times to come with the scheduler's and the correction's own
// rules, so it says what they will do, not what a copy of them thinks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

// A run to come: going on now, at a check time, or none (and why).
struct DueRun {
  enum class Kind { Now, At, None };
  Kind kind = Kind::None;
  SYSTEMTIME at;         // with At: the check time (seconds 0)
  std::string why;       // with None
  int32_t amountCs = 0;  // a correction's predicted step, with At
  friend bool operator==(const DueRun&, const DueRun&) = default;
};

struct ClockQuality {
  SYSTEMTIME now;
  int country = 0;                     // the service, whose date order the texts use
  std::optional<SYSTEMTIME> lastSync;  // as logged, else from the history (to 0.36 s)
  std::optional<int64_t> lastErrorCs;  // as logged
  // Predicted error now in ms, positive when the clock is behind, as the
  // log's errors are; none without a synchronization or a drift rate.
  std::optional<int64_t> predictedMs;
  int32_t driftRate = 0;  // the history's, 0 none
  DueRun call, correction;
  friend bool operator==(const ClockQuality&, const ClockQuality&) = default;
};

// The quality at the core's clock reading now. The log's end is read for
// the last synchronization's error.
ClockQuality ComputeClockQuality(Core& core);
// The forecast of the next call and correction after `now`.
void ForecastRuns(Core& core, const SYSTEMTIME& now, DueRun& call, DueRun& correction);

// ComputeClockQuality asked once a second: the forecast is made again only
// when the minute, the schedule, the history, the run's phase or a setting
// it depends on changed, and the log read again only when the last
// synchronization or the log changed.
class ClockQualityModel {
 public:
  // At the clock's reading now, or at `now` (the tick's own reading, to
  // spare a reading of the clock).
  const ClockQuality& Update(Core& core);
  const ClockQuality& Update(Core& core, const SYSTEMTIME& now);

 private:
  ClockQuality quality_;
  std::vector<int64_t> forecastKey_;
  std::vector<int64_t> logKey_;
  std::optional<SYSTEMTIME> loggedTime_;
};

// One line per item, "Label: text": `horalta --status` and the tray tip.
std::vector<std::string> QualityItems(const ClockQuality& q);
// The short line under the face; a time of today without its date.
std::string QualityLine(const ClockQuality& q);

}  // namespace horalta
