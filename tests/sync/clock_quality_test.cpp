/*
 * Checks the report on how good the clock is: the last synchronization, the error predicted now,
 * the next call and the next correction. A test puts history, settings and schedule state into the
 * fixture's core, with the manual clock at 10:00:20 on 18 December 2026, and ComputeClockQuality
 * works the report out from them and from the log file. QualityItems turns it into four sentences
 * and QualityLine into one short line. ClockQualityModel must give the same answers as a fresh
 * computation while its inputs change.
 */
#include "sync/clock_quality.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "sync/core_fixture.h"
#include "sync/sync_log.h"

namespace horalta::test {
namespace {

class ClockQualityTest : public CoreFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, since it makes the directory that holds the log and hands the
    // manual clock to core.
    CoreFixture::SetUp();
    core.settings.Country = 2;  // day/month/year
    clock.Set(At(2026, 12, 18, 10, 0, 20));
  }
  // The program after its start-up check at 10:00 (AdjustTime 0: the next
  // check is AdjustInt hours on, at the same minute).
  void AfterStartUpCheck() {
    core.run.NextHour = 22;
    core.run.NextMinute = 0;
    core.run.LastMinute = 0;
  }
  // Synchronized at 09:30:00 today with the clock losing a second a day.
  void SynchronizedThisMorning(int32_t rate = 2400) {
    // LastSyncTime counts ten-thousandths of an hour, so 95000 is 9.5 h. DriftRate is how many of
    // those units make one centisecond of drift: a day has 240000, and 240000 / 2400 = 100 cs, or
    // 1 s. A negative rate is a clock that gains; 0 means no rate yet.
    core.history.LastSyncDate = 20261218;
    core.history.LastSyncTime = 95000;
    core.history.DriftRate = rate;
  }
  // Opening truncates, so a call replaces the whole log, and the stream is closed before anything
  // reads it.
  void WriteLog(const std::string& text) { std::ofstream(Path("ZEBW.LOG")) << text; }
  std::vector<std::string> Items() { return QualityItems(ComputeClockQuality(core)); }
};

TEST_F(ClockQualityTest, ItemsFollowTheHistoryTheScheduleAndTheSettings) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"a first start: the start-up check calls at once",
       [] {},
       {"Last synchronization: none yet", "Predicted error now: unknown: no synchronization yet",
        "Next call: 18/12/26 10:00", "Next correction: none: no drift rate yet"}},
      {"one synchronization, no rate yet",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning(0);
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: unknown: no drift rate yet", "Next call: 25/12/26 10:00",
        "Next correction: none: no drift rate yet"}},
      {"a rate: the next check corrects what it predicts, the call comes after Interval days",
       [this] {
         // From 09:30:00 to 10:00:20 is 5055 units, and 5055 / 2400 gives 2 cs, shown as +20 ms.
         // At the 22:00 check 125000 / 2400 gives 52 cs. Fractions are cut off.
         AfterStartUpCheck();
         SynchronizedThisMorning();
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 25/12/26 10:00",
        "Next correction: 18/12/26 22:00, about +0.52 s"}},
      {"corrections already applied count",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         // Centiseconds already applied come off the drift: 2 - 12 = -10 cs now, and 52 - 12 = 40
         // cs at 22:00.
         core.history.AppliedCorrection = 12;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: -100 ms (drift +1.00 s a day)", "Next call: 25/12/26 10:00",
        "Next correction: 18/12/26 22:00, about +0.40 s"}},
      {"a clock that gains",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning(-1200);
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: -40 ms (drift -2.00 s a day)", "Next call: 25/12/26 10:00",
        "Next correction: 18/12/26 22:00, about -1.04 s"}},
      {"below the Correct threshold the check waits for a later one",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         // Correct is in tenths of a second, so 9 asks for 90 cs. The 52 cs due at 22:00 fall
         // short; by 10:00 the next day 245000 / 2400 gives 102 cs, which is enough.
         core.settings.Correct = 9;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 25/12/26 10:00",
        "Next correction: 19/12/26 10:00, about +1.02 s"}},
      {"check times from AdjustTime",
       [this] {
         SynchronizedThisMorning();
         // 330 means 03:30, which puts the checks at 03:30 and 15:30. Interval counts dates, not
         // full days: the call comes at 03:30 on the 25th, though that is less than seven times 24
         // hours after 09:30 on the 18th.
         core.settings.AdjustTime = 330;
         core.run.NextHour = 15;
         core.run.NextMinute = 30;
         core.run.LastMinute = 0;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 25/12/26 03:30",
        "Next correction: 18/12/26 15:30, about +0.25 s"}},
      {"Interval 0: every check calls, none corrects",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         // A check that calls does not correct, so with every check calling none is left for a
         // correction, and the search ends at its limit of 100 days.
         core.settings.Interval = 0;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 18/12/26 22:00",
        "Next correction: none in the next 100 days"}},
      {"Don't synchronize and Don't correct",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         core.settings.Options[1] = 1;
         core.settings.Options[2] = 1;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)",
        "Next call: never: Don't synchronize is on",
        "Next correction: never: Don't correct is on"}},
      {"a synchronization going on; the correction after it counts from it",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         // Seven days more make 1685055 / 2400 = 702 cs now. The correction at 22:00 counts from
         // the synchronization under way at 10:00:20 instead: 119944 / 2400 gives 49 cs, not the
         // 52 counted from 09:30.
         core.history.LastSyncDate = 20261211;
         core.run.TickMode = 5;
       },
       {"Last synchronization: 11/12/26 09:30:00",
        "Predicted error now: +7020 ms (drift +1.00 s a day)", "Next call: now",
        "Next correction: 18/12/26 22:00, about +0.49 s"}},
      {"a correction going on",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         core.run.TickMode = 4;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 25/12/26 10:00",
        "Next correction: now"}},
      {"a check the clock jumped over comes at the next minute",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning();
         // The late check at 10:01 also moves the ones after it, so the call on the 25th is at
         // 10:01 too. The 31 minutes of drift since 09:30 make 2 cs.
         core.run.CheckSkipped = true;
       },
       {"Last synchronization: 18/12/26 09:30:00",
        "Predicted error now: +20 ms (drift +1.00 s a day)", "Next call: 25/12/26 10:01",
        "Next correction: 18/12/26 10:01, about +0.02 s"}},
      {"the USA service's date order",
       [this] {
         AfterStartUpCheck();
         SynchronizedThisMorning(0);
         core.settings.Country = 0;
       },
       {"Last synchronization: 12/18/26 09:30:00",
        "Predicted error now: unknown: no drift rate yet", "Next call: 12/25/26 10:00",
        "Next correction: none: no drift rate yet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.history.LastSyncDate = core.history.LastSyncTime = 0;
    core.history.DriftRate = core.history.AppliedCorrection = 0;
    // The cases share one core, so state left by the last one has to go. Settings{} also wipes
    // what SetUp chose, so Country and Machine are put back after it.
    core.settings = Settings{};
    core.settings.Country = 2;
    core.settings.Machine = kMachinePc98;
    core.run.TickMode = core.settings.DisplayPeriod;
    // No clock shows hour 24 or minute 60 or 61: these stand for a program that has not made its
    // start-up check, which is why the first case calls at once.
    core.run.NextHour = 24;
    core.run.NextMinute = 60;
    core.run.LastMinute = 61;
    core.run.CheckSkipped = false;
    c.setUp();
    EXPECT_EQ(Items(), c.items);
  }
}

TEST_F(ClockQualityTest, TheErrorIsTheLoggedLineOfThatSynchronization) {
  AfterStartUpCheck();
  SynchronizedThisMorning();
  struct Case {
    const char* name;
    std::string log;
    const char* item;
  };
  // Twenty thousand line ends after the wanted line push it out of the tail of the log that is
  // searched, so its error is not found.
  const std::string failures(20000, '\n');
  const Case cases[] = {
      {"no log", "", "Last synchronization: 18/12/26 09:30:00"},
      {"its line", "18/12/26 09:30:00  +0.42 Synchronization\n",
       "Last synchronization: 18/12/26 09:30:00, error +0.42 s"},
      {"its line a second off the hour stamp, failed runs after it",
       "17/12/26 09:30:00  -1.00 Synchronization\n18/12/26 09:29:59  -0.07 Synchronization\n"
       "18/12/26 09:45:00 Line is busy.\n",
       // The line's own time: the history keeps it to 0.36 s only.
       "Last synchronization: 18/12/26 09:29:59, error -0.07 s"},
      {"an older synchronization only", "17/12/26 09:30:00  -1.00 Synchronization\n",
       "Last synchronization: 18/12/26 09:30:00"},
      {"a correction at that time is no synchronization", "18/12/26 09:30:00  +0.42 Correction\n",
       "Last synchronization: 18/12/26 09:30:00"},
      // Far off: the figure as large as the line has it.
      {"a clock found 400 days behind", "18/12/26 09:30:00  +34560000.00 Synchronization\n",
       "Last synchronization: 18/12/26 09:30:00, error +34560000.00 s"},
      {"a clock found ten years ahead", "18/12/26 09:30:00  -315532800.00 Synchronization\n",
       "Last synchronization: 18/12/26 09:30:00, error -315532800.00 s"},
      {"far back in a long log, beyond what is read",
       "18/12/26 09:30:00  +0.42 Synchronization\n" + failures,
       "Last synchronization: 18/12/26 09:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog(c.log);
    EXPECT_EQ(Items()[0], c.item);
  }
  // The run's own line, before it reaches the log.
  WriteLog("");
  // The log file is empty here, so the figure can come only from the line held in core.
  SetLogLine(core, "18/12/26 09:30:00  +0.15 Synchronization");
  EXPECT_EQ(Items()[0], "Last synchronization: 18/12/26 09:30:00, error +0.15 s");
}

TEST_F(ClockQualityTest, TheShortLineDropsTodaysDate) {
  AfterStartUpCheck();
  SynchronizedThisMorning();
  WriteLog("18/12/26 09:30:00  +0.42 Synchronization\n");
  EXPECT_EQ(QualityLine(ComputeClockQuality(core)),
            "synced 09:30 +0.42 s | now +20 ms | call 25/12 10:00 | correct 22:00");
  WriteLog("18/12/26 09:30:00  -315532800.00 Synchronization\n");
  EXPECT_EQ(QualityLine(ComputeClockQuality(core)),
            "synced 09:30 -315532800.00 s | now +20 ms | call 25/12 10:00 | correct 22:00");
  // Without a synchronization the 22:00 check has to call, so the first check free to correct is
  // at 10:00 the next day, and its date is shown because it is not today.
  core.history.LastSyncDate = 0;
  EXPECT_EQ(QualityLine(ComputeClockQuality(core)),
            "no sync yet | now ? | call 22:00 | correct 19/12 10:00");
}

TEST_F(ClockQualityTest, TheModelFollowsChangesAtOnce) {
  AfterStartUpCheck();
  SynchronizedThisMorning();
  // One model goes through all the changes, which add up, and its answers are compared with a
  // computation that starts afresh.
  ClockQualityModel model;
  EXPECT_EQ(QualityItems(model.Update(core)), QualityItems(ComputeClockQuality(core)));
  // A setting, the history, the time and the log: each shows in the next
  // answer, as a fresh computation gives it.
  const std::function<void()> changes[] = {
      [&] { core.settings.Options[2] = 1; },
      [&] { core.history.DriftRate = 1200; },
      [&] { clock.Set(At(2026, 12, 18, 21, 59, 59)); },
      [&] { WriteLog("18/12/26 09:30:00  +0.42 Synchronization\n"); },
      [&] { core.run.TickMode = 99; },
  };
  for (const auto& change : changes) {
    change();
    EXPECT_EQ(QualityItems(model.Update(core)), QualityItems(ComputeClockQuality(core)));
  }
  // Two equal answers could both lack the error, so the logged figure is checked by itself.
  EXPECT_EQ(QualityItems(model.Update(core))[0],
            "Last synchronization: 18/12/26 09:30:00, error +0.42 s");
}

}  // namespace
}  // namespace horalta::test
