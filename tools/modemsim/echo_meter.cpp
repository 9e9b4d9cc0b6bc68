#include "echo_meter.h"

#include <algorithm>

namespace modemsim {

EchoMeter::EchoMeter(int64_t downDelayNs, int64_t upDelayNs)
    : downNs_(downDelayNs), upNs_(upDelayNs) {}

void EchoMeter::MarkArrived(char mark, int64_t arrivalNs) {
  mark_ = mark;
  markArrivalNs_ = arrivalNs;
  answered_ = false;
}

std::optional<EchoMeter::Echo> EchoMeter::Heard(char byte, int64_t readNs) {
  if (answered_ || byte != mark_) return std::nullopt;
  const int64_t after = readNs - markArrivalNs_;
  if (after < 0 || after > kEchoWindowNs) return std::nullopt;
  answered_ = true;
  // The mark left the service a down delay before it reached the caller; the
  // echo reaches the service an up delay after we read it.
  const int64_t roundTrip = (readNs + upNs_) - (markArrivalNs_ - downNs_);
  recent_[static_cast<size_t>(count_ % kMarksBeforeMeasured)] = roundTrip;
  ++count_;
  Echo echo{count_, after, roundTrip, std::nullopt};
  if (count_ >= kMarksBeforeMeasured) {
    // The median of the latest three, so one slow turn-around does not move
    // the marks.
    std::array<int64_t, kMarksBeforeMeasured> sorted = recent_;
    std::sort(sorted.begin(), sorted.end());
    echo.advanceNs = sorted[kMarksBeforeMeasured / 2] / 2;
  }
  return echo;
}

}  // namespace modemsim
