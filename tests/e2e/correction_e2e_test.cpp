// The correction run end to end: the real program on the virtual clock, with
// a history that predicts a drift, steps the clock from the menu command and
// from the start-up check, logs the step and saves what it booked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/correction_seed.h"
#include "support/e2e_harness.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

struct Expect {
  int32_t pending;
  Record seeded;
};

// The clock moved by what was booked, within what a loaded machine may
// delay a tick; the log and the saved history say the same amount.
void CheckCorrection(E2eHarness& run, const Expect& e) {
  int32_t booked = 0;
  // The line, not just the file: the file is made a moment before its line.
  ASSERT_TRUE(run.WaitFor([&] { return BookedFromLog(run.ReadHomeFile("ZEBW.LOG"), booked); },
                          std::chrono::seconds(60)))
      << run.ProgramStderrText() << run.ReadHomeFile("ZEBW.LOG");
  // The step is booked at the tick's share of the second, to the nearest
  // centisecond (a tick comes at or before the target's centisecond).
  EXPECT_GE(booked, e.pending);
  EXPECT_LE(booked, e.pending + 1);
  const auto offset = run.ClockOffsetNowNs();
  ASSERT_TRUE(offset.has_value());
  EXPECT_NEAR(double(*offset), double(booked) * 1e7, 250e6)
      << "moved " << double(*offset) / 1e6 << " ms";

  const Record saved = ParseHistory(run.ReadHomeFile("ZEBW.HIS"));
  EXPECT_EQ(saved[kApplied], e.seeded[kApplied] + booked);
  EXPECT_EQ(saved[kDate], e.seeded[kDate]);
  EXPECT_EQ(saved[kTime], e.seeded[kTime]);
  EXPECT_EQ(saved[kRate], e.seeded[kRate]);

  // The step in the system log, echoed on standard error by syslog.
  char logged[64];
  std::snprintf(logged, sizeof logged, "]: Correction stepped the clock by %+.2f s",
                booked / 100.0);
  EXPECT_NE(run.ProgramStderrText().find(logged), std::string::npos) << run.ProgramStderrText();
}

TEST(CorrectionE2e, MenuCorrectionStepsTheClockByTheBookedAmount) {
  E2eHarness run("correction-menu");
  run.Ini().Set("M.M.Timer", "0").Set("Wait", "999");
  ASSERT_TRUE(run.SetClockOffsetNs(0));
  ASSERT_TRUE(run.WriteIni());
  const Expect e{237, SeedHistory(run.Home(), 237)};
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  // Handed over as soon as the running copy answers.
  CommandResult r;
  ASSERT_TRUE(run.WaitFor(
      [&] {
        r = run.RunCommand({"--correct"});
        return r.exitCode == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << r.err;
  CheckCorrection(run, e);
}

TEST(CorrectionE2e, TheStartUpCheckCorrectsWithTheMultimediaTimer) {
  E2eHarness run("correction-scheduled");
  // No synchronization due for 7 days: the start-up check decides to
  // correct, after the 10-second wait.
  run.Ini().Set("M.M.Timer", "1").Set("Wait", "10").Set("Interval", "7");
  ASSERT_TRUE(run.SetClockOffsetNs(0));
  ASSERT_TRUE(run.WriteIni());
  const Expect e{-412, SeedHistory(run.Home(), -412)};
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  CheckCorrection(run, e);
}

// Across a summer-time change: the history's last synchronization on one
// side, the PC clock on the other (or both in the hour shown twice), in a
// zone with summer time and the same run in UTC. Both step the clock by the
// drift of the time gone by between the two instants.
struct ZoneCase {
  const char* name;
  const char* zone;
  SYSTEMTIME lastSyncUtc;
  int64_t elapsedS;  // from it to the PC clock when the program starts
  int32_t rate;      // HourStamps per cs
  int32_t pending;   // the drift of the time gone by, to the correction
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class CorrectionAcrossSummerTime : public testing::TestWithParam<ZoneCase> {};

TEST_P(CorrectionAcrossSummerTime, StepsTheDriftOfTheTimeGoneByAsInUtc) {
  const ZoneCase& c = GetParam();
  const int64_t lastSync = ToEpochMs(c.lastSyncUtc) / 1000;
  struct Run {
    std::unique_ptr<E2eHarness> harness;
    std::string tz;
    Record seeded{};
    int64_t offsetNs = 0;
    int32_t booked = 0;
  };
  std::vector<Run> runs;
  for (const char* zone : {c.zone, "UTC"}) {
    Run r{std::make_unique<E2eHarness>("correction-zone"), std::string("TZ=") + zone};
    E2eHarness& run = *r.harness;
    run.Ini().Set("M.M.Timer", "0").Set("Wait", "999");
    {
      ZoneScope scope(zone);
      const SYSTEMTIME stamped = LocalAt(time_t(lastSync));
      r.seeded[kDate] = DateKeyOf(stamped);
      r.seeded[kTime] = HourStampOf(stamped);
    }
    r.seeded[kRate] = c.rate;
    WriteHistory(run.Home(), r.seeded);
    r.offsetNs = (lastSync + c.elapsedS - int64_t(time(nullptr))) * 1'000'000'000;
    ASSERT_TRUE(run.SetClockOffsetNs(r.offsetNs));
    ASSERT_TRUE(run.WriteIni());
    runs.push_back(std::move(r));
  }
  // Both programs run at once: the pair costs the time of one.
  for (Run& r : runs) ASSERT_TRUE(r.harness->StartProgram({}, {r.tz})) << r.harness->Error();
  for (Run& r : runs) {
    CommandResult result;
    ASSERT_TRUE(E2eHarness::WaitFor(
        [&] {
          result = r.harness->RunCommand({"--correct"}, std::chrono::seconds(20), {r.tz});
          return result.exitCode == 0;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << r.tz << ": " << result.err << r.harness->ProgramStderrText();
  }
  for (Run& r : runs) {
    SCOPED_TRACE(r.tz);
    E2eHarness& run = *r.harness;
    ASSERT_TRUE(run.WaitFor([&] { return BookedFromLog(run.ReadHomeFile("ZEBW.LOG"), r.booked); },
                            std::chrono::seconds(60)))
        << run.ProgramStderrText() << run.ReadHomeFile("ZEBW.LOG");
    EXPECT_GE(r.booked, c.pending);
    EXPECT_LE(r.booked, c.pending + 1);
    const auto offset = run.ClockOffsetNowNs();
    ASSERT_TRUE(offset.has_value());
    EXPECT_NEAR(double(*offset - r.offsetNs), r.booked * 1e7, 250e6);
    const Record saved = ParseHistory(run.ReadHomeFile("ZEBW.HIS"));
    EXPECT_EQ(saved[kApplied], r.booked);
    EXPECT_EQ(saved[kDate], r.seeded[kDate]);
    EXPECT_EQ(saved[kTime], r.seeded[kTime]);
    EXPECT_EQ(saved[kRate], c.rate);
  }
  EXPECT_NEAR(runs[0].booked, runs[1].booked, 1);
}

// 48 hours and 5 minutes at one cs per 0.24 h: 200 cs until 48.24 hours.
constexpr int64_t kTwoDays = 48 * 3600 + 300;

INSTANTIATE_TEST_SUITE_P(
    BothChanges, CorrectionAcrossSummerTime,
    testing::Values(
        // Forward at 01:00 UTC on 29 March 2026, back at 01:00 UTC on 25 October.
        ZoneCase{"BerlinSpring", "Europe/Berlin", CivilTime(2026, 3, 28, 0, 0, 0), kTwoDays, 2400,
                 200},
        ZoneCase{"BerlinAutumn", "Europe/Berlin", CivilTime(2026, 10, 24, 0, 0, 0), kTwoDays, 2400,
                 200},
        // Forward at 09:00 UTC on 8 March, back at 08:00 UTC on 1 November.
        ZoneCase{"DenverSpring", "America/Denver", CivilTime(2026, 3, 7, 12, 0, 0), kTwoDays, 2400,
                 200},
        ZoneCase{"DenverAutumn", "America/Denver", CivilTime(2026, 10, 31, 12, 0, 0), kTwoDays,
                 2400, 200},
        // Half an hour forward at 15:30 UTC on 3 October, back at 15:00 UTC on
        // 4 April.
        ZoneCase{"LordHoweSpring", "Australia/Lord_Howe", CivilTime(2026, 10, 2, 12, 0, 0),
                 kTwoDays, 2400, 200},
        ZoneCase{"LordHoweAutumn", "Australia/Lord_Howe", CivilTime(2026, 4, 3, 12, 0, 0), kTwoDays,
                 2400, 200},
        // Synchronized at 02:40 summer time, corrected 49 minutes later at
        // 02:29 winter time, a clock losing 5 s a day (one cs per 0.048 h):
        // 17 cs until 51.8 minutes.
        ZoneCase{"BerlinRepeatedHour", "Europe/Berlin", CivilTime(2026, 10, 25, 0, 40, 0),
                 49 * 60 + 10, 480, 17}),
    [](const testing::TestParamInfo<ZoneCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace horalta::test
