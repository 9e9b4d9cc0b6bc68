// The system clock's readings and the civil times of instants. Nothing here
// sets the clock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::CivilTime;
using test::InChild;
using test::ZoneScope;

using test::ToEpochMs;

// The instant of a UTC civil time, in nanoseconds.
int64_t Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  // Milliseconds times 1,000,000 must fit in 64 bits, which limits these dates to roughly the
  // years 1677 to 2262.
  return ToEpochMs(CivilTime(y, mo, d, h, mi, s, ms)) * 1000000;
}

// Comparing this text covers all eight fields at once, the day of the week included, and a failure
// prints both times readably.
std::string Show(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return text;
}

struct ReadingCase {
  const char* zone;
  int64_t instant;
  SYSTEMTIME local;  // wDayOfWeek included
};

TEST(SystemClockConversion, LocalReadingsFollowTheZoneAcrossSummerTimeChanges) {
  // The day of the week is written out by hand for each case, counting from Sunday as 0, so the
  // conversion's own weekday is checked against an independent value.
  auto local = [](int y, int mo, int d, int dow, int h, int mi, int s, int ms = 0) {
    SYSTEMTIME t = CivilTime(y, mo, d, h, mi, s, ms);
    t.wDayOfWeek = uint16_t(dow);
    return t;
  };
  // The pairs sit on either side of a change. In Berlin 00:59:59.500 UTC on 25 October is still
  // two hours ahead and shows 02:59:59.500; half a second later the offset is one hour and the
  // clock shows 02:00:00.
  const ReadingCase cases[] = {
      // Berlin: 02:00 CET becomes 03:00 CEST on 2026-03-29; 03:00 CEST
      // becomes 02:00 CET on 2026-10-25.
      {"Europe/Berlin", Utc(2026, 1, 15, 11, 0, 0, 7), local(2026, 1, 15, 4, 12, 0, 0, 7)},
      {"Europe/Berlin", Utc(2026, 3, 29, 0, 59, 59, 999), local(2026, 3, 29, 0, 1, 59, 59, 999)},
      {"Europe/Berlin", Utc(2026, 3, 29, 1, 0, 0), local(2026, 3, 29, 0, 3, 0, 0)},
      {"Europe/Berlin", Utc(2026, 10, 25, 0, 59, 59, 500), local(2026, 10, 25, 0, 2, 59, 59, 500)},
      {"Europe/Berlin", Utc(2026, 10, 25, 1, 0, 0), local(2026, 10, 25, 0, 2, 0, 0)},
      {"Europe/Berlin", Utc(2026, 12, 31, 23, 30, 0), local(2027, 1, 1, 5, 0, 30, 0)},
      // Denver: 02:00 MST becomes 03:00 MDT on 2026-03-08; 02:00 MDT
      // becomes 01:00 MST on 2026-11-01.
      {"America/Denver", Utc(2026, 3, 8, 8, 59, 59), local(2026, 3, 8, 0, 1, 59, 59)},
      {"America/Denver", Utc(2026, 3, 8, 9, 0, 0, 250), local(2026, 3, 8, 0, 3, 0, 0, 250)},
      {"America/Denver", Utc(2026, 11, 1, 7, 59, 59), local(2026, 11, 1, 0, 1, 59, 59)},
      {"America/Denver", Utc(2026, 11, 1, 8, 0, 0), local(2026, 11, 1, 0, 1, 0, 0)},
      {"America/Denver", Utc(2026, 1, 1, 3, 0, 0), local(2025, 12, 31, 3, 20, 0, 0)},
      // Before 1970 the milliseconds still count forward within the second.
      {"UTC", Utc(1969, 12, 31, 23, 59, 59, 250), local(1969, 12, 31, 3, 23, 59, 59, 250)},
      // A zone the system does not know reads as UTC.
      {"Nowhere/Atlantis", Utc(2026, 7, 1, 12, 34, 56, 789), local(2026, 7, 1, 3, 12, 34, 56, 789)},
  };
  for (const ReadingCase& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(Show(LocalTimeOfInstant(c.instant)), Show(c.local)) << c.zone;
  }
}

TEST(SystemClockConversion, UtcReadingIgnoresTheZone) {
  // The chosen instant is the very moment Denver's clocks go back, so a zone leaking into the UTC
  // reading would show 01:00 instead of 08:00.
  ZoneScope zone("America/Denver");
  SYSTEMTIME expected = CivilTime(2026, 11, 1, 8, 0, 0, 42);
  expected.wDayOfWeek = 0;
  EXPECT_EQ(Show(UtcTimeOfInstant(Utc(2026, 11, 1, 8, 0, 0, 42))), Show(expected));
}

TEST(SystemClockConversion, UtcCivilTimesBecomeInstantsAndBack) {
  // The last entry is the latest whole millisecond that fits: the 64-bit limit is
  // 9223372036.854775807 s after 1970. The 1969 entry is a negative instant, -999 ms.
  const SYSTEMTIME times[] = {
      CivilTime(1970, 1, 1, 0, 0, 0),         CivilTime(2000, 2, 29, 12, 0, 0, 345),
      CivilTime(2026, 10, 25, 1, 30, 0),      CivilTime(2099, 12, 31, 23, 59, 59, 999),
      CivilTime(1969, 12, 31, 23, 59, 59, 1), CivilTime(2262, 4, 11, 23, 47, 16, 854),
  };
  for (const SYSTEMTIME& t : times) {
    int64_t ns = 0;
    ASSERT_TRUE(InstantOfUtcTime(t, ns)) << Show(t);
    EXPECT_EQ(ns, ToEpochMs(t) * 1000000) << Show(t);
    SYSTEMTIME back = UtcTimeOfInstant(ns);
    // The reading fills in the weekday, while the input times carry 0 there, so it is cleared
    // before the texts are compared.
    back.wDayOfWeek = 0;
    EXPECT_EQ(Show(back), Show(t));
  }
}

TEST(SystemClockConversion, UtcFieldsOutOfRangeAreRefused) {
  // 2100 is no leap year, being divisible by 100 but not by 400. At the lower limit, the smallest
  // 64-bit instant falls at 00:12:43.145224192, so .145 already lies 224,192 ns too early.
  const SYSTEMTIME bad[] = {
      CivilTime(2026, 0, 1, 0, 0, 0),
      CivilTime(2026, 13, 1, 0, 0, 0),
      CivilTime(2026, 4, 31, 0, 0, 0),
      CivilTime(2027, 2, 29, 0, 0, 0),
      CivilTime(2100, 2, 29, 0, 0, 0),
      CivilTime(2026, 1, 0, 0, 0, 0),
      CivilTime(2026, 1, 1, 24, 0, 0),
      CivilTime(2026, 1, 1, 0, 60, 0),
      CivilTime(2026, 1, 1, 0, 0, 60),
      CivilTime(2026, 1, 1, 0, 0, 0, 1000),
      // Beyond what 64 bits of nanoseconds hold, by a millisecond and by far.
      CivilTime(2262, 4, 11, 23, 47, 16, 855),
      CivilTime(1677, 9, 21, 0, 12, 43, 145),
      CivilTime(1600, 1, 1, 0, 0, 0),
      CivilTime(9999, 12, 31, 23, 59, 59),
  };
  for (const SYSTEMTIME& t : bad) {
    // The 7 is a marker: a refused conversion must leave the caller's variable untouched.
    int64_t ns = 7;
    EXPECT_FALSE(InstantOfUtcTime(t, ns)) << Show(t);
    EXPECT_EQ(ns, 7) << Show(t);
  }
}

TEST(SystemClockConversion, LocalCivilTimesBecomeTheInstantsThatShowThem) {
  // The vector holds each instant that shows the local time, earliest first, because comparing
  // vectors also compares their order. Berlin's 02:30 on 25 October is 00:30 UTC with the two-hour
  // offset and 01:30 UTC with the one-hour offset. An empty vector stands for a time skipped by
  // the change or a date that does not exist, such as 30 February.
  struct Case {
    const char* zone;
    SYSTEMTIME local;
    std::vector<int64_t> instants;
  } cases[] = {
      {"Europe/Berlin", CivilTime(2026, 12, 18, 10, 0, 0, 250), {Utc(2026, 12, 18, 9, 0, 0, 250)}},
      {"Europe/Berlin", CivilTime(2026, 7, 1, 0, 30, 0), {Utc(2026, 6, 30, 22, 30, 0)}},
      // Shown twice when the clocks go back, never when they go forward.
      {"Europe/Berlin",
       CivilTime(2026, 10, 25, 2, 30, 0),
       {Utc(2026, 10, 25, 0, 30, 0), Utc(2026, 10, 25, 1, 30, 0)}},
      {"Europe/Berlin", CivilTime(2026, 3, 29, 2, 30, 0), {}},
      {"America/Denver",
       CivilTime(2026, 11, 1, 1, 0, 0),
       {Utc(2026, 11, 1, 7, 0, 0), Utc(2026, 11, 1, 8, 0, 0)}},
      {"Asia/Kolkata", CivilTime(2026, 1, 1, 0, 0, 0), {Utc(2025, 12, 31, 18, 30, 0)}},
      {"UTC", CivilTime(2026, 2, 30, 0, 0, 0), {}},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(InstantsOfLocalTime(c.local), c.instants) << c.zone << " " << Show(c.local);
  }
}

TEST(SystemClockConversion, WholeSecondsAndTheSecondOfTheMinuteRoundDown) {
  EXPECT_EQ(WholeSecondsOf(1999999999), 1);
  // Plain integer division would round -1 towards zero and give second 0; an instant just before
  // 1970 belongs to second -1.
  EXPECT_EQ(WholeSecondsOf(-1), -1);
  EXPECT_EQ(WholeSecondsOf(-1000000000), -1);
  EXPECT_EQ(SecondOfMinute(Utc(2026, 3, 29, 1, 0, 59, 999)), 59);
  // This instant is -1.5 s, which rounds down to -2, and two seconds before the minute is second
  // 58. A bare remainder would come out negative.
  EXPECT_EQ(SecondOfMinute(Utc(1969, 12, 31, 23, 59, 58, 500)), 58);
}

TEST(SystemClock, LocalAndUtcReadingsDifferByTheZoneOffset) {
  ZoneScope zone("Europe/Berlin");
  SystemClock clock("/nonexistent/rtc");
  // Local time is read before UTC on purpose: time passing between the two can only shrink the
  // difference, which is why the ranges below are open downwards and closed at the exact offset.
  int64_t local = ToEpochMs(clock.LocalNow());
  int64_t utc = ToEpochMs(clock.UtcNow());
  int64_t offset = local - utc;
  // One or two hours, minus what passed between the two readings.
  bool winter = offset > 3600000 - 2000 && offset <= 3600000;
  bool summer = offset > 7200000 - 2000 && offset <= 7200000;
  EXPECT_TRUE(winter || summer) << offset;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Checked against the operating system's clock directly, since the difference above would hold
  // even if both readings were wrong by the same amount.
  int64_t real = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  EXPECT_LT(std::abs(real - ToEpochMs(clock.UtcNow())), 2000);
}

// The word counts only on the third line and in capitals; blanks around it and a missing final
// newline do not matter. Anything else, an empty file included, reads as not local.
TEST(AdjtimeFile, ThirdLineSaysHowTheRtcKeepsTime) {
  const struct {
    const char* contents;
    bool local;
  } cases[] = {
      {"0.000000 1700000000 0.000000\n1700000000\nLOCAL\n", true},
      {"0.0 0 0.0\n0\n  LOCAL  \n", true},
      {"0.0 0 0.0\n0\nLOCAL", true},
      {"0.000000 1700000000 0.000000\n1700000000\nUTC\n", false},
      {"", false},
      {"LOCAL\n", false},
      {"0.0 0 0.0\nLOCAL\n", false},
      {"0.0 0 0.0\n0\nlocal\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AdjtimeSaysLocal(c.contents), c.local) << c.contents;
}

TEST(SystemClock, MissingOrUnusableRtcDeviceIsReportedAbsent) {
  std::string dir = test::MakeTempDir("horalta-rtc");
  std::string plain = dir + "/rtc0";
  std::ofstream(plain) << "not a device";
  // These fail in different ways: no such path, an ordinary file, a character device that is no
  // clock, and a directory.
  const std::string devices[] = {"/nonexistent/rtc0", plain, "/dev/null", dir};
  for (const std::string& device : devices) {
    SystemClock clock(device, "/nonexistent/adjtime");
    // A marker again: a failed read must not overwrite the caller's value.
    int64_t out = 99;
    EXPECT_FALSE(clock.ReadRtcNs(out)) << device;
    EXPECT_EQ(out, 99) << device;
  }
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
