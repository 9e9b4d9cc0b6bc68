#include "correction/history.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/calendar.h"
#include "platform/civil_time.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "sync/core_fixture.h"
#include "sync/notices.h"
#include "sync/run_history.h"

namespace horalta::test {
namespace {

using Record = std::array<int32_t, 9>;

Record Fields(const History& h) {
  return {h.Reserved0,         h.Reserved4, h.Reserved8,   h.LastSyncDate, h.LastSyncTime,
          h.AppliedCorrection, h.DriftRate, h.RtcFraction, h.Reserved32};
}

std::vector<unsigned char> Bytes(const Record& r) {
  std::vector<unsigned char> b;
  for (int32_t v : r) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * k)));
  }
  return b;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class HistoryTest : public CoreFixture {
 protected:
  // A reference point `hoursBack` before the clock, with a rate and the
  // corrections applied since.
  void Seed(int hoursBack, int32_t rate, int32_t applied = 0) {
    SYSTEMTIME ref = FromEpochMs(ToEpochMs(clock.LocalNow()) - int64_t(hoursBack) * 3600000);
    core.history.LastSyncDate = DateKeyOf(ref);
    core.history.LastSyncTime = HourStampOf(ref);
    core.history.DriftRate = rate;
    core.history.AppliedCorrection = applied;
  }
  // A synchronization that found the old clock `errorCs` behind: the clock
  // is set to now (the manual clock already shows the true time).
  int64_t Sync(int32_t errorCs) {
    const SYSTEMTIME set = clock.LocalNow();
    // Whole seconds rounded up, and the old clock that far into its second,
    // as ticks of a 200-tick second.
    const int32_t seconds = errorCs >= 0 ? (errorCs + 99) / 100 : -(-errorCs / 100);
    const int32_t fraction = seconds * 100 - errorCs;
    const SYSTEMTIME before = FromEpochMs(ToEpochMs(set) - int64_t(seconds) * 1000);
    return RecordSynchronization(core, clock.InstantOf(set), clock.InstantOf(before), fraction * 2,
                                 200);
  }
};

TEST_F(HistoryTest, FirstSynchronizationOnlyRecordsTheReferencePoint) {
  clock.Set(At(2026, 12, 18, 10, 0, 0));
  EXPECT_EQ(Sync(200), 200);
  EXPECT_EQ(core.history.DriftRate, 0);
  EXPECT_EQ(core.history.LastSyncDate, 20261218);
  EXPECT_EQ(core.history.LastSyncTime, 100000);
  EXPECT_EQ(core.history.AppliedCorrection, 0);
  EXPECT_EQ(PendingCorrection(core), 0);
}

TEST_F(HistoryTest, WithinADayTheReferenceMovesAndTheRateStays) {
  Seed(12, 5000);
  // 12 h at 5000 hour stamps per cs: 24 cs were expected of the 1.00 s.
  EXPECT_EQ(Sync(100), 76);
  EXPECT_EQ(core.history.DriftRate, 5000);
  EXPECT_EQ(core.history.LastSyncDate, 20261218);
  EXPECT_EQ(core.history.LastSyncTime, 100000);
  EXPECT_EQ(core.history.AppliedCorrection, 0);
}

TEST_F(HistoryTest, TwoDaysGiveARateAndThePendingCorrectionFollowsIt) {
  Seed(48, 0);
  EXPECT_EQ(Sync(200), 200);
  EXPECT_EQ(core.history.DriftRate, 2400);
  clock.AdvanceMs(12 * 3600000LL);
  EXPECT_EQ(PendingCorrection(core), 50);
  // A step of +50 booked: nothing more is pending at that moment.
  core.history.AppliedCorrection += 50;
  EXPECT_EQ(PendingCorrection(core), 0);
}

TEST_F(HistoryTest, RateCountsTheCorrectionsAlreadyApplied) {
  // 48 h at 2400: 200 cs expected, 150 applied by corrections, 50 pending.
  Seed(48, 2400, 150);
  ASSERT_EQ(PendingCorrection(core), 50);
  // The clock was found 0.20 s behind: the estimate was 0.30 s too much.
  EXPECT_EQ(Sync(20), -30);
  EXPECT_EQ(core.history.DriftRate, 480000 / 170);
  EXPECT_EQ(core.history.AppliedCorrection, 0);
}

TEST_F(HistoryTest, ATotalDriftOfThreeCentisecondsOrLessClearsTheRate) {
  // 480 cs applied by corrections (nothing pending); the total drift is
  // those and the error found.
  struct Case {
    int32_t total;
    int32_t rate;
  } cases[] = {{3, 0}, {-3, 0}, {0, 0}, {4, 120000}, {-4, -120000}};
  for (const Case& c : cases) {
    Seed(48, 999, 480);
    ASSERT_EQ(PendingCorrection(core), 0);
    Sync(c.total - 480);
    EXPECT_EQ(core.history.DriftRate, c.rate) << c.total;
    if (c.rate == 0) {
      EXPECT_EQ(PendingCorrection(core), 0);
    }
  }
}

TEST_F(HistoryTest, GoodAberrationGuardsTheRate) {
  core.settings.GoodAberration = 1;
  // 48 h at 1234 with the 388 cs expected already applied.
  struct Case {
    int32_t error;
    bool notice;
    int32_t rate;
  } cases[] = {{6000, false, 480000 / (388 + 6000)},
               {6001, true, 1234},
               {-6001, true, 1234},
               {-6000, false, 480000 / (388 - 6000)}};
  for (const Case& c : cases) {
    ClearNotices(core);
    Seed(48, 1234, 388);
    ASSERT_EQ(PendingCorrection(core), 0);
    EXPECT_EQ(Sync(c.error), c.error);
    EXPECT_EQ(core.notices.flags[12] == 1, c.notice) << c.error;
    EXPECT_EQ(core.history.DriftRate, c.rate) << c.error;
    // The reference point moves either way.
    EXPECT_EQ(core.history.LastSyncTime, 100000);
    EXPECT_EQ(core.history.AppliedCorrection, 0);
  }
  // No limit with 0.
  core.settings.GoodAberration = 0;
  ClearNotices(core);
  Seed(48, 0);
  Sync(60000);
  EXPECT_FALSE(AnyNoticeWaiting(core));
  EXPECT_EQ(core.history.DriftRate, 8);
}

TEST_F(HistoryTest, FractionOfTheOldSecondAndTheHardwareClockPhase) {
  const int64_t set = clock.InstantOf(At(2026, 12, 18, 10, 0, 1));
  // The reading's milliseconds are the ticks' to measure.
  const int64_t before = clock.InstantOf(At(2026, 12, 18, 10, 0, 0, 600));
  // 50 of 200 ticks into its second: the old clock was 0.75 s behind.
  EXPECT_EQ(RecordSynchronization(core, set, before, 50, 200), 75);
  // No tick count: no fraction.
  EXPECT_EQ(RecordSynchronization(core, set, before, 50, 0), 100);
  EXPECT_EQ(core.history.RtcFraction, 0);

  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOs95;
  core.history.RtcFraction = 30;
  EXPECT_EQ(RecordSynchronization(core, set, before, 50, 200), 105);
  EXPECT_EQ(core.history.RtcFraction, 25);
  core.settings.OS = kOsNt;
  EXPECT_EQ(RecordSynchronization(core, set, before, 50, 200), 75);
  EXPECT_EQ(core.history.RtcFraction, 25);
}

// The error measured to the microsecond is booked in centiseconds to the
// nearest, halves away from zero, net of the pending correction; the
// hardware clock's phase is the tick method's alone.
TEST_F(HistoryTest, AnErrorInMicrosecondsIsBookedToTheNearestCentisecond) {
  struct Case {
    int64_t us;
    int64_t cs;
  } cases[] = {{0, 0},     {4999, 0},  {5000, 1},        {-4999, 0},      {-5000, -1},
               {14999, 1}, {15000, 2}, {-1250000, -125}, {9999999, 1000}, {-123456789, -12346}};
  for (const Case& c : cases) EXPECT_EQ(RoundedCentiseconds(c.us), c.cs) << c.us;

  const int64_t set = clock.InstantOf(At(2026, 12, 18, 10, 0, 1));
  core.settings.Machine = kMachineIbm;
  core.settings.OS = kOs95;
  core.history.RtcFraction = 30;
  EXPECT_EQ(RecordSynchronization(core, set, 754999), 75);
  EXPECT_EQ(core.history.RtcFraction, 30);
  EXPECT_EQ(core.history.LastSyncDate, 20261218);
  // A pending correction counts as applied.
  Seed(48, 2400);
  const int32_t pending = PendingCorrection(core);
  ASSERT_NE(pending, 0);
  EXPECT_EQ(RecordSynchronization(core, set, -5000), -1 - pending);
}

// A clock found far off: the error comes back whole, by either measure;
// the record's 32-bit fields book it held at their limits, as they always
// did. A reference decades back (its span held too) shows it: the held
// error over the held span is a rate of 1, where the whole error gives 0.
TEST_F(HistoryTest, AFarOffClockIsReturnedWholeAndBookedHeld) {
  clock.Set(At(2026, 12, 18, 10, 0, 0));
  const int64_t set = clock.InstantOf(At(2026, 12, 18, 10, 0, 0));
  struct Case {
    const char* name;
    int64_t errorCs;
    int32_t rate;
  } cases[] = {
      {"400 days behind", 3456000000, 1},   {"400 days ahead", -3456000000, 0},
      {"ten years behind", 31553280000, 1}, {"just past 2^31 cs", 2147483648, 1},
      {"just inside", 2147483647, 1},       {"ordinary", 200, 10737418},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byTicks : {false, true}) {
      core.history.LastSyncDate = 19900101;
      core.history.LastSyncTime = 0;
      core.history.DriftRate = 0;
      core.history.AppliedCorrection = 0;
      // By the ticks: whole seconds back and the ticks into the old second.
      const int64_t seconds = c.errorCs >= 0 ? (c.errorCs + 99) / 100 : -(-c.errorCs / 100);
      const int32_t ticks = int32_t(seconds * 100 - c.errorCs) * 2;
      const int64_t found =
          byTicks ? RecordSynchronization(core, set, set - seconds * kNsPerSecond, ticks, 200)
                  : RecordSynchronization(core, set, c.errorCs * 10000);
      EXPECT_EQ(found, c.errorCs) << byTicks;
      EXPECT_EQ(core.history.DriftRate, c.rate) << byTicks;
      EXPECT_EQ(core.history.LastSyncDate, 20261218);
      EXPECT_EQ(core.history.AppliedCorrection, 0);
    }
  }
  // The limit on errors that may update the rate weighs the whole error.
  core.settings.GoodAberration = 9;
  Seed(48, 2400);
  const int32_t pending = PendingCorrection(core);
  EXPECT_EQ(RecordSynchronization(core, set, int64_t(4294967296) * 10000), 4294967296 - pending);
  EXPECT_EQ(core.notices.flags[12], 1);
  EXPECT_EQ(core.history.DriftRate, 2400);
}

TEST_F(HistoryTest, PendingIsZeroWithoutAnEstimateOrBeforeTheReference) {
  EXPECT_EQ(PendingCorrection(core), 0);
  Seed(-1, 2400);  // reference an hour in the future (clock set back)
  EXPECT_EQ(PendingCorrection(core), 0);
  Seed(24, -2400);  // a clock that runs fast is moved back
  EXPECT_EQ(PendingCorrection(core), -100);
}

// Across a summer-time change the pending correction and the rate a
// synchronization learns count the time gone by between instants, as the
// same history does in UTC: the history's local date and hour stamp are
// read by the zone's rules at the time they name. Counted on the local
// clock's hours, 48 true hours over the spring change in Berlin were 49
// (204 cs pending, rate 2450), over the autumn change 47 (195, 2350); and a
// correction 50 minutes after a synchronization stamped in the first pass
// of the repeated hour found its local time 10 minutes before that stamp,
// and nothing to correct.
TEST(HistoryAcrossSummerTime, ElapsedTimeIsTheSameAsInUtc) {
  struct Case {
    const char* name;
    const char* zone;
    SYSTEMTIME lastSyncUtc;
    int64_t elapsedS;
    int32_t rate;     // HourStamps per cs
    int32_t pending;  // then, in the zone and in UTC
    int32_t learned;  // from a synchronization then that found +2.00 s; 0 within a day
  } cases[] = {
      // 01:00 CET on 28 March, the clocks forward at 01:00 UTC on the 29th.
      {"Berlin spring", "Europe/Berlin", CivilTime(2026, 3, 28, 0, 0, 0), 48 * 3600, 2400, 200,
       2400},
      {"Berlin autumn", "Europe/Berlin", CivilTime(2026, 10, 24, 0, 0, 0), 48 * 3600, 2400, 200,
       2400},
      {"Denver spring", "America/Denver", CivilTime(2026, 3, 7, 12, 0, 0), 48 * 3600, 2400, 200,
       2400},
      {"Denver autumn", "America/Denver", CivilTime(2026, 10, 31, 12, 0, 0), 48 * 3600, 2400, 200,
       2400},
      // Half an hour back on 5 April, forward on 4 October.
      {"Lord Howe autumn", "Australia/Lord_Howe", CivilTime(2026, 4, 3, 12, 0, 0), 48 * 3600, 2400,
       200, 2400},
      {"Lord Howe spring", "Australia/Lord_Howe", CivilTime(2026, 10, 2, 12, 0, 0), 48 * 3600, 2400,
       200, 2400},
      // 02:40 summer time, then 02:30 winter time, at 10 s a day.
      {"repeated hour", "Europe/Berlin", CivilTime(2026, 10, 25, 0, 40, 0), 50 * 60, 240, 34, 0},
      // Stamped in the first pass of the hour, found 48 hours later.
      {"from the repeated hour", "Europe/Berlin", CivilTime(2026, 10, 25, 0, 40, 0), 48 * 3600,
       2400, 200, 2400},
  };
  for (const Case& c : cases) {
    for (const char* zone : {c.zone, "UTC"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + zone);
      ZoneScope scope(zone);
      ManualClock clock(ManualClock::ProcessZone{}, ToEpochMs(c.lastSyncUtc));
      Core core;
      core.clock = &clock;
      const SYSTEMTIME stamped = clock.LocalNow();
      core.history.LastSyncDate = DateKeyOf(stamped);
      core.history.LastSyncTime = HourStampOf(stamped);
      core.history.DriftRate = c.rate;
      clock.AdvanceMs(c.elapsedS * 1000);
      EXPECT_EQ(PendingCorrection(core), c.pending);

      core.history.DriftRate = 0;
      EXPECT_EQ(RecordSynchronization(core, clock.NowNs(), 2000000), 200);
      EXPECT_EQ(core.history.DriftRate, c.learned);
    }
  }
}

// A record no instant matches (a damaged date, a time the zone skips, as
// one written in another zone may name) is counted on the local clock's
// fields; nothing recorded, nothing elapsed.
TEST(HistoryAcrossSummerTime, ARecordTheZoneNeverShowsCountsOnTheLocalClock) {
  ZoneScope scope("Europe/Berlin");
  ManualClock clock(ManualClock::ProcessZone{}, ToEpochMs(CivilTime(2026, 3, 30, 0, 0, 0)));
  const int64_t now = clock.NowNs();
  // 02:30 on 29 March never showed; 02:00 CEST on the 30th is 23.5 hours on.
  EXPECT_FALSE(RecordedInstant(clock, 20260329, 25000));
  EXPECT_EQ(HourStampsSinceRecorded(clock, 20260329, 25000, now), 235000);
  EXPECT_FALSE(RecordedInstant(clock, 20261332, 0));
  EXPECT_EQ(HourStampsSinceRecorded(clock, 0, 0, now), 0);
  // Every second of an hour comes back from its stamp.
  for (int s = 0; s < 3600; ++s) {
    SYSTEMTIME local = CivilTime(2026, 3, 29, 5, s / 60, s % 60);
    const auto at = RecordedInstant(clock, DateKeyOf(local), HourStampOf(local));
    ASSERT_TRUE(at) << s;
    ASSERT_EQ(*at, ToEpochMs(CivilTime(2026, 3, 29, 3, s / 60, s % 60)) * kNsPerMs) << s;
  }
}

// Found by fuzzing: a damaged record whose last synchronization lies
// thousands of years ahead gave a wrapped span and so a correction.
TEST_F(HistoryTest, AReferenceFarAheadLeavesNothingPending) {
  const Record damaged = {1179010630, 1179010630, 1179010630, 1179010630, 1179010630,
                          1179010630, 1179010630, 1179010630, 1179010630};
  WriteFile(Path("ZEBW.HIS"), Bytes(damaged));
  ASSERT_TRUE(LoadHistory(core));
  for (int64_t utcMs : {int64_t(1179010630) * 1000, ToEpochMs(clock.LocalNow())}) {
    clock.SetUtcMs(utcMs);
    EXPECT_EQ(PendingCorrection(core), 0) << utcMs;
  }
}

TEST_F(HistoryTest, TheFileIsNineLittleEndianFieldsReadBackUnchanged) {
  const Record stored = {7, -8, 99, 20261216, 120000, -150, -2400, 42, 0x12345678};
  WriteFile(Path("ZEBW.HIS"), Bytes(stored));
  ASSERT_TRUE(LoadHistory(core));
  EXPECT_EQ(Fields(core.history), stored);

  ASSERT_TRUE(SaveHistory(core));
  Record saved = stored;
  saved[2] = 0;  // the field at offset 8 is written as 0
  EXPECT_EQ(ReadFile(Path("ZEBW.HIS")), Bytes(saved));
  EXPECT_FALSE(std::filesystem::exists(Path("ZEBW.HIS.new")));

  Core next;
  next.programDir = core.programDir;
  ASSERT_TRUE(LoadHistory(next));
  EXPECT_EQ(Fields(next.history), saved);
}

TEST_F(HistoryTest, BadFilesNeverStopTheStart) {
  const Record full = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Record before = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  auto bytes = Bytes(full);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool whole;
    Record after;
  } cases[] = {
      {"empty", [](const std::string& p) { WriteFile(p, {}); }, false, before},
      {"ten bytes",
       [&](const std::string& p) {
         WriteFile(p, {bytes.begin(), bytes.begin() + 10});
       },
       false,
       // Field 2 takes its two low bytes from the file.
       {1, 2, (13 & ~0xFFFF) | 3, 14, 15, 16, 17, 18, 19}},
      {"forty bytes",
       [&](const std::string& p) {
         auto longer = bytes;
         longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
         WriteFile(p, longer);
       },
       true, full},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false,
       before},
      {"missing", [](const std::string&) {}, false, {11, 0, 13, 0, 0, 0, 0, 0, 19}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Path("ZEBW.HIS"));
    c.make(Path("ZEBW.HIS"));
    for (int i = 0; i < 9; ++i) {
      std::atomic<int32_t>* f[] = {
          &core.history.Reserved0,    &core.history.Reserved4,    &core.history.Reserved8,
          &core.history.LastSyncDate, &core.history.LastSyncTime, &core.history.AppliedCorrection,
          &core.history.DriftRate,    &core.history.RtcFraction,  &core.history.Reserved32};
      *f[i] = before[size_t(i)];
    }
    EXPECT_EQ(LoadHistory(core), c.whole) << c.name;
    EXPECT_EQ(Fields(core.history), c.after) << c.name;
  }
}

TEST_F(HistoryTest, AnUnreachableFileStartsWithNoEstimate) {
  // A program directory whose path runs through a plain file cannot be
  // opened, not even by root.
  WriteFile(Path("plain"), {1});
  core.programDir = Path("plain") + "/";
  core.history.DriftRate = 2400;
  core.history.LastSyncDate = 20261216;
  EXPECT_FALSE(LoadHistory(core));
  EXPECT_EQ(core.history.DriftRate, 0);
  EXPECT_EQ(core.history.LastSyncDate, 0);
  EXPECT_FALSE(SaveHistory(core));
}

TEST_F(HistoryTest, AFailedSaveKeepsTheOldFile) {
  // ZEBW.HIS is a directory: the new record cannot take its place.
  std::filesystem::create_directory(Path("ZEBW.HIS"));
  core.history.DriftRate = 2400;
  EXPECT_FALSE(SaveHistory(core));
  EXPECT_TRUE(std::filesystem::is_directory(Path("ZEBW.HIS")));
  EXPECT_FALSE(std::filesystem::exists(Path("ZEBW.HIS.new")));
  EXPECT_EQ(core.history.DriftRate, 2400);
}

}  // namespace
}  // namespace horalta::test
