#include "sync/correction_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "correction/history.h"
#include "platform/calendar.h"
#include "sync/core_fixture.h"
#include "sync/notices.h"
#include "sync/run_history.h"
#include "sync/scheduler.h"
#include "sync/sync_log.h"

namespace horalta::test {
namespace {

TEST(TargetFractionTest, CentisecondOfTheStep) {
  struct Case {
    int32_t correction;
    int fraction;
  } cases[] = {{150, 50},      {-150, 50},      {-30, 30},      {100, 0},       {1, 99},
               {-1, 1},        {0, -2},         {8640000, -1},  {-8640000, -1}, {8639999, 1},
               {-8639999, 99}, {INT32_MAX, -1}, {INT32_MIN, -1}};
  for (const Case& c : cases) EXPECT_EQ(TargetFraction(c.correction), c.fraction) << c.correction;
}

class CorrectionRunTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    std::ofstream(Path("ZEBW.WAV")) << "RIFF";
    clock.Set(At(2026, 12, 18, 10, 0, 0));
    trueMs_ = ToEpochMs(clock.LocalNow());
    core.run.LastSecond = 59;
  }

  // A history that predicts `cs` now, and still does after steps of hours:
  // 100 cs drift over 1005 h at one cs per 10 h, less what was applied.
  void SetPending(int32_t cs) {
    const SYSTEMTIME ref = FromEpochMs(ToEpochMs(clock.LocalNow()) - 1005LL * 3600000);
    core.history.LastSyncDate = DateKeyOf(ref);
    core.history.LastSyncTime = HourStampOf(ref);
    core.history.DriftRate = 100000;
    core.history.AppliedCorrection = 100 - cs;
    ASSERT_EQ(PendingCorrection(core), cs);
  }

  // One tick of the run's timer, `ms` of true time after the last.
  void Tick(int ms) {
    clock.AdvanceMs(ms);
    trueMs_ += ms;
    if (core.run.UseMmTimer) {
      mmTimer.Fire();
    } else {
      TimerTick(core);
    }
  }
  // What the main window does with the commands the run posts.
  void Dispatch() {
    for (auto [command, param] : desktop.TakePostedCommands()) {
      if (command == 267) SwitchTickMode(core, param);
    }
  }
  bool Idle() const { return core.run.TickMode == core.settings.DisplayPeriod; }
  // Ticks until the run is over; false when it was not over in time.
  bool RunToIdle(int ms, int seconds = 20) {
    for (int i = 0; i < seconds * 1000 / ms; ++i) {
      Tick(ms);
      Dispatch();
      if (Idle()) return true;
    }
    return false;
  }
  int64_t OffsetMs() { return ToEpochMs(clock.LocalNow()) - trueMs_; }
  int64_t trueMs_ = 0;
};

TEST_F(CorrectionRunTest, MenuCorrectionStepsBooksAndReports) {
  SetPending(150);
  ASSERT_TRUE(StartMenuCorrection(core));
  EXPECT_EQ(core.run.TickMode, 4);
  EXPECT_EQ(desktop.TimerPeriod(), 4);
  EXPECT_EQ(core.run.StatusText(), "CORRECT");
  EXPECT_FALSE(desktop.Enabled(256));
  EXPECT_FALSE(desktop.Enabled(257));
  EXPECT_TRUE(core.run.RunActive);

  ASSERT_TRUE(RunToIdle(5));
  EXPECT_EQ(OffsetMs(), 1500);
  ASSERT_EQ(clock.SetCalls().size(), 1u);
  EXPECT_EQ(clock.SetCalls()[0].wMilliseconds, 0);
  EXPECT_EQ(PendingCorrection(core), 0);
  EXPECT_EQ(core.history.AppliedCorrection, -50 + 150);
  EXPECT_EQ(sound.played, std::vector<std::string>{Path("ZEBW.WAV")});
  EXPECT_FALSE(clock.RightEnabled());
  EXPECT_EQ(core.run.RunResult, 2);
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  EXPECT_FALSE(core.run.RunActive);
  EXPECT_EQ(desktop.TimerPeriod(), core.settings.DisplayPeriod);
  // Second 10:00:00 is partial, 01 and 02 hold 200 ticks each: the step
  // is taken at 10:00:03.500, to 10:00:05.
  EXPECT_EQ(ReadText(Path("ZEBW.LOG")), "12/18/26 10:00:05  +1.50 Correction\n");

  Core next;
  next.programDir = core.programDir;
  ASSERT_TRUE(LoadHistory(next));
  EXPECT_EQ(next.history.AppliedCorrection, 100);
}

TEST_F(CorrectionRunTest, EveryTimerKindMovesTheClockByWhatItBooks) {
  struct Case {
    int32_t pending;
    int targetTick;
    const char* status;
  } cases[] = {{150, 100, "+1.50"}, {-150, 100, "-1.50"}, {-30, 60, "-0.30"},
               {100, 0, "+1.00"},   {999, 2, "+9.99"},    {-1000, 0, "-10.00"},
               {-1, 2, "-0.01"},    {6001, 198, "+60.01"}};
  for (bool mm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (mm ? "multimedia " : "window ") << c.pending);
      core.settings.MmTimer = mm ? 1 : 0;
      core.settings.Country = 3;  // day/month/year
      SetPending(c.pending);
      const int64_t before = OffsetMs();
      const int32_t applied = core.history.AppliedCorrection;
      ASSERT_TRUE(StartMenuCorrection(core));
      if (mm) {
        EXPECT_TRUE(mmTimer.Running());
        EXPECT_EQ(mmTimer.period, 5);
        EXPECT_EQ(mmTimer.resolution, 1);
        EXPECT_EQ(desktop.TimerPeriod(), 0);
        // Window-timer ticks do nothing in a multimedia run.
        const auto calls = clock.SetCalls().size();
        for (int i = 0; i < 400; ++i) TimerTick(core);
        EXPECT_EQ(clock.SetCalls().size(), calls);
      }
      ASSERT_TRUE(RunToIdle(5));
      EXPECT_EQ(core.correction.TargetTick, c.targetTick);
      EXPECT_EQ(OffsetMs() - before, int64_t(c.pending) * 10);
      EXPECT_EQ(core.history.AppliedCorrection - applied, c.pending);
      const std::string log = ReadText(Path("ZEBW.LOG"));
      EXPECT_NE(log.find(std::string("  ") + c.status + " Correction\n"), std::string::npos) << log;
      EXPECT_EQ(log.substr(0, 9), "18/12/26 ");
      std::remove(Path("ZEBW.LOG").c_str());
      if (mm) {
        EXPECT_FALSE(mmTimer.Running());
      }
    }
  }
}

// A busy desktop: the window timer loses a few ticks in every other second
// (250 and 247 a second). The run still finds its seconds steady and steps.
TEST_F(CorrectionRunTest, ATimerALittleLateEverySecondStillCorrects) {
  core.settings.MmTimer = 0;
  SetPending(150);
  const int64_t before = OffsetMs();
  ASSERT_TRUE(StartMenuCorrection(core));
  for (int i = 0; i < 20000 && !Idle(); ++i) {
    const int ms = clock.LocalNow().wSecond % 2 && clock.LocalNow().wMilliseconds < 16 ? 16 : 4;
    Tick(ms);
    Dispatch();
  }
  ASSERT_TRUE(Idle());
  EXPECT_EQ(OffsetMs() - before, 1500);
  EXPECT_NE(ReadText(Path("ZEBW.LOG")).find("  +1.50 Correction\n"), std::string::npos);
}

TEST_F(CorrectionRunTest, StatusShowsTheBookedAmountUntilTheRunEnds) {
  SetPending(-150);
  ASSERT_TRUE(StartMenuCorrection(core));
  while (core.run.TickMode == 4) Tick(5);
  EXPECT_EQ(core.run.StatusText(), "-1.50");
  EXPECT_TRUE(core.log.LogLinePending);
  ASSERT_TRUE(RunToIdle(5));
  EXPECT_EQ(core.run.StatusText(), "");
}

TEST_F(CorrectionRunTest, TheRunEndsAtTheFifthSecondChangeAfterTheStep) {
  SetPending(150);
  ASSERT_TRUE(StartMenuCorrection(core));
  while (core.run.TickMode == 4) Tick(5);
  // Stepped from :03.500 to :05.000: that jump is the first change, :06 to
  // :08 follow, and :09 ends the run.
  EXPECT_EQ(clock.LocalNow().wSecond, 5);
  ASSERT_TRUE(RunToIdle(5));
  EXPECT_EQ(clock.LocalNow().wSecond, 9);
}

TEST_F(CorrectionRunTest, AStepAcrossMidnightSetsAndBooksNothing) {
  struct Case {
    SYSTEMTIME start;
    int32_t pending;
  } cases[] = {{At(2026, 12, 18, 23, 59, 56), 150},  // 23:59:58 + 2 s
               {At(2026, 12, 19, 0, 0, 0), -500}};   // 00:00:03 - 5 s
  for (const Case& c : cases) {
    clock.Set(c.start);
    trueMs_ = ToEpochMs(c.start);
    SetPending(c.pending);
    const int32_t applied = core.history.AppliedCorrection;
    ASSERT_TRUE(StartMenuCorrection(core));
    ASSERT_TRUE(RunToIdle(5));
    EXPECT_TRUE(clock.SetCalls().empty());
    EXPECT_EQ(OffsetMs(), 0);
    EXPECT_EQ(core.history.AppliedCorrection, applied);
    EXPECT_FALSE(core.log.LogLinePending);
    EXPECT_EQ(core.run.RunResult, 0);
    EXPECT_EQ(clock.EnableCalls(), 0);  // no set, no right
    EXPECT_FALSE(std::filesystem::exists(Path("ZEBW.LOG")));
  }
}

// The multimedia timer's thread takes the step: the right to set the clock
// is raised on that thread for the set and dropped there right after (the
// manual clock, like the kernel, refuses a set from a thread without it).
TEST_F(CorrectionRunTest, TheStepIsSetWithTheRightOnTheTimersThread) {
  core.settings.MmTimer = 1;
  SetPending(150);
  ASSERT_TRUE(StartMenuCorrection(core));
  std::thread timer([this] {
    while (core.run.TickMode == 4) Tick(5);
  });
  timer.join();
  ASSERT_TRUE(RunToIdle(5));
  EXPECT_EQ(OffsetMs(), 1500);
  EXPECT_EQ(clock.EnableCalls(), 1);
  EXPECT_EQ(clock.ThreadsEverHoldingRight(), 1);
  EXPECT_EQ(clock.ThreadsHoldingRight(), 0);
}

// Steps are counted on the instant: over a summer-time change the clock
// moves by the step, not by the step plus or minus the change.
TEST_F(CorrectionRunTest, AStepOverASummerTimeChangeMovesTheClockByTheStep) {
  ZoneScope zone("Europe/Berlin");
  // 02:59:59.500 summer time on 25 October 2026, and 01:59:59.500 winter
  // time on 29 March: each step of +2 s crosses the change.
  for (const int64_t utcMs :
       {ToEpochMs(At(2026, 10, 25, 0, 59, 59, 500)), ToEpochMs(At(2026, 3, 29, 0, 59, 59, 500))}) {
    ManualClock zoned(ManualClock::ProcessZone{}, utcMs);
    core.clock = &zoned;
    SetLogLine(core, "");
    ASSERT_TRUE(StepClock(core, 150, zoned.NowNs()));
    EXPECT_EQ(zoned.NowNs(), (utcMs + 1500) * 1000000);
    const SYSTEMTIME to = LocalTimeOfInstant((utcMs + 1500) * 1000000);
    EXPECT_EQ(LogLineText(core), FormatLogTime(0, to));
  }
  core.clock = &clock;
}

TEST_F(CorrectionRunTest, WithoutTheRightToSetTheClockNothingIsBooked) {
  clock.SetCanSet(false);
  SetPending(150);
  const int32_t applied = core.history.AppliedCorrection;
  ASSERT_TRUE(StartMenuCorrection(core));
  while (core.run.TickMode == 4) Tick(5);
  const int64_t stepAt = trueMs_;
  ASSERT_TRUE(RunToIdle(5));
  // A failed step finishes at the second second change.
  EXPECT_LE(trueMs_ - stepAt, 2000);
  EXPECT_EQ(core.history.AppliedCorrection, applied);
  EXPECT_EQ(OffsetMs(), 0);
  EXPECT_EQ(core.run.RunResult, 0);
  EXPECT_TRUE(sound.played.empty());
  // A menu run shows its notice when it ends.
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  // Without the right (as under the test suite's guard) the box goes on to
  // say how to get it.
  EXPECT_EQ(desktop.Boxes()[0].text.rfind("Failed to change the System Time.", 0), 0u)
      << desktop.Boxes()[0].text;
  EXPECT_EQ(clock.EnableCalls(), 1);
  EXPECT_FALSE(clock.RightEnabled());
}

TEST_F(CorrectionRunTest, ATimerThatNeverSteadiesFailsAfterThirtySeconds) {
  struct Case {
    const char* name;
    bool mm;
    std::function<int()> interval;
  } cases[] = {
      {"counts differ every second", false, [&] { return clock.LocalNow().wSecond % 2 ? 4 : 5; }},
      {"too few window ticks", false, [] { return 100; }},
      {"too few multimedia ticks", true, [] { return 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.settings.MmTimer = c.mm;
    SetPending(150);
    const int beeps = desktop.Beeps();
    const int64_t start = trueMs_;
    ASSERT_TRUE(StartMenuCorrection(core));
    while (core.run.TickMode == 4 && trueMs_ - start < 60000) Tick(c.interval());
    const int64_t failedAfter = trueMs_ - start;
    EXPECT_GE(failedAfter, 29000);
    EXPECT_LE(failedAfter, 31000);
    EXPECT_EQ(core.run.StatusText(), "FAIL");
    EXPECT_EQ(desktop.Beeps(), beeps + 1);
    bool idle = false;
    while (!idle && trueMs_ - start < 60000) {
      Tick(c.interval());
      Dispatch();
      idle = Idle();
    }
    ASSERT_TRUE(idle);
    // "FAIL" holds for four second changes.
    EXPECT_GE(trueMs_ - start - failedAfter, 3000);
    EXPECT_LE(trueMs_ - start - failedAfter, 4100);
    EXPECT_TRUE(clock.SetCalls().empty());
    EXPECT_EQ(core.run.RunResult, 0);
    EXPECT_FALSE(core.run.RunActive);
    EXPECT_TRUE(desktop.Enabled(257));
  }
}

TEST_F(CorrectionRunTest, AMenuSynchronizationEndsACorrectionCleanly) {
  for (bool booked : {false, true}) {
    SCOPED_TRACE(booked ? "after the step" : "before the step");
    core.settings.MmTimer = 1;
    SetPending(150);
    ASSERT_TRUE(StartMenuCorrection(core));
    const int id = mmTimer.lastId;
    // Until the target is known, or past the step. The right is held only
    // for the set itself.
    while (booked ? core.run.TickMode == 4 : core.correction.TargetTick == kNoTargetTick) Tick(5);
    ASSERT_FALSE(clock.RightEnabled());
    ASSERT_EQ(clock.EnableCalls(), booked ? 1 : 0);

    ASSERT_TRUE(StartMenuSynchronization(core));
    EXPECT_EQ(core.run.TickMode, 99);
    EXPECT_FALSE(mmTimer.Running());
    EXPECT_EQ(mmTimer.killed.back(), id);
    EXPECT_EQ(desktop.TimerPeriod(), 99);
    EXPECT_FALSE(clock.RightEnabled());
    EXPECT_TRUE(core.run.RunActive);
    EXPECT_FALSE(desktop.Enabled(256));
    EXPECT_EQ(std::filesystem::exists(Path("ZEBW.LOG")), booked);
    EXPECT_EQ(core.run.RunResult, 0);
    // Back to idle for the next round.
    core.run.RunActive = false;
    SwitchTickMode(core, core.settings.DisplayPeriod);
  }
}

TEST_F(CorrectionRunTest, ACorrectionEndedForAFailedSynchronizationLeavesTheMenuUsable) {
  SetPending(150);
  ASSERT_TRUE(StartMenuCorrection(core));
  // An IBM under NT whose helper cannot be started.
  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOsNt;
  process.fails = true;
  EXPECT_FALSE(StartMenuSynchronization(core));
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(core.run.RunActive);
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
}

TEST_F(CorrectionRunTest, MenuCorrectionRefusedWithNothingToCorrect) {
  struct Case {
    int32_t pending;
    bool ibm95;
  } cases[] = {{0, false}, {8640000, false}, {-9000000, false}, {30, true}};
  for (const Case& c : cases) {
    core.settings.Machine = c.ibm95 ? kMachineIbm : kMachinePc98;
    core.settings.OS = c.ibm95 ? kOs95 : kOsNt;
    core.history.RtcFraction = 30;
    SetPending(c.pending);
    const auto boxes = desktop.Boxes().size();
    const int beeps = desktop.Beeps();
    EXPECT_FALSE(StartMenuCorrection(core)) << c.pending;
    ASSERT_EQ(desktop.Boxes().size(), boxes + 1);
    EXPECT_EQ(desktop.Boxes().back().caption, "Horalta");
    EXPECT_EQ(desktop.Boxes().back().text, "Can't correct your system time.");
    EXPECT_EQ(desktop.Boxes().back().icon, BoxIcon::Warning);
    EXPECT_EQ(desktop.Beeps(), beeps + 1);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(core.run.RunActive);
  }
}

TEST_F(CorrectionRunTest, MenuCorrectionNeedsTheHelperOnAnIbmUnderNt) {
  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOsNt;
  SetPending(150);
  process.fails = true;
  EXPECT_FALSE(StartMenuCorrection(core));
  EXPECT_EQ(core.clockAccess.NtHelperState, 0);
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(desktop.Enabled(257));
  process.fails = false;
  ASSERT_TRUE(StartMenuCorrection(core));
  EXPECT_EQ(core.clockAccess.NtHelperState, 2);
  ASSERT_TRUE(RunToIdle(5));
  // After the clock was changed, the helper runs once more with "G".
  EXPECT_EQ(core.clockAccess.NtHelperState, 3);
  ASSERT_EQ(process.runs.size(), 3u);
  EXPECT_EQ(process.runs[1].substr(process.runs[1].size() - 2), " S");
  EXPECT_EQ(process.runs[2].substr(process.runs[2].size() - 2), " G");
}

TEST_F(CorrectionRunTest, HardwareClockPhaseOnAnIbmUnder95) {
  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOs95;
  core.history.RtcFraction = 30;
  SetPending(150);
  EXPECT_EQ(TargetFraction(core, 150), 80);
  ASSERT_TRUE(StartMenuCorrection(core));
  ASSERT_TRUE(RunToIdle(5));
  EXPECT_TRUE(process.runs.empty());
  // The 1.20 s step (150 less the 30 phase, rounded up) at 0.80 s books the
  // whole 150 and keeps where in the second it was taken.
  EXPECT_EQ(core.correction.TargetTick, 160);
  EXPECT_EQ(core.history.RtcFraction, 80);
  EXPECT_EQ(PendingCorrection(core), 0);
  ASSERT_EQ(clock.SetCalls().size(), 1u);

  // Only the phase left to take up: the clock is set to its own second and
  // nothing is booked or logged.
  SetLogLine(core, "");
  EXPECT_TRUE(StepClock(core, 0, clock.InstantOf(At(2026, 12, 18, 11, 0, 0, 0))));
  EXPECT_EQ(clock.SetCalls().back(), At(2026, 12, 18, 11, 0, 0));
  EXPECT_EQ(LogLineText(core), "");
}

// The exact step moves the clock by the correction to the nanosecond,
// relative to itself; the log line shows the time stepped to as the nearest
// whole second; no step changes the date, nor the date its line shows.
TEST_F(CorrectionRunTest, StepClockMovesTheClockByExactlyTheCorrection) {
  struct Case {
    int32_t correction;
    SYSTEMTIME reading;
    bool set;
    SYSTEMTIME shown;
  } cases[] = {
      {150, At(2026, 12, 18, 10, 0, 0, 500), true, At(2026, 12, 18, 10, 0, 2)},
      {150, At(2026, 12, 18, 10, 0, 0, 497), true, At(2026, 12, 18, 10, 0, 2)},
      {-150, At(2026, 12, 18, 10, 0, 0, 500), true, At(2026, 12, 18, 9, 59, 59)},
      {-30, At(2026, 12, 18, 10, 0, 0, 300), true, At(2026, 12, 18, 10, 0, 0)},
      {-1, At(2026, 12, 18, 10, 0, 0, 10), true, At(2026, 12, 18, 10, 0, 0)},
      {-360000, At(2026, 12, 18, 10, 30, 0, 0), true, At(2026, 12, 18, 9, 30, 0)},
      {150, At(2026, 12, 18, 23, 59, 58, 500), false, {}},  // exactly midnight
      {150, At(2026, 12, 18, 23, 59, 58, 499), false, {}},  // shown as midnight
      {-6001, At(2026, 12, 18, 0, 0, 30, 990), false, {}},
      {0, At(2026, 12, 18, 10, 0, 0, 0), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.correction << " at " << c.reading.wSecond << "." << c.reading.wMilliseconds);
    clock.Set(c.reading);
    const int64_t before = clock.NowNs();
    const auto steps = clock.StepsNs().size();
    SetLogLine(core, "");
    EXPECT_EQ(StepClock(core, c.correction, before), c.set);
    ASSERT_EQ(clock.StepsNs().size(), steps + (c.set ? 1 : 0));
    EXPECT_TRUE(clock.SetAsOf().empty()) << "no absolute set";
    if (c.set) {
      EXPECT_EQ(clock.StepsNs().back(), int64_t(c.correction) * 10000000);
      EXPECT_EQ(clock.NowNs() - before, int64_t(c.correction) * 10000000);
      EXPECT_EQ(LogLineText(core), FormatLogTime(0, c.shown));
    } else {
      EXPECT_EQ(clock.NowNs(), before);
      EXPECT_EQ(LogLineText(core), "");
    }
  }
}

// The tick arithmetic (the battery-clock path, and the benches' comparison).
TEST_F(CorrectionRunTest, StepClockRoundsTheSecondsUpAndClearsTheMilliseconds) {
  core.clockAccess.TickArithmetic = true;
  struct Case {
    int32_t correction;
    SYSTEMTIME reading;
    bool set;
    SYSTEMTIME to;
  } cases[] = {
      {150, At(2026, 12, 18, 10, 0, 0, 500), true, At(2026, 12, 18, 10, 0, 2)},
      {-150, At(2026, 12, 18, 10, 0, 0, 500), true, At(2026, 12, 18, 9, 59, 59)},
      {-30, At(2026, 12, 18, 10, 0, 0, 300), true, At(2026, 12, 18, 10, 0, 0)},
      {100, At(2026, 12, 18, 10, 0, 0, 0), true, At(2026, 12, 18, 10, 0, 1)},
      {6001, At(2026, 12, 18, 10, 59, 59, 990), true, At(2026, 12, 18, 11, 1, 0)},
      {359999, At(2026, 12, 18, 10, 0, 0, 10), true, At(2026, 12, 18, 11, 0, 0)},
      {-360000, At(2026, 12, 18, 10, 30, 0, 0), true, At(2026, 12, 18, 9, 30, 0)},
      {200, At(2026, 12, 18, 23, 59, 59, 0), false, {}},
      {-6001, At(2026, 12, 18, 0, 0, 30, 990), false, {}},
      {8640000, At(2026, 12, 18, 0, 0, 0, 0), false, {}},
      {0, At(2026, 12, 18, 10, 0, 0, 0), false, {}},
  };
  for (const Case& c : cases) {
    const auto calls = clock.SetCalls().size();
    SetLogLine(core, "");
    EXPECT_EQ(StepClock(core, c.correction, clock.InstantOf(c.reading)), c.set) << c.correction;
    ASSERT_EQ(clock.SetCalls().size(), calls + (c.set ? 1 : 0));
    if (c.set) {
      EXPECT_EQ(clock.SetCalls().back(), c.to) << c.correction;
      EXPECT_EQ(LogLineText(core), FormatLogTime(0, c.to));
    } else {
      EXPECT_EQ(LogLineText(core), "");
    }
  }
}

TEST_F(CorrectionRunTest, BookingIsTheStepOrByTicksCountsThePartOfTheSecondGoneBy) {
  // Exact: what was stepped, wherever in the second.
  for (int fraction : {0, 37, 99}) {
    core.history.AppliedCorrection = 7;
    SetLogLine(core, "12/18/26 10:00:02");
    ASSERT_TRUE(BookCorrection(core, 151, fraction));
    EXPECT_EQ(core.history.AppliedCorrection, 7 + 151);
    EXPECT_EQ(LogLineText(core), "12/18/26 10:00:02" + CorrectionText(151));
  }
  core.clockAccess.TickArithmetic = true;
  struct Case {
    int32_t stepped;
    int fraction;  // where in the second the step was taken
    int32_t booked;
  } cases[] = {{150, 50, 150}, {150, 49, 151}, {-150, 50, -150},
               {-30, 30, -30}, {100, 0, 100},  {-1, 1, -1}};
  for (const Case& c : cases) {
    core.history.AppliedCorrection = 7;
    SetLogLine(core, "12/18/26 10:00:02");
    core.log.LogLinePending = false;
    ASSERT_TRUE(BookCorrection(core, c.stepped, c.fraction));
    EXPECT_EQ(core.history.AppliedCorrection - 7, c.booked);
    EXPECT_EQ(LogLineText(core), "12/18/26 10:00:02" + CorrectionText(c.booked));
    EXPECT_TRUE(core.log.LogLinePending);
  }
  EXPECT_FALSE(BookCorrection(core, 0, 0));
  EXPECT_FALSE(BookCorrection(core, 8640000, 0));  // a day or more is never stepped

  // Where in its second a tick falls, to the nearest centisecond.
  struct Fraction {
    int tick, perSecond, cs;
  } fractions[] = {{100, 200, 50}, {1, 166, 1}, {1, 250, 0}, {2, 250, 1},
                   {165, 166, 99}, {0, 200, 0}, {3, 0, 0}};
  for (const Fraction& f : fractions) {
    EXPECT_EQ(StepFraction(f.tick, f.perSecond), f.cs) << f.tick << "/" << f.perSecond;
  }
}

// What is booked is what the clock moved, exactly (on the battery-clock
// path within the one tick the step can come late): with a drift so fast that
// the pending amount grows by centiseconds while the run waits and once
// the clock has moved, with a -1 cs step that truncating called nothing,
// and with a damaged history whose amounts reach the ends of their range.
TEST_F(CorrectionRunTest, TheBookingIsWhatTheStepMoved) {
  struct Case {
    const char* name;
    int tickMs;
    int32_t driftRate;    // HourStamps per cs
    int32_t applied;      // AppliedCorrection, with the last sync an hour back
    int32_t rtcFraction;  // the IBM/95 path when not 0
    int32_t stepped;      // the step the target is computed for
  } cases[] = {
      // One cs every 0.36 s: the target, three seconds in, is for 10008 -
      // 9811 = 197 cs (+2 s at 0.03 s); once the clock has moved, 202 cs
      // are pending, whose step would be 3 s.
      {"fast drift", 5, 1, 9811, 0, 197},
      // A slow drift keeps -1 cs pending; 167 ticks a second put the step
      // 0.6 cs into its second.
      {"-1 cs, 6 ms ticks", 6, 100000, 0, 0, -1},
      {"damaged history", 5, 1, INT32_MIN, INT32_MAX - 150, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool rtc = c.rtcFraction != 0;
    core.settings.Machine = rtc ? kMachineIbm : kMachinePc98;
    core.settings.OS = rtc ? kOs95 : kOsNt;
    core.history.RtcFraction = c.rtcFraction;
    const SYSTEMTIME ref = FromEpochMs(ToEpochMs(clock.LocalNow()) - 3600000);
    core.history.LastSyncDate = DateKeyOf(ref);
    core.history.LastSyncTime = HourStampOf(ref);
    core.history.DriftRate = c.driftRate;
    if (c.driftRate == 100000) {
      SetPending(c.stepped);
    } else {
      core.history.AppliedCorrection = c.applied;
    }
    const int64_t before = OffsetMs();
    const int64_t appliedBefore = core.history.AppliedCorrection;
    ASSERT_TRUE(StartMenuCorrection(core));
    ASSERT_TRUE(RunToIdle(c.tickMs));
    ASSERT_EQ(core.run.RunResult, 2) << "the step was taken and booked";
    const int32_t stepped = core.correction.TargetCorrection;
    const int64_t booked = int64_t(core.history.AppliedCorrection) - appliedBefore;
    const int64_t movedMs = OffsetMs() - before;
    if (rtc) {
      // The hardware clock's phase is booked with the step, not moved by it.
      EXPECT_EQ(booked, int64_t(INT32_MAX)) << "held at the end of the range";
      EXPECT_NEAR(double(movedMs), 1500, c.tickMs);
    } else {
      EXPECT_EQ(stepped, c.stepped);
      EXPECT_EQ(booked, stepped);
      EXPECT_EQ(booked * 10, movedMs);
    }
    std::remove(Path("ZEBW.LOG").c_str());
  }
}

class TryStartTest : public CorrectionRunTest {
 protected:
  void SetUp() override {
    CorrectionRunTest::SetUp();
    core.settings.Options[5] = 0;  // Show Error off: notices stay pending
    Arm();
  }
  // A scheduled run waiting in mode 99.
  void Arm() {
    SwitchTickMode(core, core.settings.DisplayPeriod);
    SwitchTickMode(core, 99);
    core.run.RunActive = false;
    desktop.EnableCommand(256, true);
    desktop.EnableCommand(257, true);
    core.run.RetryWait = 30;
  }
};

TEST_F(TryStartTest, ThresholdDontCorrectAndTheStartUpCheck) {
  struct Case {
    const char* name;
    long correct;
    int32_t pending;
    bool startup;
    int machine;
    bool showDialog;
    bool dontCorrect;
    bool starts;
    const char* notice;
  } cases[] = {
      {"below Correct 5", 5, 40, false, kMachinePc98, true, false, false,
       "Abort 400ms correction."},
      {"at Correct 4", 4, 40, false, kMachinePc98, true, false, true, nullptr},
      {"negative above", 5, -60, false, kMachinePc98, true, false, true, nullptr},
      {"negative below", 5, -45, false, kMachinePc98, true, false, false,
       "Abort -450ms correction."},
      {"quietly without Show Dialog", 5, 40, false, kMachinePc98, false, false, false, nullptr},
      {"start-up check skips it", 5, 40, true, kMachineIbm, true, false, true, nullptr},
      {"not on a PC98", 5, 40, true, kMachinePc98, true, false, false, "Abort 400ms correction."},
      {"nothing pending", 0, 0, false, kMachinePc98, true, false, false, nullptr},
      {"nothing pending at start-up", 5, 0, true, kMachineIbm, true, false, false, nullptr},
      {"a day or more", 0, 8640000, false, kMachinePc98, true, false, false, nullptr},
      {"Don't Correct", 0, 150, false, kMachinePc98, true, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arm();
    core.settings.Correct = c.correct;
    core.settings.Machine = c.machine;
    core.settings.Options[6] = c.showDialog;
    core.settings.Options[2] = c.dontCorrect;
    SetPending(c.pending);
    TryStartCorrection(core, c.startup);
    if (c.starts) {
      EXPECT_EQ(core.run.TickMode, 4);
      EXPECT_EQ(desktop.TimerPeriod(), 4);
      EXPECT_EQ(core.run.StatusText(), "CORRECT");
      EXPECT_TRUE(core.run.RunActive);
      EXPECT_FALSE(desktop.Enabled(257));
      EXPECT_EQ(core.correction.TargetTick, kNoTargetTick);
    } else {
      EXPECT_TRUE(Idle());
      EXPECT_EQ(desktop.TimerPeriod(), core.settings.DisplayPeriod);
      EXPECT_FALSE(core.run.RunActive);
      EXPECT_TRUE(desktop.Enabled(257));
    }
    EXPECT_EQ(core.notices.flags[13] == 1, c.notice != nullptr);
    if (c.notice) {
      EXPECT_EQ(NoticeText(core, 13), c.notice);
    }
    ClearNotices(core);
  }
}

TEST_F(TryStartTest, AScheduledCorrectionRunsToItsEnd) {
  SetPending(-150);
  TryStartCorrection(core, false);
  ASSERT_EQ(core.run.TickMode, 4);
  ASSERT_TRUE(RunToIdle(5));
  EXPECT_EQ(OffsetMs(), -1500);
  EXPECT_NE(ReadText(Path("ZEBW.LOG")).find("  -1.50 Correction\n"), std::string::npos);
}

TEST_F(TryStartTest, ATimerThatCannotBeMadeLeavesTheProgramIdle) {
  core.settings.MmTimer = 1;
  core.run.UseMmTimer = true;
  mmTimer.fails = true;
  SetPending(150);
  TryStartCorrection(core, false);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(desktop.TimerPeriod(), core.settings.DisplayPeriod);
  EXPECT_FALSE(core.run.RunActive);
  EXPECT_EQ(core.notices.flags[8], 1);
}

}  // namespace
}  // namespace horalta::test
