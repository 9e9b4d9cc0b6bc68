// Synchronizations across summer-time changes: the real program in a zone
// with summer time, against the simulator sending the true time of a chosen
// day (--shift), the PC clock wrong by a known amount. The clock is set by
// the instant, whatever the season of the PC clock or of the attempt's
// start; the log line and the history show the local time of that instant
// and the error between the two instants.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

constexpr int64_t kDay = 86400;

struct ChangeCase {
  const char* name;
  const char* zone;  // the program's TZ
  int row;           // 3 Germany, 0 USA
  // The true time (UTC) when the simulator starts; 0 for the real time.
  SYSTEMTIME trueAtStart;
  double pcErrorSeconds;  // the PC clock minus the true time before the call
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; }

int64_t RealNowSeconds() { return int64_t(time(nullptr)); }

class AcrossSummerTime : public testing::TestWithParam<ChangeCase> {};

TEST_P(AcrossSummerTime, TheClockIsSetByTheInstantAndLoggedInItsLocalTime) {
  const ChangeCase& c = GetParam();
  E2eHarness run("horalta-e2e-summer");
  run.Ini().Set("Country", std::to_string(c.row));
  // The simulator's true time runs `shift` seconds ahead of the machine's.
  const int64_t shift =
      c.trueAtStart.wYear == 0 ? 0 : ToEpochMs(c.trueAtStart) / 1000 - RealNowSeconds();
  const int64_t pcError = int64_t(c.pcErrorSeconds * 1e9);
  ASSERT_TRUE(run.SetClockOffsetNs(shift * 1'000'000'000 + pcError));
  ASSERT_TRUE(run.StartSimulator({"--shift", std::to_string(shift)})) << run.Error();
  const std::vector<std::string> env{std::string("TZ=") + c.zone};
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error();

  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const time_t setAt = time_t(RealNowSeconds() + shift);
  // The clock: the true time, to the bound a loaded machine still keeps.
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after - shift * 1'000'000'000), kSetBoundNs)
      << "PC clock minus true time: " << (*after - shift * 1'000'000'000) << " ns";

  // The log line: the local time of the instant set, and the old clock's
  // error between instants.
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  const auto line = LastSyncLine(log);
  ASSERT_TRUE(line) << log;
  EXPECT_NEAR(line->errorSeconds, -c.pcErrorSeconds, kErrorBoundSeconds) << log;
  const tm local = LocalTimeIn(c.zone, setAt);
  const int day = c.row == 0 ? line->second : line->first;
  const int month = c.row == 0 ? line->first : line->second;
  EXPECT_EQ(day, local.tm_mday) << log;
  EXPECT_EQ(month, local.tm_mon + 1) << log;
  EXPECT_EQ(line->year, local.tm_year % 100) << log;
  const int lineSeconds = line->hour * 3600 + line->minute * 60 + line->sec;
  const int nowSeconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_NEAR(lineSeconds, nowSeconds, 10) << log;

  // The history: the local date and time of day it was set to, with the
  // same error booked.
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  const std::string his = run.ReadHomeFile("ZEBW.HIS");
  ASSERT_EQ(his.size(), 36u);
  EXPECT_EQ(HistoryField(his, 12),
            (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
  const int stamp = local.tm_hour * 10000 + (local.tm_min * 60 + local.tm_sec) * 100 / 36;
  EXPECT_NEAR(HistoryField(his, 16), stamp, 30);
  EXPECT_EQ(HistoryField(his, 24), 0);  // no rate from a first synchronization
}

INSTANTIATE_TEST_SUITE_P(BothChanges, AcrossSummerTime,
                         testing::Values(
                             // Berlin: 03:00 CEST becomes 02:00 CET at 01:00 UTC on 25 October
                             // 2026; 02:00 CET becomes 03:00 CEST at 01:00 UTC on 29 March.
                             ChangeCase{"BerlinRepeatedHourFirstPass", "Europe/Berlin", 3,
                                        CivilTime(2026, 10, 25, 0, 30, 0), 2.5},
                             ChangeCase{"BerlinRepeatedHourSecondPass", "Europe/Berlin", 3,
                                        CivilTime(2026, 10, 25, 1, 30, 0), -1.5},
                             // The PC clock still shows the hour before the change when the
                             // attempt starts; the set falls after it.
                             ChangeCase{"BerlinSpringChangeDuringTheAttempt", "Europe/Berlin", 3,
                                        CivilTime(2026, 3, 29, 0, 59, 55), -40.0},
                             ChangeCase{"BerlinAutumnChangeDuringTheAttempt", "Europe/Berlin", 3,
                                        CivilTime(2026, 10, 25, 0, 59, 55), -40.0},
                             // Five months ahead: the PC clock is in summer time, the true time
                             // in winter.
                             ChangeCase{"BerlinPcClockInTheOtherSeason", "Europe/Berlin", 3,
                                        SYSTEMTIME{}, 150.0 * kDay},
                             // Denver: 02:00 MDT becomes 01:00 MST at 08:00 UTC on 1 November
                             // 2026; 02:00 MST becomes 03:00 MDT at 09:00 UTC on 8 March.
                             ChangeCase{"DenverRepeatedHourFirstPass", "America/Denver", 0,
                                        CivilTime(2026, 11, 1, 7, 30, 0), 1.8},
                             ChangeCase{"DenverRepeatedHourSecondPass", "America/Denver", 0,
                                        CivilTime(2026, 11, 1, 8, 30, 0), -2.2},
                             // The true time is still before the change when the clock is set,
                             // the PC clock (40 s fast) already after it.
                             ChangeCase{"DenverSetJustBeforeTheSpringChange", "America/Denver", 0,
                                        CivilTime(2026, 3, 8, 8, 59, 15), 40.0},
                             ChangeCase{"DenverPcClockInTheOtherSeason", "America/Denver", 0,
                                        CivilTime(2026, 7, 15, 18, 0, 0), -150.0 * kDay}),
                         CaseName);

// The instant of a local date and hour stamp in a zone, outside an hour
// shown twice: the stamp keeps the second exactly.
int64_t InstantOfStamp(const char* zone, int32_t date, int32_t stamp) {
  tm local{};
  local.tm_year = date / 10000 - 1900;
  local.tm_mon = date % 10000 / 100 - 1;
  local.tm_mday = date % 100;
  local.tm_hour = stamp / 10000;
  local.tm_sec = (stamp % 10000 * 36 + 99) / 100;
  local.tm_isdst = -1;
  ZoneScope scope(zone);
  return int64_t(mktime(&local));
}

struct RateCase {
  const char* name;
  const char* zone;
  SYSTEMTIME lastSyncUtc;  // a whole hour
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateAcrossSummerTime : public testing::TestWithParam<RateCase> {};

// A synchronization two days after the last, across a change, learns the
// rate of the time gone by between the two instants, as in UTC: counted on
// the local clock's hours it was an hour (half an hour at Lord Howe) off,
// 2450 or 2350 where 2400 is true.
TEST_P(RateAcrossSummerTime, TheRateIsThatOfTheTimeGoneBy) {
  const RateCase& c = GetParam();
  const int64_t lastSync = ToEpochMs(c.lastSyncUtc) / 1000;
  struct Run {
    std::unique_ptr<E2eHarness> harness;
    const char* zone;
  };
  std::vector<Run> runs;
  for (const char* zone : {c.zone, "UTC"}) {
    runs.push_back({std::make_unique<E2eHarness>("horalta-e2e-rate"), zone});
    E2eHarness& run = *runs.back().harness;
    run.Ini().Set("Country", "3");
    const tm stamped = LocalTimeIn(zone, time_t(lastSync));
    std::string his(36, '\0');
    const int32_t fields[2] = {
        (stamped.tm_year + 1900) * 10000 + (stamped.tm_mon + 1) * 100 + stamped.tm_mday,
        stamped.tm_hour * 10000 + (stamped.tm_min * 60 + stamped.tm_sec) * 100 / 36};
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 4; ++k)
        his[size_t(12 + f * 4 + k)] = char(uint32_t(fields[f]) >> (8 * k));
    std::ofstream(run.Home() + "/ZEBW.HIS", std::ios::binary | std::ios::trunc) << his;
    // The true time 48 hours and 5 minutes after the last synchronization,
    // the PC clock 2.00 s behind it.
    const int64_t shift = lastSync + 48 * 3600 + 300 - RealNowSeconds();
    ASSERT_TRUE(run.SetClockOffsetNs(shift * 1'000'000'000 - 2'000'000'000));
    ASSERT_TRUE(run.StartSimulator({"--shift", std::to_string(shift)})) << run.Error();
  }
  for (Run& r : runs) {
    ASSERT_TRUE(StartAndSync(*r.harness, {std::string("TZ=") + r.zone})) << r.harness->Error();
  }
  for (Run& r : runs) {
    SCOPED_TRACE(r.zone);
    E2eHarness& run = *r.harness;
    ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 90s)) << run.ProgramStderrText();
    const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
    ASSERT_TRUE(line) << run.ReadHomeFile("ZEBW.LOG");
    EXPECT_NEAR(line->errorSeconds, 2.0, kErrorBoundSeconds);
    const int32_t error = int32_t(std::lround(line->errorSeconds * 100));
    const std::string his = run.ReadHomeFile("ZEBW.HIS");
    ASSERT_EQ(his.size(), 36u);
    // Hour stamps of 0.36 s from the whole hour of the last synchronization.
    const int64_t set = InstantOfStamp(r.zone, HistoryField(his, 12), HistoryField(his, 16));
    const int32_t elapsed = int32_t((set - lastSync) * 100 / 36);
    EXPECT_GT(elapsed, 480000);
    EXPECT_EQ(HistoryField(his, 24), elapsed / error) << "elapsed " << elapsed << ", " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothChanges, RateAcrossSummerTime,
    testing::Values(RateCase{"BerlinSpring", "Europe/Berlin", CivilTime(2026, 3, 28, 0, 0, 0)},
                    RateCase{"LordHoweAutumn", "Australia/Lord_Howe",
                             CivilTime(2026, 4, 3, 12, 0, 0)}),
    [](const testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace horalta::test
