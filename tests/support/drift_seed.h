#pragma once
// A plausible stretch of history for the drift view: a PC clock that loses
// a few parts per million with a wandering rate, called every few days
// (now and then the call fails and is made again later), and corrected
// between calls. The synchronizations and corrections go through the
// program's own bookkeeping (RecordSynchronization, PendingCorrection, the
// log's line formats), so the log and the history are what the program
// would have written; what the calls really found is kept beside them.
#include <cstdint>
#include <string>
#include <vector>

namespace horalta::test {

struct DriftSeedPlan {
  int64_t startUtcMs = 0;  // the first call
  int days = 365;
  double driftPpm = 3.0;    // + the clock loses time
  double wanderPpm = 0.08;  // the rate's random walk, per day
  double noiseCs = 1.0;     // the spread of a call's reading of the old clock
  int minCallDays = 2;      // calls every minCallDays to maxCallDays
  int maxCallDays = 5;
  int correctionHours = 12;  // corrections between calls
  int failedRunPercent = 8;  // calls that fail and are made again an hour later
  int serviceIndex = 3;      // the log's date order (3: day first)
  unsigned seed = 1;
};

struct DriftSeed {
  std::string log;      // ZEBW.LOG's text
  std::string history;  // ZEBW.HIS's 36 bytes after the last call
  struct Call {
    int64_t utcNs;
    int32_t foundCs;    // the error the call measured, before the estimate's share came off
    int32_t loggedCs;   // what the log line says
    int32_t rateAfter;  // the history's rate after it
  };
  std::vector<Call> calls;
  int corrections = 0;
  int failedRuns = 0;
  int64_t endUtcMs = 0;  // the seeded stretch's end
};

DriftSeed SeedDrift(const DriftSeedPlan& plan);
// Writes ZEBW.LOG and ZEBW.HIS into dir, made first if need be; what went
// wrong, or empty.
std::string WriteDriftSeed(const DriftSeed& seed, const std::string& dir);

}  // namespace horalta::test
