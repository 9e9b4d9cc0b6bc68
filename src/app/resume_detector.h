#pragma once
// Tells that the machine was suspended: CLOCK_BOOTTIME counts the time spent
// in a suspend and CLOCK_MONOTONIC does not, so the gap between them grows
// by the length of each suspend and stays put otherwise.
#include <cstdint>
#include <functional>

namespace horalta {

class ResumeDetector {
 public:
  // Growth of the gap that counts as a suspend; readings of the two clocks
  // a few microseconds apart never come near it.
  static constexpr int64_t kThresholdNs = 1000000000;

  // suspendedNs reads the gap (CLOCK_BOOTTIME minus CLOCK_MONOTONIC); tests
  // give their own.
  explicit ResumeDetector(std::function<int64_t()> suspendedNs = SuspendedNs);

  // True once after each suspend: when the gap grew by more than the
  // threshold since the last check.
  bool Check();

  static int64_t SuspendedNs();

 private:
  std::function<int64_t()> read_;
  int64_t last_;
};

}  // namespace horalta
