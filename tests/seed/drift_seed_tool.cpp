// horalta-drift-seed DIR [DAYS]: writes ZEBW.LOG and ZEBW.HIS into DIR with
// a plausible stretch of history (a year by default) that ends now, to look
// at the drift view with: HORALTA_HOME=DIR horalta, then "Drift...".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/drift_seed.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("Usage: horalta-drift-seed DIR [DAYS]\n", stderr);
    return 2;
  }
  horalta::test::DriftSeedPlan plan;
  // The dates in the order of the default service, which a new settings
  // file has.
  plan.serviceIndex = 0;
  if (argc == 3) plan.days = std::atoi(argv[2]);
  if (plan.days < 1 || plan.days > 3650) {
    std::fputs("horalta-drift-seed: DAYS is 1 to 3650\n", stderr);
    return 2;
  }
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  plan.startUtcMs = nowMs - int64_t(plan.days) * 86400000 - 3 * 3600000;
  const horalta::test::DriftSeed seed = horalta::test::SeedDrift(plan);
  horalta::test::WriteDriftSeed(seed, argv[1]);
  std::printf("%zu synchronizations, %d corrections, %d failed runs written to %s\n",
              seed.calls.size(), seed.corrections, seed.failedRuns, argv[1]);
  return 0;
}
