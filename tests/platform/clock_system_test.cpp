// The system clock's readings and conversions. Nothing here sets the clock:
// the setter's whole arithmetic is InstantOfLocal, tested on its own.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/system_clock.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::CivilTime;
using test::InChild;

using test::ToEpochMs;

// Sets TZ for one test and restores the old value after it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The instant of a UTC civil time.
timespec Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  int64_t epochMs = ToEpochMs(CivilTime(y, mo, d, h, mi, s, ms));
  return timespec{static_cast<time_t>(epochMs / 1000), static_cast<long>(epochMs % 1000) * 1000000};
}

std::string Show(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return text;
}

struct ReadingCase {
  const char* zone;
  timespec instant;
  SYSTEMTIME local;  // wDayOfWeek included
};

TEST(SystemClockConversion, LocalReadingsFollowTheZoneAcrossSummerTimeChanges) {
  auto local = [](int y, int mo, int d, int dow, int h, int mi, int s, int ms = 0) {
    SYSTEMTIME t = CivilTime(y, mo, d, h, mi, s, ms);
    t.wDayOfWeek = dow;
    return t;
  };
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
      // A zone the system does not know reads as UTC.
      {"Nowhere/Atlantis", Utc(2026, 7, 1, 12, 34, 56, 789), local(2026, 7, 1, 3, 12, 34, 56, 789)},
  };
  for (const ReadingCase& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(Show(LocalTimeOf(c.instant)), Show(c.local)) << c.zone;
  }
}

TEST(SystemClockConversion, UtcReadingIgnoresTheZone) {
  ZoneScope zone("America/Denver");
  SYSTEMTIME expected = CivilTime(2026, 11, 1, 8, 0, 0, 42);
  expected.wDayOfWeek = 0;
  EXPECT_EQ(Show(UtcTimeOf(Utc(2026, 11, 1, 8, 0, 0, 42))), Show(expected));
}

struct SetCase {
  const char* zone;
  SYSTEMTIME local;
  timespec instant;
};

TEST(SystemClockConversion, LocalTimeToSetBecomesTheRightInstant) {
  const SetCase cases[] = {
      {"Europe/Berlin", CivilTime(2026, 7, 1, 12, 0, 0, 345), Utc(2026, 7, 1, 10, 0, 0, 345)},
      {"Europe/Berlin", CivilTime(2026, 1, 15, 12, 0, 0), Utc(2026, 1, 15, 11, 0, 0)},
      {"Europe/Berlin", CivilTime(2026, 3, 29, 3, 0, 0), Utc(2026, 3, 29, 1, 0, 0)},
      {"Europe/Berlin", CivilTime(2026, 10, 25, 3, 0, 0), Utc(2026, 10, 25, 2, 0, 0)},
      {"America/Denver", CivilTime(2026, 3, 8, 1, 59, 59, 999), Utc(2026, 3, 8, 8, 59, 59, 999)},
      {"America/Denver", CivilTime(2026, 11, 1, 2, 0, 0), Utc(2026, 11, 1, 9, 0, 0)},
      // 02:30 does not exist on the spring change: it is read with the
      // offset in force before the change, so the clock shows 03:30.
      {"Europe/Berlin", CivilTime(2026, 3, 29, 2, 30, 0), Utc(2026, 3, 29, 1, 30, 0)},
      {"America/Denver", CivilTime(2026, 3, 8, 2, 30, 0), Utc(2026, 3, 8, 9, 30, 0)},
      {"Nowhere/Atlantis", CivilTime(2028, 2, 29, 23, 59, 59), Utc(2028, 2, 29, 23, 59, 59)},
  };
  for (const SetCase& c : cases) {
    ZoneScope zone(c.zone);
    timespec got{};
    ASSERT_TRUE(InstantOfLocal(c.local, got)) << c.zone << " " << Show(c.local);
    EXPECT_EQ(got.tv_sec, c.instant.tv_sec) << c.zone << " " << Show(c.local);
    EXPECT_EQ(got.tv_nsec, c.instant.tv_nsec) << c.zone << " " << Show(c.local);
  }
}

TEST(SystemClockConversion, RepeatedHourResolvesToOneOfItsTwoInstants) {
  struct Case {
    const char* zone;
    SYSTEMTIME local;
    timespec summer, winter;
  };
  const Case cases[] = {
      {"Europe/Berlin", CivilTime(2026, 10, 25, 2, 30, 0), Utc(2026, 10, 25, 0, 30, 0),
       Utc(2026, 10, 25, 1, 30, 0)},
      {"America/Denver", CivilTime(2026, 11, 1, 1, 30, 0), Utc(2026, 11, 1, 7, 30, 0),
       Utc(2026, 11, 1, 8, 30, 0)},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    // The C library's answer may lean on its previous conversion: try after
    // a summer and after a winter one.
    for (const SYSTEMTIME& before :
         {CivilTime(2026, 7, 1, 12, 0, 0), CivilTime(2026, 1, 1, 12, 0, 0)}) {
      timespec primed{};
      ASSERT_TRUE(InstantOfLocal(before, primed));
      timespec got{};
      ASSERT_TRUE(InstantOfLocal(c.local, got));
      EXPECT_TRUE(got.tv_sec == c.summer.tv_sec || got.tv_sec == c.winter.tv_sec) << c.zone;
      SYSTEMTIME back = LocalTimeOf(got);
      back.wDayOfWeek = 0;
      EXPECT_EQ(Show(back), Show(c.local)) << c.zone;
    }
  }
}

TEST(SystemClockConversion, FieldsOutOfRangeAreRefused) {
  ZoneScope zone("Europe/Berlin");
  const SYSTEMTIME bad[] = {
      CivilTime(2026, 0, 1, 0, 0, 0),  CivilTime(2026, 13, 1, 0, 0, 0),
      CivilTime(2026, 4, 31, 0, 0, 0), CivilTime(2027, 2, 29, 0, 0, 0),
      CivilTime(2100, 2, 29, 0, 0, 0), CivilTime(2026, 1, 0, 0, 0, 0),
      CivilTime(2026, 1, 1, 24, 0, 0), CivilTime(2026, 1, 1, 0, 60, 0),
      CivilTime(2026, 1, 1, 0, 0, 60), CivilTime(2026, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& t : bad) {
    timespec got{};
    EXPECT_FALSE(InstantOfLocal(t, got)) << Show(t);
  }
  timespec leapDay{};
  EXPECT_TRUE(InstantOfLocal(CivilTime(2000, 2, 29, 0, 0, 0), leapDay));
}

TEST(SystemClock, LocalAndUtcReadingsDifferByTheZoneOffset) {
  ZoneScope zone("Europe/Berlin");
  SystemClock clock("/nonexistent/rtc");
  int64_t local = ToEpochMs(clock.LocalNow());
  int64_t utc = ToEpochMs(clock.UtcNow());
  int64_t offset = local - utc;
  // One or two hours, minus what passed between the two readings.
  bool winter = offset > 3600000 - 2000 && offset <= 3600000;
  bool summer = offset > 7200000 - 2000 && offset <= 7200000;
  EXPECT_TRUE(winter || summer) << offset;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t real = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  EXPECT_LT(std::abs(real - ToEpochMs(clock.UtcNow())), 2000);
}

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
  const std::string devices[] = {"/nonexistent/rtc0", plain, "/dev/null", dir};
  for (const std::string& device : devices) {
    SystemClock clock(device, "/nonexistent/adjtime");
    SYSTEMTIME untouched = CivilTime(1999, 9, 9, 9, 9, 9, 9);
    SYSTEMTIME out = untouched;
    EXPECT_FALSE(clock.ReadRtcLocal(out)) << device;
    EXPECT_EQ(out, untouched) << device;
  }
  test::RemoveTree(dir);
}

bool EffectiveHasSysTime() {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &v);
  cap_free(caps);
  return v == CAP_SET;
}

bool PermittedHasSysTime() {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, CAP_SYS_TIME, CAP_PERMITTED, &v);
  cap_free(caps);
  return v == CAP_SET;
}

TEST(SystemClockRight, EnablingFailsWhenTheRightIsNotPermitted) {
  int rc = InChild([] {
    // Give up CAP_SYS_TIME for good, as an ordinary user never had it.
    cap_t caps = cap_get_proc();
    cap_value_t v = CAP_SYS_TIME;
    cap_set_flag(caps, CAP_EFFECTIVE, 1, &v, CAP_CLEAR);
    cap_set_flag(caps, CAP_PERMITTED, 1, &v, CAP_CLEAR);
    if (cap_set_proc(caps) != 0) return 10;
    cap_free(caps);
    SystemClock clock("/nonexistent/rtc");
    if (clock.EnableRight()) return 11;
    if (EffectiveHasSysTime()) return 12;
    if (!clock.DisableRight()) return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(SystemClockRight, EnablingRaisesAndDisablingDropsThePermittedRight) {
  // Under the test command CAP_SYS_TIME is outside the bounding set, so
  // only the refusal can be seen; run as root without it, both.
  int rc = InChild([] {
    SystemClock clock("/nonexistent/rtc");
    if (!PermittedHasSysTime()) return clock.EnableRight() || EffectiveHasSysTime() ? 20 : 0;
    if (!clock.DisableRight() || EffectiveHasSysTime()) return 21;
    if (!clock.EnableRight() || !EffectiveHasSysTime()) return 22;
    if (!clock.DisableRight() || EffectiveHasSysTime()) return 23;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace horalta
