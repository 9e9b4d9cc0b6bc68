#include "platform/clockd_clock.h"

#include <utility>

namespace horalta {

ClockdClock::ClockdClock(std::unique_ptr<Clock> reading, std::string socketPath, bool virtualClock)
    : reading_(std::move(reading)), helper_(std::move(socketPath), virtualClock) {}

bool ClockdClock::Answered(const ClockdAnswer& answer) {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  reason_ = answer.reason;
  return answer.granted;
}

std::string ClockdClock::FailureReason() const {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  return reason_;
}

bool ClockdClock::SetNs(int64_t utcNs, MonotonicTime asOf) {
  // The reading the step starts from, and the monotonic moment it was
  // taken (the middle of the two monotonic readings around it).
  const MonotonicTime before = reading_->MonotonicNow();
  const int64_t readingNs = reading_->NowNs();
  const MonotonicTime after = reading_->MonotonicNow();
  const int64_t sinceAsOf =
      std::chrono::duration_cast<std::chrono::nanoseconds>(before + (after - before) / 2 - asOf)
          .count();
  return StepNs(utcNs + sinceAsOf - readingNs);
}

bool ClockdClock::StepNs(int64_t deltaNs) { return Answered(helper_.Step(deltaNs)); }

bool ClockdClock::EnableRight() { return Answered(helper_.Check()); }

void ClockdClock::PrepareSet() { Answered(helper_.Open()); }

}  // namespace horalta
