#include "app/resume_detector.h"

#include <gtest/gtest.h>

namespace horalta {
namespace {

TEST(ResumeDetector, ReportsEachSuspendOnce) {
  int64_t gap = 5000000000;  // suspended 5 s since boot already
  ResumeDetector detector([&gap] { return gap; });
  EXPECT_FALSE(detector.Check());
  gap += 3000;  // reading jitter
  EXPECT_FALSE(detector.Check());
  gap += 60LL * 1000000000;  // a one-minute suspend
  EXPECT_TRUE(detector.Check());
  EXPECT_FALSE(detector.Check());
  gap += ResumeDetector::kThresholdNs;  // exactly the threshold is not a suspend
  EXPECT_FALSE(detector.Check());
  gap += ResumeDetector::kThresholdNs + 1;
  EXPECT_TRUE(detector.Check());
}

}  // namespace
}  // namespace horalta
