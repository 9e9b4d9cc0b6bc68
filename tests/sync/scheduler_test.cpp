#include "sync/scheduler.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "correction/history.h"
#include "platform/calendar.h"
#include "sync/core_fixture.h"
#include "sync/notices.h"
#include "sync/sync_log.h"

namespace horalta::test {
namespace {

// Records whether a full repaint was asked for when each refresh came.
class RedrawDesktop : public FakeDesktop {
 public:
  explicit RedrawDesktop(const bool& redrawAll) : redrawAll_(redrawAll) {}
  void RefreshDisplay(bool animate) override {
    seen.push_back(redrawAll_);
    FakeDesktop::RefreshDisplay(animate);
  }
  std::vector<bool> seen;

 private:
  const bool& redrawAll_;
};

class SchedulerTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core.settings.Options[5] = 0;  // Show Error off unless a test wants it
    core.settings.Options[6] = 0;  // Show Dialog off likewise
    Start(At(2026, 12, 18, 10, 17, 30));
  }
  // The program as it is after its window was made.
  void Start(const SYSTEMTIME& now) {
    clock.Set(now);
    core.run.TickMode = core.settings.DisplayPeriod;
    desktop.StartWindowTimer(core.settings.DisplayPeriod);
  }
  // The display timer's ticks over `ms` of clock time, every `period` ms;
  // idle ticks stop where they arm a run.
  void Run(int64_t ms, int period = 200) {
    for (int64_t t = 0; t < ms; t += period) {
      clock.AdvanceMs(period);
      TimerTick(core);
      if (period != 99 && Armed()) return;
    }
  }
  // The schedule as at program start.
  void Fresh() {
    core.run.NextHour = 24;
    core.run.NextMinute = 60;
    core.run.LastMinute = 61;
    core.run.LastHour = 25;
    core.run.LastSecond = 0;
  }
  void GoTo(const SYSTEMTIME& t) {
    clock.Set(t);
    TimerTick(core);
  }
  bool Armed() const { return core.run.TickMode == 99; }
  void BackToIdle() { SwitchTickMode(core, core.settings.DisplayPeriod); }
  void SetLastSync(int daysAgo) {
    const SYSTEMTIME then = FromEpochMs(ToEpochMs(clock.LocalNow()) - daysAgo * 86400000LL);
    core.history.LastSyncDate = DateKeyOf(then);
  }
};

TEST_F(SchedulerTest, TheFirstNewSecondArmsTheStartUpCheck) {
  for (bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "in the tray" : "window");
    Fresh();
    core.settings.InTray = tray;
    const int moves = desktop.TrayMoves();
    core.run.FailedAttempts = 2;  // left by an earlier run
    GoTo(At(2026, 12, 18, 10, 17, 30));
    ASSERT_TRUE(Armed());
    EXPECT_EQ(desktop.TimerPeriod(), 99);
    EXPECT_TRUE(core.run.StartupRun);
    EXPECT_EQ(desktop.TrayMoves(), moves + (tray ? 1 : 0));
    // No AdjustTime: every AdjustInt hours from now.
    EXPECT_EQ(core.run.NextHour, 22);
    EXPECT_EQ(core.run.NextMinute, 17);
    EXPECT_EQ(core.run.RetryWait, 30);
    EXPECT_EQ(core.run.WaitCounter, 1);
    EXPECT_EQ(core.run.MinTicks, 8);
    EXPECT_EQ(core.run.SyncState, AwaitModemReset);
    EXPECT_EQ(core.run.FailedAttempts, 0);  // a new run gets its three attempts
    EXPECT_TRUE(core.run.SyncDue);          // no synchronization recorded yet
    BackToIdle();
  }
}

TEST_F(SchedulerTest, NextCheckTime) {
  struct Case {
    int adjustTime, adjustInt;
    SYSTEMTIME now;
    bool set;
    int hour, minute;
    int adjustTimeAfter;
  } cases[] = {
      {330, 12, At(2026, 12, 18, 10, 0, 0), true, 15, 30, 330},
      {330, 12, At(2026, 12, 18, 15, 30, 0), true, 3, 30, 330},
      {330, 12, At(2026, 12, 18, 3, 29, 0), true, 3, 30, 330},
      {2359, 1, At(2026, 12, 18, 23, 59, 0), true, 0, 59, 2359},
      {30, 6, At(2026, 12, 18, 23, 59, 0), true, 0, 30, 30},
      // Seven hours do not divide the day: 01, 08, 15, 22 and again 01.
      {100, 7, At(2026, 12, 18, 20, 0, 0), true, 22, 0, 100},
      {100, 7, At(2026, 12, 18, 22, 0, 0), true, 1, 0, 100},
      // A period of 0: once a day at AdjustTime, never the current minute.
      {330, 0, At(2026, 12, 18, 10, 0, 0), true, 3, 30, 330},
      {330, 0, At(2026, 12, 18, 3, 30, 0), true, 3, 30, 330},
      {0, 12, At(2026, 12, 18, 10, 0, 0), false, 24, 60, 0},
      {2460, 12, At(2026, 12, 18, 10, 0, 0), false, 24, 60, 2460},
      {2500, 12, At(2026, 12, 18, 10, 0, 0), false, 24, 60, 0},
      {-30, 12, At(2026, 12, 18, 10, 0, 0), false, 24, 60, -30},
  };
  for (const Case& c : cases) {
    core.run.NextHour = 24;
    core.run.NextMinute = 60;
    core.settings.AdjustTime = c.adjustTime;
    core.settings.AdjustInt = c.adjustInt;
    SCOPED_TRACE(testing::Message() << c.adjustTime << " every " << c.adjustInt << " at "
                                    << c.now.wHour << ":" << c.now.wMinute);
    EXPECT_EQ(NextCheckTime(core, c.now), c.set);
    EXPECT_EQ(core.run.NextHour, c.hour);
    EXPECT_EQ(core.run.NextMinute, c.minute);
    EXPECT_EQ(core.settings.AdjustTime, c.adjustTimeAfter);
  }
}

TEST_F(SchedulerTest, ArmingWithoutACheckTimeCountsFromNow) {
  struct Case {
    int adjustTime, adjustInt;
    SYSTEMTIME armedAt;
    int hour, minute;
  } cases[] = {
      {0, 12, At(2026, 12, 18, 10, 17, 30), 22, 17},
      {0, 12, At(2026, 12, 18, 15, 5, 30), 3, 5},
      {2460, 3, At(2026, 12, 18, 22, 40, 30), 1, 40},
      {0, 0, At(2026, 12, 18, 10, 17, 30), 10, 17},
  };
  for (const Case& c : cases) {
    core.settings.AdjustTime = c.adjustTime;
    core.settings.AdjustInt = c.adjustInt;
    Fresh();
    GoTo(c.armedAt);
    ASSERT_TRUE(Armed());
    EXPECT_EQ(core.run.NextHour, c.hour);
    EXPECT_EQ(core.run.NextMinute, c.minute);
    BackToIdle();
  }
}

TEST_F(SchedulerTest, ChecksComeOnceAtTheirMinute) {
  core.settings.AdjustTime = 330;
  core.settings.AdjustInt = 12;
  GoTo(At(2026, 12, 18, 10, 0, 30));  // the start-up check
  ASSERT_TRUE(Armed());
  EXPECT_EQ(core.run.NextHour, 15);
  BackToIdle();
  GoTo(At(2026, 12, 18, 15, 29, 59));
  EXPECT_FALSE(Armed());
  Run(1000);
  ASSERT_TRUE(Armed());
  EXPECT_FALSE(core.run.StartupRun);
  EXPECT_EQ(core.run.NextHour, 3);
  EXPECT_EQ(core.run.NextMinute, 30);
  BackToIdle();
  // The rest of the minute does not arm again.
  Run(59000);
  EXPECT_FALSE(Armed());
}

TEST_F(SchedulerTest, IntervalDecidesBetweenSynchronizationAndCorrection) {
  struct Case {
    int interval;
    int daysAgo;  // -1: none recorded
    bool dontSynchronize;
    bool due;
  } cases[] = {
      {0, 0, false, true},  {0, 1, false, true},  {0, 1, true, false},
      {7, -1, false, true}, {7, 6, false, false}, {7, 7, false, true},
      {7, 8, true, false},  {1, 0, false, false}, {1, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Interval " << c.interval << ", " << c.daysAgo);
    core.settings.Interval = c.interval;
    core.settings.Options[1] = c.dontSynchronize;
    core.history.LastSyncDate = 0;
    if (c.daysAgo >= 0) SetLastSync(c.daysAgo);
    EXPECT_EQ(SyncIsDue(core, c.interval), c.due);
    core.run.NextHour = 24;
    core.run.LastMinute = 61;
    clock.AdvanceMs(1000);
    TimerTick(core);
    ASSERT_TRUE(Armed());
    EXPECT_EQ(core.run.SyncDue, c.due);
    BackToIdle();
  }
}

TEST_F(SchedulerTest, AConfirmedConfigurationShortensTheNextWait) {
  core.settings.Configured = 1;
  core.settings.Wait = 45;
  GoTo(At(2026, 12, 18, 10, 17, 30));
  ASSERT_TRUE(Armed());
  EXPECT_EQ(core.run.RetryWait, 5);
  EXPECT_EQ(core.settings.Configured, 2);
  BackToIdle();
  NoteResume(core);
  GoTo(At(2026, 12, 18, 10, 18, 0));
  ASSERT_TRUE(Armed());
  EXPECT_EQ(core.run.RetryWait, 45);
}

TEST_F(SchedulerTest, AutoExitCountsIdleMinutesOnly) {
  GoTo(At(2026, 12, 18, 10, 17, 30));  // the start-up check
  BackToIdle();
  core.settings.AutoCloseLeft = 2;
  // A minute spent in a run does not count.
  SwitchTickMode(core, 99);
  core.run.MinTicks = 10000;
  Run(60000, 99);
  BackToIdle();
  EXPECT_EQ(core.settings.AutoCloseLeft, 2);
  // Nor one with a notice on screen.
  core.notices.flags[5] = 2;
  Run(60000);
  EXPECT_EQ(core.settings.AutoCloseLeft, 2);
  core.notices.flags[5] = 0;
  Run(60000);
  EXPECT_EQ(core.settings.AutoCloseLeft, 1);
  EXPECT_TRUE(desktop.PostedCommands().empty());
  Run(60000);
  EXPECT_EQ(core.settings.AutoCloseLeft, 0);
  EXPECT_EQ(desktop.PostedCommands(), (std::vector<std::pair<int, int>>{{258, 0}}));
  Run(180000);
  EXPECT_EQ(desktop.PostedCommands().size(), 1u);
}

TEST_F(SchedulerTest, AfterAResumeTheNextMinuteChangeChecksAsAtStartUp) {
  GoTo(At(2026, 12, 18, 10, 17, 30));
  BackToIdle();
  for (int power : {0, 1}) {
    core.settings.Power = power;
    core.settings.InTray = true;
    const int moves = desktop.TrayMoves();
    NoteResume(core);
    Run(1000);
    EXPECT_FALSE(Armed()) << "not before the minute changes";
    Run(60000);
    EXPECT_EQ(Armed(), power == 1);
    if (power == 1) {
      EXPECT_TRUE(core.run.StartupRun);
      EXPECT_EQ(desktop.TrayMoves(), moves + 1);
      BackToIdle();
    }
  }
}

TEST_F(SchedulerTest, ACheckMinuteMissedDuringARunWaitsForTheNextDay) {
  GoTo(At(2026, 12, 18, 10, 17, 30));
  BackToIdle();
  core.run.NextHour = 11;
  core.run.NextMinute = 0;
  GoTo(At(2026, 12, 18, 10, 59, 30));
  // A run is under way over 11:00 (its waiting step held back).
  ArmMenuRun(core);
  core.run.MinTicks = 10000;
  Run(90000, 99);
  BackToIdle();
  Run(60000);
  EXPECT_FALSE(Armed());
  EXPECT_EQ(core.run.NextHour, 11);
  EXPECT_EQ(core.run.NextMinute, 0);
  GoTo(At(2026, 12, 19, 10, 59, 59));
  Run(1000);
  EXPECT_TRUE(Armed());
}

TEST_F(SchedulerTest, MidnightIsRedrawnOneSecondLate) {
  RedrawDesktop redraw(core.run.RedrawAll);
  core.desktop = &redraw;
  GoTo(At(2026, 12, 18, 23, 59, 58));
  BackToIdle();
  core.run.RedrawAll = false;  // the face drew it
  redraw.seen.clear();
  Run(3000);
  // 23:59:59, 00:00:00, 00:00:01: the full repaint comes with the third.
  EXPECT_EQ(redraw.seen, (std::vector<bool>{false, false, true}));
  core.desktop = &desktop;
}

TEST_F(SchedulerTest, TheIdleTickRefreshesOnceASecond) {
  GoTo(At(2026, 12, 18, 10, 17, 30));
  BackToIdle();
  const int refreshes = desktop.Refreshes();
  Run(10000);
  EXPECT_EQ(desktop.Refreshes() - refreshes, 10);
}

TEST_F(SchedulerTest, TheIdleTickClosesAStoppedPortWhenNoNoticeIsShowing) {
  GoTo(At(2026, 12, 18, 10, 17, 30));
  BackToIdle();
  core.run.StopListening = 1;
  core.notices.flags[7] = 2;
  Run(2000);
  EXPECT_EQ(core.run.StopListening, 1);
  core.notices.flags[7] = 0;
  Run(1000);
  EXPECT_EQ(core.run.StopListening, 2);
}

TEST_F(SchedulerTest, ATimerThatCannotBeMadeKeepsTheMode) {
  core.run.RetryWait = 30;  // an automatic run: its notices wait
  desktop.SetTimerFails(true);
  EXPECT_FALSE(SwitchTickMode(core, 99));
  EXPECT_EQ(core.run.TickMode, core.settings.DisplayPeriod);
  EXPECT_EQ(core.notices.flags[8], 1);
  desktop.SetTimerFails(false);
  EXPECT_TRUE(SwitchTickMode(core, 99));
  EXPECT_EQ(core.run.TickMode, 99);
}

TEST_F(SchedulerTest, MultimediaEventsDriveModesFiveAndFour) {
  core.run.RetryWait = 30;
  core.run.UseMmTimer = true;
  core.mm = MmValues{2, 5, 10, 177};
  SwitchTickMode(core, 99);
  core.run.LastSecond = 42;
  ASSERT_TRUE(SwitchTickMode(core, 5));
  EXPECT_EQ(desktop.TimerPeriod(), 0);
  EXPECT_EQ(mmTimer.period, 10);
  EXPECT_EQ(mmTimer.resolution, 2);
  EXPECT_EQ(core.run.TimeoutSecond, 42);
  EXPECT_EQ(core.run.TimeoutArmed, 0);
  const int id = core.run.MmTimerId;
  ASSERT_NE(id, 0);
  ASSERT_TRUE(SwitchTickMode(core, core.settings.DisplayPeriod));
  EXPECT_EQ(mmTimer.killed, std::vector<int>{id});
  EXPECT_EQ(core.run.MmTimerId, 0);
  EXPECT_EQ(desktop.TimerPeriod(), core.settings.DisplayPeriod);

  ASSERT_TRUE(SwitchTickMode(core, 4));
  EXPECT_EQ(mmTimer.period, 5);
  mmTimer.fails = true;
  SwitchTickMode(core, core.settings.DisplayPeriod);
  EXPECT_FALSE(SwitchTickMode(core, 4));
  EXPECT_EQ(core.notices.flags[8], 1);
}

TEST_F(SchedulerTest, TheEndOfARunThatChangedTheClockIsReported) {
  for (bool showDialog : {false, true}) {
    SCOPED_TRACE(showDialog ? "Show Dialog" : "quiet");
    core.settings.Options[6] = showDialog;
    core.settings.Options[5] = 0;  // Show Error off
    core.run.RetryWait = 30;       // an automatic run
    SwitchTickMode(core, 99);
    SetLogLine(core, "12/18/26 10:00:05  +0.25 Synchronization");
    core.log.LogLinePending = true;
    core.log.RunSucceeded = true;
    RaiseNotice(core, 12);
    core.run.RunResult = 1;
    const size_t boxes = desktop.Boxes().size();
    ASSERT_TRUE(SwitchTickMode(core, core.settings.DisplayPeriod));
    EXPECT_EQ(core.run.RunResult, 2);
    EXPECT_FALSE(AnyNoticeWaiting(core));
    const auto shown = desktop.Boxes();
    if (showDialog) {
      ASSERT_EQ(shown.size(), boxes + 2);
      EXPECT_EQ(shown[boxes].caption, "ZEB");
      EXPECT_EQ(shown[boxes].text, "12/18/26 10:00:05  +0.25 Synchronization");
      EXPECT_EQ(shown[boxes + 1].text, "Error tendency data is not updated.");
    } else {
      EXPECT_EQ(shown.size(), boxes);
    }
    std::ifstream log(Path("ZEBW.LOG"));
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "12/18/26 10:00:05  +0.25 Synchronization");
    EXPECT_EQ(std::filesystem::file_size(Path("ZEBW.HIS")), 36u);
    std::remove(Path("ZEBW.LOG").c_str());
  }
}

TEST_F(SchedulerTest, RecordsThatCannotBeWrittenRaiseNoticeNine) {
  core.programDir = Path("missing/");
  core.run.RetryWait = 0;  // a menu run shows its notices at the end
  SwitchTickMode(core, 99);
  core.run.RunResult = 1;
  SwitchTickMode(core, core.settings.DisplayPeriod);
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_EQ(desktop.Boxes()[0].text, "Can't create a file.");
}

TEST_F(SchedulerTest, NoticesAtTheEndOfMenuAndAutomaticRuns) {
  struct Case {
    int retryWait;
    bool showError;
    size_t boxes;
  } cases[] = {{0, false, 1}, {30, false, 0}, {30, true, 1}};
  for (const Case& c : cases) {
    core.run.RetryWait = c.retryWait;
    core.settings.Options[5] = c.showError;
    SwitchTickMode(core, 99);
    RaiseNotice(core, 5);
    const size_t boxes = desktop.Boxes().size();
    SwitchTickMode(core, core.settings.DisplayPeriod);
    EXPECT_EQ(desktop.Boxes().size() - boxes, c.boxes);
    ClearNotices(core);
  }
}

TEST_F(SchedulerTest, AFailedAutomaticTelephonyAttemptIsArmedAgain) {
  core.settings.Wait = 40;
  SwitchTickMode(core, 99);
  core.run.RunUsesTelephony = true;
  core.run.SyncDue = true;
  core.run.RetryWait = 5;
  core.run.RunResult = 0;
  core.run.WaitCounter = 7;
  core.run.MinTicks = 10000;
  core.run.ModemCounter = 100;
  core.run.SetStatusText("DIALING");
  RaiseNotice(core, 1);
  ASSERT_TRUE(SwitchTickMode(core, core.settings.DisplayPeriod));
  EXPECT_EQ(core.run.TickMode, 99);
  EXPECT_EQ(desktop.TimerPeriod(), 99);
  EXPECT_EQ(core.run.RetryWait, 40);
  EXPECT_EQ(core.run.WaitCounter, 1);
  EXPECT_EQ(core.run.MinTicks, 8);
  EXPECT_EQ(core.run.ModemCounter, 0);
  EXPECT_EQ(core.run.StatusText(), "");
  EXPECT_EQ(core.run.FailedAttempts, 1);
  // Without a notice the run ends.
  ClearNotices(core);
  SwitchTickMode(core, 5);
  ASSERT_TRUE(SwitchTickMode(core, core.settings.DisplayPeriod));
  EXPECT_EQ(core.run.TickMode, core.settings.DisplayPeriod);
}

// A call lost once connected counts as a failed attempt: the third ends the
// run with its log line and no box, as every other failure does.
TEST_F(SchedulerTest, TheThirdLostTelephonyCallGivesTheRunUp) {
  core.settings.Wait = 40;
  core.run.RunUsesTelephony = true;
  core.run.SyncDue = true;
  core.run.RetryWait = 5;
  core.run.RunResult = 0;
  core.run.FailedAttempts = 2;
  core.run.ModemCounter = 100;  // the call's attempt
  SwitchTickMode(core, 5);
  RaiseNotice(core, kNoticeLineError);
  ASSERT_TRUE(SwitchTickMode(core, core.settings.DisplayPeriod));
  EXPECT_EQ(core.run.TickMode, core.settings.DisplayPeriod);
  EXPECT_EQ(core.run.FailedAttempts, 0);
  EXPECT_FALSE(AnyNoticeWaiting(core));
  EXPECT_TRUE(desktop.Boxes().empty());
  std::ifstream in(Path("ZEBW.LOG"));
  std::string log;
  std::getline(in, log);
  EXPECT_NE(log.find(" Error on requested line."), std::string::npos) << log;
}

TEST_F(SchedulerTest, MenuSynchronizationArmsAMenuRun) {
  core.run.RetryWait = 30;
  core.notices.LastNoticeId = 4;
  core.run.RunResult = 2;
  core.run.FailedAttempts = 2;
  ASSERT_TRUE(StartMenuSynchronization(core));
  EXPECT_TRUE(Armed());
  EXPECT_EQ(core.run.RetryWait, 0);
  EXPECT_EQ(core.run.FailedAttempts, 0);
  EXPECT_TRUE(core.run.SyncDue);
  EXPECT_TRUE(core.run.RunActive);
  EXPECT_EQ(core.run.RunResult, 0);
  EXPECT_EQ(core.notices.LastNoticeId, 0);
  EXPECT_FALSE(desktop.Enabled(256));
  EXPECT_FALSE(desktop.Enabled(257));
  // Refused while that run is active, as its greyed entry is.
  EXPECT_FALSE(StartMenuSynchronization(core));
  EXPECT_FALSE(StartMenuCorrection(core));
}

// A failed run's line is owed until it is written; a new run arming does
// not drop it with the notice it is made from.
TEST_F(SchedulerTest, ArmingWritesTheLineAnEarlierRunStillOwes) {
  struct Case {
    const char* name;
    std::function<void()> arm;
  } cases[] = {
      {"menu run", [&] { ASSERT_TRUE(StartMenuSynchronization(core)); }},
      {"scheduled run", [&] { Fresh(), Run(2000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Path("ZEBW.LOG").c_str());
    BackToIdle();
    core.run.RunActive = false;
    core.notices.LastNoticeId = 1;  // the last run ended with "BUSY"
    c.arm();
    EXPECT_TRUE(Armed());
    EXPECT_EQ(core.notices.LastNoticeId, 0);
    EXPECT_EQ(ReadText(Path("ZEBW.LOG")), "12/18/26 10:17:30 Host busy.\n");
    // Nothing owed: nothing written.
    BackToIdle();
    core.run.RunActive = false;
    c.arm();
    EXPECT_EQ(ReadText(Path("ZEBW.LOG")), "12/18/26 10:17:30 Host busy.\n");
  }
}

TEST_F(SchedulerTest, TheHelperRunsBeforeTheFirstRunOnAnIbmUnderNt) {
  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOsNt;
  process.fails = true;
  EXPECT_FALSE(StartMenuSynchronization(core));
  EXPECT_FALSE(Armed());
  EXPECT_EQ(core.clockAccess.NtHelperState, 0);
  EXPECT_TRUE(desktop.Enabled(256));
  process.fails = false;
  ASSERT_TRUE(StartMenuSynchronization(core));
  EXPECT_EQ(core.clockAccess.NtHelperState, 2);
  core.run.RunActive = false;
  BackToIdle();
  ASSERT_TRUE(StartMenuSynchronization(core));
  EXPECT_EQ(process.runs.size(), 2u);  // the failed start and the one "S"
}

// Check times are times of day on the local clock. One that the clock does
// not show on a summer-time change day (or jumps over) comes at the first
// minute after it; the repeated hour at the end of summer time brings no
// check time twice (the schedule follows the local clock, so the hour
// around the change holds two hours of instants between two checks).
TEST_F(SchedulerTest, CheckTimesAcrossSummerTimeChanges) {
  struct Case {
    const char* name;
    const char* zone;
    SYSTEMTIME startUtc;
    int adjustTime, adjustInt;
    int hours;                                 // how long the idle ticks run
    std::vector<std::pair<int, int>> armedAt;  // local hour and minute of each check
  } cases[] = {
      {"Berlin spring, hourly at :01",
       "Europe/Berlin",
       At(2026, 3, 28, 23, 0, 30),
       1,
       1,
       5,
       {{0, 0}, {0, 1}, {1, 1}, {3, 0}, {3, 1}, {4, 1}, {5, 1}}},
      {"Berlin autumn, hourly at :30",
       "Europe/Berlin",
       At(2026, 10, 24, 22, 0, 30),
       30,
       1,
       5,
       {{0, 0}, {0, 30}, {1, 30}, {2, 30}, {3, 30}}},
      {"Denver spring, daily at 02:30",
       "America/Denver",
       At(2026, 3, 8, 8, 55, 30),
       230,
       0,
       2,
       {{1, 55}, {3, 0}}},
      {"Denver autumn, every 12 h from 01:15",
       "America/Denver",
       At(2026, 11, 1, 6, 50, 30),
       115,
       12,
       3,
       {{0, 50}, {1, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneScope zone(c.zone);
    ManualClock zoned(ManualClock::ProcessZone{}, ToEpochMs(c.startUtc));
    core.clock = &zoned;
    core.settings.AdjustTime = c.adjustTime;
    core.settings.AdjustInt = c.adjustInt;
    Fresh();
    std::vector<std::pair<int, int>> armed;
    for (int64_t t = 0; t < int64_t(c.hours) * 3600000; t += 200) {
      zoned.AdvanceMs(200);
      TimerTick(core);
      if (Armed()) {
        armed.emplace_back(core.run.Now.wHour, core.run.Now.wMinute);
        BackToIdle();
      }
    }
    EXPECT_EQ(armed, c.armedAt);
    core.clock = &clock;
  }
}

// A clock set forward past a check time, in the idle mode or at the end of
// a run, brings the check at the first minute after it; a check time that
// went by in real time during the run is missed (above).
TEST_F(SchedulerTest, ACheckTimeTheClockIsSetPastComesAtOnce) {
  for (bool duringRun : {false, true}) {
    SCOPED_TRACE(duringRun ? "set at the end of a run" : "set while idle");
    GoTo(At(2026, 12, 18, 10, 17, 30));
    BackToIdle();
    core.run.NextHour = 11;
    core.run.NextMinute = 0;
    GoTo(At(2026, 12, 18, 10, 58, 10));
    Run(5000);
    if (duringRun) {
      ArmMenuRun(core);
      core.run.MinTicks = 10000;
      Run(20000, 99);
    }
    // The set: four minutes forward.
    clock.Set(FromEpochMs(ToEpochMs(clock.LocalNow()) + 240000));
    if (duringRun) BackToIdle();
    Run(1000);
    ASSERT_TRUE(Armed());
    EXPECT_EQ(core.run.Now.wHour, 11);
    EXPECT_EQ(core.run.Now.wMinute, 2);
    EXPECT_EQ(core.run.NextHour, 23);
    BackToIdle();
    // Once: the following minutes do not arm again.
    Run(120000);
    EXPECT_FALSE(Armed());
  }
}

}  // namespace
}  // namespace horalta::test
