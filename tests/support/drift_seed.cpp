/*
 * Simulates a PC clock that drifts against true time and feeds each synchronization and correction
 * through the program's bookkeeping. One manual clock and one Core serve the whole run. The outer
 * loop goes from call to call, and before each call a nested loop makes the corrections that fall
 * due, both working on the same offset and rate. The resulting log, history bytes and list of
 * calls can then be written out as two files.
 */
#include "support/drift_seed.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "correction/history.h"
#include "platform/civil_time.h"
#include "support/manual_clock.h"
#include "sync/core.h"
#include "sync/run_history.h"
#include "sync/sync_log.h"

namespace horalta::test {

namespace {

constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

}  // namespace

DriftSeed SeedDrift(const DriftSeedPlan& plan) {
  DriftSeed seed;
  std::mt19937 random(plan.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> callHours(plan.minCallDays * 24, plan.maxCallDays * 24);

  ManualClock clock(ManualClock::ProcessZone{}, plan.startUtcMs);
  Core core;
  core.clock = &clock;
  core.settings.Country = uint16_t(plan.serviceIndex);

  const int64_t endMs = plan.startUtcMs + plan.days * kMsPerDay;
  double ppm = plan.driftPpm;
  double offsetMs = 0;  // true time less the PC clock's: + the clock is behind
  int64_t trueMs = plan.startUtcMs;
  // The rate's random step grows with the square root of the time, so its spread over a day does
  // not depend on how the day is split. At 3 ppm, 12 hours add 43200000 * 3e-6 = 129.6 ms to the
  // offset.
  auto runTo = [&](int64_t toMs) {
    const double days = double(toMs - trueMs) / kMsPerDay;
    ppm += plan.wanderPpm * std::sqrt(std::max(days, 0.0)) * normal(random);
    offsetMs += ppm * 1e-6 * double(toMs - trueMs);
    trueMs = toMs;
  };
  auto pcMs = [&] { return trueMs - int64_t(std::llround(offsetMs)); };
  auto append = [&](const std::string& line) { seed.log += line + "\n"; };

  // The corrections from the last run up to a moment.
  auto correctUntil = [&](int64_t untilMs) {
    // The first correction comes one interval after the last event, and one that would coincide
    // with the call is left out. The interval must be positive for the loop to advance.
    for (int64_t at = trueMs + plan.correctionHours * kMsPerHour; at < untilMs;
         at += plan.correctionHours * kMsPerHour) {
      runTo(at);
      clock.SetUtcMs(pcMs());
      const int32_t pending = PendingCorrection(core);
      if (pending == 0) continue;
      // The step lands within a tick of its target.
      const int32_t applied = pending + int32_t(std::lround(0.4 * normal(random)));
      // Corrections count ticks of 10 ms: 13 applied ticks take 130 ms off the offset.
      offsetMs -= applied * 10.0;
      core.history.AppliedCorrection = core.history.AppliedCorrection + applied;
      append(FormatLogTime(plan.serviceIndex, LocalTimeOfInstant(pcMs() * kNsPerMs)) +
             CorrectionText(applied));
      ++seed.corrections;
    }
  };
  int64_t nextCall = plan.startUtcMs;
  while (nextCall <= endMs) {
    correctUntil(nextCall);
    runTo(nextCall);
    if (percent(random) < plan.failedRunPercent) {
      append(FormatLogTime(plan.serviceIndex, LocalTimeOfInstant(pcMs() * kNsPerMs)) +
             " Host busy.");
      ++seed.failedRuns;
      // A failed call leaves the offset alone, so the error keeps growing until the retry.
      nextCall += kMsPerHour;
      continue;
    }
    // The call: the clock is set at a mark, the old clock read just before.
    const int64_t setMs = trueMs / 1000 * 1000;
    const int64_t beforeMs =
        setMs - int64_t(std::llround(offsetMs + plan.noiseCs * 10.0 * normal(random)));
    const int64_t beforeNs = beforeMs * kNsPerMs;
    const int32_t ticksIn =
        int32_t((beforeNs - WholeSecondsOf(beforeNs) * kNsPerSecond) / 10000000);
    clock.SetUtcMs(setMs);
    // Without noise, an offset of 254 ms at setMs 1000000 gives beforeMs 999746, whole second 999
    // and ticksIn 74, so found is 100 - 74 = 26 hundredths.
    const int32_t found = int32_t((setMs / 1000 - WholeSecondsOf(beforeNs)) * 100 - ticksIn);
    const int32_t logged =
        int32_t(RecordSynchronization(core, setMs * kNsPerMs, beforeNs, ticksIn, 100));
    append(SynchronizationLine(plan.serviceIndex, LocalTimeOfInstant(setMs * kNsPerMs), logged));
    seed.calls.push_back({setMs * kNsPerMs, found, logged, core.history.DriftRate});
    offsetMs = 0;
    nextCall = trueMs + callHours(random) * kMsPerHour + percent(random) * 36000;
  }
  correctUntil(endMs);
  seed.history = HistoryBytes(core);
  seed.endUtcMs = endMs;
  return seed;
}

std::string WriteDriftSeed(const DriftSeed& seed, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot make " + dir + ": " + ec.message();
  for (const auto& [name, bytes] :
       {std::pair{"ZEBW.LOG", &seed.log}, {"ZEBW.HIS", &seed.history}}) {
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *bytes;
    // Closing flushes the buffer, so the check below also sees a late write error.
    out.close();
    if (!out) return "cannot write " + path;
  }
  return "";
}

}  // namespace horalta::test
