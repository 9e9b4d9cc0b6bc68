// The drift view's data: the log's lines read back, the estimate replayed
// over them, and the CSV.
#include "correction/drift_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "correction/history.h"
#include "platform/civil_time.h"
#include "support/drift_seed.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::CivilTime;
using test::DriftSeed;
using test::DriftSeedPlan;
using test::ZoneScope;

constexpr int64_t kAll = std::numeric_limits<int64_t>::min();

std::string HistoryOf(int32_t date, int32_t time, int32_t rate) {
  HistoryFields f{};
  f[kFieldLastSyncDate] = date;
  f[kFieldLastSyncTime] = time;
  f[kFieldDriftRate] = rate;
  std::string bytes;
  for (int32_t v : f)
    for (int k = 0; k < 4; ++k) bytes.push_back(char(uint32_t(v) >> (8 * k)));
  return bytes;
}

int64_t UtcNs(int y, int mo, int d, int h, int mi, int s) {
  int64_t ns = 0;
  EXPECT_TRUE(InstantOfUtcTime(CivilTime(y, mo, d, h, mi, s), ns));
  return ns;
}

DriftData Build(const std::string& log, const std::string& history = {}, int64_t to = 0) {
  DriftSources s;
  s.log = log;
  s.history = history;
  s.dayFirst = true;
  return BuildDriftData(s, kAll, to != 0 ? to : UtcNs(2026, 12, 31, 0, 0, 0));
}

TEST(DriftData, LogLinesAreReadInTheirFormsAndDamagedOnesRefused) {
  struct Case {
    const char* line;
    bool dayFirst;
    LogLineKind kind;
    SYSTEMTIME local;
    int64_t cs;
  } cases[] = {
      {"20/05/99 14:35:18  +0.25 Synchronization", true, LogLineKind::Synchronization,
       CivilTime(1999, 5, 20, 14, 35, 18), 25},
      {"05/20/99 14:35:18  +0.25 Synchronization", false, LogLineKind::Synchronization,
       CivilTime(1999, 5, 20, 14, 35, 18), 25},
      {"01/03/00 08:00:02  -1.50 Correction", false, LogLineKind::Correction,
       CivilTime(2000, 1, 3, 8, 0, 2), -150},
      {"18/12/26 10:00:00  -0.07 Synchronization on high CPU load", true,
       LogLineKind::Synchronization, CivilTime(2026, 12, 18, 10, 0, 0), -7},
      {"18/12/26 10:00:00  +12.34 Correction Host busy.", true, LogLineKind::Correction,
       CivilTime(2026, 12, 18, 10, 0, 0), 1234},
      {"18/12/27 10:00:00  +0.01 Correction", true, LogLineKind::Correction,
       CivilTime(2027, 12, 18, 10, 0, 0), 1},  // a clock a year ahead
      {"18/12/28 10:00:00  +0.01 Correction", true, LogLineKind::Correction,
       CivilTime(1928, 12, 18, 10, 0, 0), 1},
      {"18/12/26 10:00:00  -0.04 Fed to chrony", true, LogLineKind::FedToChrony,
       CivilTime(2026, 12, 18, 10, 0, 0), -4},
      // A clock found 400 days and ten years off, and the figure older
      // versions wrote for both: read as large as written.
      {"18/12/26 10:00:00  +34560000.00 Synchronization", true, LogLineKind::Synchronization,
       CivilTime(2026, 12, 18, 10, 0, 0), 3456000000},
      {"18/12/26 10:00:00  -315532800.01 Synchronization", true, LogLineKind::Synchronization,
       CivilTime(2026, 12, 18, 10, 0, 0), -31553280001},
      {"18/12/26 10:00:00  +21474836.47 Synchronization", true, LogLineKind::Synchronization,
       CivilTime(2026, 12, 18, 10, 0, 0), 2147483647},
      {"18/12/26 10:00:00 Host busy.", true, LogLineKind::FailedRun, {}, 0},
      {"18/12/26 10:00:00 Telephony service not installed.", true, LogLineKind::FailedRun, {}, 0},
      {"", true, LogLineKind::Damaged, {}, 0},
      {"garbage", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00 ", true, LogLineKind::Damaged, {}, 0},
      {"32/12/26 10:00:00  +0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"31/02/26 10:00:00  +0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/13/26 10:00:00  +0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 24:00:00  +0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:60:00  +0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  +0.2 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  0.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  +.25 Synchronization", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  +0.25 Synchronizations", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  +0.25 Synchroniz", true, LogLineKind::Damaged, {}, 0},
      {"18/12/26 10:00:00  +0.25", true, LogLineKind::Damaged, {}, 0},
      {"1a/12/26 10:00:00  +0.25 Correction", true, LogLineKind::Damaged, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SYSTEMTIME local{};
    int64_t cs = 0;
    EXPECT_EQ(ParseLogLine(c.line, c.dayFirst, 2026, local, cs), c.kind);
    if (c.kind != LogLineKind::FailedRun && c.kind != LogLineKind::Damaged) {
      EXPECT_EQ(local, c.local);
      EXPECT_EQ(cs, c.cs);
    }
  }
}

TEST(DriftData, AnEmptyLogGivesNothingAndOneCallItsError) {
  ZoneScope zone("UTC");
  const DriftData empty = Build("");
  EXPECT_TRUE(empty.points.empty());
  EXPECT_TRUE(empty.predicted.empty());
  EXPECT_EQ(empty.failedRuns + empty.damagedLines, 0);
  EXPECT_FALSE(empty.driftPpmNow);
  EXPECT_EQ(
      DriftCsv(empty),
      "time_utc,event,measured_error_s,predicted_error_s,residual_s,correction_s,drift_ppm\n");

  // The first call finds no estimate: all it found is the error.
  const DriftData one = Build("01/12/26 10:00:00  +2.00 Synchronization\n");
  ASSERT_EQ(one.points.size(), 1u);
  const DriftPoint& p = one.points[0];
  EXPECT_EQ(p.utcNs, UtcNs(2026, 12, 1, 10, 0, 0));
  EXPECT_EQ(p.measuredS, 2.0);
  EXPECT_EQ(p.predictedS, 0.0);
  EXPECT_EQ(p.residualS, 2.0);
  EXPECT_FALSE(p.correctionS);
  EXPECT_FALSE(p.driftPpm);  // no estimate yet
  ASSERT_EQ(one.predicted.size(), 1u);
  EXPECT_EQ(one.predicted[0].back().utcNs, UtcNs(2026, 12, 31, 0, 0, 0));
  EXPECT_EQ(one.predicted[0].back().errorS, 0.0);
}

// Worked by hand through the estimate: +2.00 s, then two days later +2.00 s
// more (rate 480000 / 200 = 2400 hour stamps per cs, 11.574 ppm), a
// correction twelve hours on (50 cs due, 51 stepped), a failed run, and a
// call two days after the last finding 2.02 s, of which 1.49 s was owed
// (200 cs over 48 h less the 51 stepped): 0.53 s residual, and a new rate
// of 480000 / (51 + 149 + 53) = 1897.
constexpr char kWorkedLog[] =
    "01/12/26 10:00:00  +2.00 Synchronization\n"
    "03/12/26 10:00:00  +2.00 Synchronization\n"
    "03/12/26 22:00:00  +0.51 Correction\n"
    "04/12/26 10:00:00 Host busy.\n"
    "05/12/26 10:00:00  +0.53 Synchronization\n";

TEST(DriftData, TheEstimateIsReplayedOverTheLog) {
  ZoneScope zone("UTC");
  const DriftData d = Build(kWorkedLog, {}, UtcNs(2026, 12, 5, 22, 0, 0));
  EXPECT_FALSE(d.fittedStart);
  EXPECT_EQ(d.failedRuns, 1);
  ASSERT_EQ(d.points.size(), 4u);
  EXPECT_EQ(d.points[1].measuredS, 2.0);
  EXPECT_EQ(d.points[1].predictedS, 0.0);  // no rate before it
  EXPECT_EQ(d.points[1].driftPpm, DriftPpmOfRate(2400));
  EXPECT_NEAR(*DriftPpmOfRate(2400), 11.574, 1e-3);
  const DriftPoint& c = d.points[2];
  EXPECT_EQ(c.event, DriftEvent::Correction);
  EXPECT_EQ(c.predictedS, 0.5);
  EXPECT_EQ(c.correctionS, 0.51);
  EXPECT_FALSE(c.measuredS);
  EXPECT_FALSE(c.residualS);
  const DriftPoint& s = d.points[3];
  EXPECT_DOUBLE_EQ(*s.predictedS, 1.49);
  EXPECT_DOUBLE_EQ(*s.measuredS, 2.02);
  EXPECT_EQ(s.residualS, 0.53);
  EXPECT_EQ(s.driftPpm, DriftPpmOfRate(1897));

  // The line: flat until the rate is known, up to 0.50 at the correction
  // and down by its step, up to 1.49 at the call, and on from 0 to now at
  // the new rate (12 h: 120000 / 1897 = 63 cs).
  ASSERT_EQ(d.predicted.size(), 1u);
  std::vector<double> corners;
  for (const DriftLinePoint& p : d.predicted[0]) corners.push_back(p.errorS);
  const std::vector<double> expected = {0, 0, 0, 0, 0.5, -0.01, 1.49, 0, 0.63};
  ASSERT_EQ(corners.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(corners[i], expected[i], 1e-9) << i;
  EXPECT_EQ(d.predicted[0].back().utcNs, UtcNs(2026, 12, 5, 22, 0, 0));

  EXPECT_EQ(DriftCsv(d),
            "time_utc,event,measured_error_s,predicted_error_s,residual_s,correction_s,drift_ppm\n"
            "2026-12-01T10:00:00Z,synchronization,2.00,0.00,2.00,,\n"
            "2026-12-03T10:00:00Z,synchronization,2.00,0.00,2.00,,11.574\n"
            "2026-12-03T22:00:00Z,correction,,0.50,,0.51,11.574\n"
            "2026-12-05T10:00:00Z,synchronization,2.02,1.49,0.53,,14.643\n");
}

TEST(DriftData, TheHistoryTellsWhetherTheLogHoldsItsBeginning) {
  ZoneScope zone("UTC");
  const int32_t lastDate = 20261205, lastTime = 100000;  // 5 Dec 10:00, the log's last call
  // The rate the replay ends with, or a history of another call: the replay stands.
  for (const std::string& history :
       {HistoryOf(lastDate, lastTime, 1897), HistoryOf(20261204, lastTime, 1000), std::string()}) {
    const DriftData d = Build(kWorkedLog, history);
    EXPECT_FALSE(d.fittedStart);
    EXPECT_EQ(d.points[3].driftPpm, DriftPpmOfRate(1897));
  }
  EXPECT_EQ(Build(kWorkedLog, HistoryOf(lastDate, lastTime, 1897)).driftPpmNow,
            DriftPpmOfRate(1897));
  // Another rate after the same call: the log was cut, and the rate its
  // first call left is the one whose replay ends with the history's. 1000
  // after 48 h is 480 cs of drift, 53 of them residual: 427 were due, 376
  // of them still owed after the 51 stepped.
  const DriftData d = Build(kWorkedLog, HistoryOf(lastDate, lastTime, 1000));
  EXPECT_TRUE(d.fittedStart);
  EXPECT_FALSE(d.points[0].measuredS);
  EXPECT_FALSE(d.points[0].predictedS);
  ASSERT_TRUE(d.points[1].measuredS && d.points[2].predictedS);
  EXPECT_NEAR(*d.points[2].predictedS, 1.06, 0.011);  // 12 h of 427 cs in 48 h
  EXPECT_DOUBLE_EQ(*d.points[3].predictedS, 3.76);
  EXPECT_DOUBLE_EQ(*d.points[3].measuredS, 4.29);
  EXPECT_EQ(d.points[3].driftPpm, DriftPpmOfRate(1000));
}

TEST(DriftData, DamagedLinesAndALineBeingWrittenAreLeftOut) {
  ZoneScope zone("UTC");
  const std::string log = std::string("\n") + "garbage\n" + kWorkedLog +
                          "06/12/26 10:00:00  +0.1 Synchronization\r\n"
                          "07/12/26 10:00:00  +0.10 Synchronization\r\n"
                          "07/12/26 22:00:00  +0.02 Fed to chrony\n"
                          "08/12/26 10:00:00  +0.1";  // the program is writing it
  const DriftData d = Build(log);
  EXPECT_EQ(d.damagedLines, 4);
  EXPECT_EQ(d.failedRuns, 1);
  EXPECT_EQ(d.chronyFeeds, 1);
  ASSERT_EQ(d.points.size(), 5u);
  EXPECT_EQ(d.points[3].residualS, 0.53);  // the damaged lines changed nothing
  EXPECT_EQ(d.points[4].utcNs, UtcNs(2026, 12, 7, 10, 0, 0));
}

TEST(DriftData, TheSpanChoosesThePointsAndTheLineReachesItsEdges) {
  ZoneScope zone("UTC");
  DriftSources s;
  s.log = kWorkedLog;
  s.dayFirst = true;
  const DriftData d = BuildDriftData(s, UtcNs(2026, 12, 3, 12, 0, 0), UtcNs(2026, 12, 4, 12, 0, 0));
  ASSERT_EQ(d.points.size(), 1u);
  EXPECT_EQ(d.points[0].event, DriftEvent::Correction);
  ASSERT_EQ(d.predicted.size(), 1u);
  // From the corner before the span to the one after it.
  EXPECT_EQ(d.predicted[0].front().utcNs, UtcNs(2026, 12, 3, 10, 0, 0));
  EXPECT_EQ(d.predicted[0].back().utcNs, UtcNs(2026, 12, 5, 10, 0, 0));
}

TEST(DriftData, TheHourShownTwiceKeepsTheLogInOrder) {
  ZoneScope zone("Europe/Berlin");
  // 02:40 summer time, then 02:20 winter time: the clocks went back between.
  const DriftData d = Build(
      "25/10/26 02:40:00  +0.10 Synchronization\n"
      "25/10/26 02:20:00  +0.10 Correction\n"
      "29/03/26 02:30:00  +0.10 Correction\n");  // a time that day never showed
  ASSERT_EQ(d.points.size(), 2u);
  EXPECT_EQ(d.points[0].utcNs, UtcNs(2026, 10, 25, 0, 40, 0));
  EXPECT_EQ(d.points[1].utcNs, UtcNs(2026, 10, 25, 1, 20, 0));
  EXPECT_EQ(d.damagedLines, 1);
}

DriftSeedPlan YearPlan() {
  DriftSeedPlan plan;
  plan.startUtcMs = UtcNs(2025, 11, 2, 9, 30, 0) / kNsPerMs;
  return plan;
}

int64_t EndNs(const DriftSeed& seed) { return seed.endUtcMs * kNsPerMs + 3600 * kNsPerSecond; }

TEST(DriftData, AYearOfTheProgramsOwnBookkeepingIsReadBackExactly) {
  ZoneScope zone("Europe/Berlin");  // two summer-time changes in the year
  const DriftSeed seed = test::SeedDrift(YearPlan());
  ASSERT_GT(seed.calls.size(), 60u);
  DriftSources s;
  s.log = seed.log;
  s.history = seed.history;
  s.dayFirst = true;
  const DriftData d = BuildDriftData(s, kAll, EndNs(seed));
  EXPECT_FALSE(d.fittedStart);
  EXPECT_EQ(d.failedRuns, seed.failedRuns);
  EXPECT_EQ(d.damagedLines, 0);
  std::vector<const DriftPoint*> calls;
  int corrections = 0;
  for (const DriftPoint& p : d.points) {
    if (p.event == DriftEvent::Synchronization) calls.push_back(&p);
    if (p.event == DriftEvent::Correction) ++corrections;
  }
  EXPECT_EQ(corrections, seed.corrections);
  ASSERT_EQ(calls.size(), seed.calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const DriftPoint& p = *calls[i];
    const DriftSeed::Call& c = seed.calls[i];
    EXPECT_EQ(p.utcNs, c.utcNs);
    EXPECT_DOUBLE_EQ(*p.measuredS, c.foundCs / 100.0);
    EXPECT_DOUBLE_EQ(*p.residualS, c.loggedCs / 100.0);
    EXPECT_EQ(p.driftPpm, DriftPpmOfRate(c.rateAfter));
  }
  // A clock that loses about 3 ppm.
  ASSERT_TRUE(d.driftPpmNow);
  EXPECT_NEAR(*d.driftPpmNow, 3.0, 1.5);
  EXPECT_EQ(calls.back()->driftPpm, d.driftPpmNow);
}

TEST(DriftData, ALogCutShortIsFittedToItsCorrectionsAndTheHistory) {
  ZoneScope zone("Europe/Berlin");
  const DriftSeed seed = test::SeedDrift(YearPlan());
  // The log's first half gone (rotated away, say); then the history too.
  const size_t cut = seed.log.find('\n', seed.log.size() / 2) + 1;
  for (const std::string& history : {seed.history, std::string()}) {
    SCOPED_TRACE(history.empty() ? "without the history" : "with the history");
    DriftSources s;
    s.log = seed.log.substr(cut);
    s.history = history;
    s.dayFirst = true;
    const DriftData d = BuildDriftData(s, kAll, EndNs(seed));
    EXPECT_TRUE(d.fittedStart);
    size_t next = 0;
    while (seed.calls[next].utcNs < d.points.front().utcNs) ++next;
    bool first = true;
    int compared = 0;
    for (const DriftPoint& p : d.points) {
      if (p.event != DriftEvent::Synchronization) {
        EXPECT_EQ(p.predictedS.has_value(), !first);
        continue;
      }
      const DriftSeed::Call& c = seed.calls[next++];
      ASSERT_EQ(p.utcNs, c.utcNs);
      if (first) {
        // Before the log's first call nothing is known.
        EXPECT_FALSE(p.measuredS);
        EXPECT_FALSE(p.predictedS);
        first = false;
      } else {
        ASSERT_TRUE(p.measuredS);
        EXPECT_NEAR(*p.measuredS, c.foundCs / 100.0, 0.015);
        ++compared;
      }
      ASSERT_TRUE(p.driftPpm);
      EXPECT_NEAR(*p.driftPpm, *DriftPpmOfRate(c.rateAfter), 0.005);
    }
    EXPECT_GT(compared, 30);
  }
}

TEST(DriftData, TenThousandLinesAreRead) {
  ZoneScope zone("UTC");
  DriftSeedPlan plan = YearPlan();
  plan.days = 600;
  plan.correctionHours = 1;
  const DriftSeed seed = test::SeedDrift(plan);
  const size_t lines = size_t(std::count(seed.log.begin(), seed.log.end(), '\n'));
  ASSERT_GE(lines, 10000u);
  DriftSources s;
  s.log = seed.log;
  s.history = seed.history;
  s.dayFirst = true;
  const DriftData d = BuildDriftData(s, kAll, EndNs(seed));
  EXPECT_EQ(d.points.size() + size_t(d.failedRuns), lines);
  EXPECT_EQ(d.damagedLines, 0);
  EXPECT_FALSE(d.fittedStart);
  EXPECT_EQ(d.points.back().driftPpm, d.driftPpmNow);
  const std::string csv = DriftCsv(d);
  EXPECT_EQ(size_t(std::count(csv.begin(), csv.end(), '\n')), d.points.size() + 1);
}

TEST(DriftData, TheFilesAreReadWhereTheProgramKeepsThem) {
  const std::string dir = test::MakeTempDir("horalta-drift");
  EXPECT_TRUE(ReadDriftSources(dir + "/", true, 0).log.empty());  // no log yet
  DriftSeedPlan plan = YearPlan();
  plan.days = 30;
  const DriftSeed seed = test::SeedDrift(plan);
  test::WriteDriftSeed(seed, dir);
  const DriftSources s = ReadDriftSources(dir + "/", true, 2);
  EXPECT_EQ(s.log, seed.log);
  EXPECT_EQ(s.history, seed.history);
  EXPECT_TRUE(s.dayFirst);
  EXPECT_EQ(s.goodAberration, 2);
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
