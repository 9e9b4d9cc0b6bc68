// horalta-drift-seed DIR [DAYS]: writes ZEBW.LOG and ZEBW.HIS into DIR
// (made if need be) with a plausible stretch of history (a year by default)
// that ends now, to look at the drift view with: HORALTA_HOME=DIR horalta,
// then "Drift...". Where DIR has no ZEB.INI it also writes one that needs
// no first configuration and never dials: no synchronization and no
// correction of its own.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
  const std::string dir = argv[1];
  if (const std::string error = horalta::test::WriteDriftSeed(seed, dir); !error.empty()) {
    std::fprintf(stderr, "horalta-drift-seed: %s\n", error.c_str());
    return 1;
  }
  const std::string ini = dir + "/ZEB.INI";
  struct stat st {};
  if (stat(ini.c_str(), &st) != 0) {
    // The seed's month-first dates are the USA service's.
    std::ofstream out(ini);
    out << "[ZEB]\nCom=1\nCountry=0\nMachine=PC98\nOS=NT\nTAPI=0\nOptions=0,1,1,0,1,1,1,1,2\n";
    out.close();
    if (!out) {
      std::fprintf(stderr, "horalta-drift-seed: cannot write %s\n", ini.c_str());
      return 1;
    }
  }
  std::printf("%zu synchronizations, %d corrections, %d failed runs written to %s\n",
              seed.calls.size(), seed.corrections, seed.failedRuns, argv[1]);
  return 0;
}
