#include "app/resume_detector.h"

#include <ctime>

namespace horalta {
namespace {

int64_t Ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

ResumeDetector::ResumeDetector(std::function<int64_t()> suspendedNs)
    : read_(std::move(suspendedNs)), last_(read_()) {}

int64_t ResumeDetector::SuspendedNs() { return Ns(CLOCK_BOOTTIME) - Ns(CLOCK_MONOTONIC); }

bool ResumeDetector::Check() {
  const int64_t now = read_();
  const bool resumed = now - last_ > kThresholdNs;
  // Follow small jitter too, so it never adds up to a false suspend.
  last_ = now;
  return resumed;
}

}  // namespace horalta
