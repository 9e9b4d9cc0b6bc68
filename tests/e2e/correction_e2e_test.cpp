// The correction run end to end: the real program on the virtual clock, with
// a history that predicts a drift, steps the clock from the menu command and
// from the start-up check, logs the step and saves what it booked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/correction_seed.h"
#include "support/e2e_harness.h"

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
  EXPECT_NEAR(double(*offset), booked * 1e7, 250e6) << "moved " << *offset / 1e6 << " ms";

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

}  // namespace
}  // namespace horalta::test
