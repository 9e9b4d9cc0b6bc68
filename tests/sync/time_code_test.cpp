#include "sync/time_code.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "code_lines.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"

namespace horalta {
namespace {

using test::CivilTime;
using test::EuropeanLine;
using test::ManualClock;
using test::NistLine;
using test::ZoneScope;

enum Service { kUsa = 0, kNetherlands = 1, kBelgium = 2, kGermany = 3, kAustria = 4 };

// Published lines of the services (NIST ACTS and the European telephone
// time code), and one Dutch line in the same format.
constexpr const char* kNistLine = "51178 98-12-31 23:59:49 00 1 -.3 045.0 UTC(NIST) *";
constexpr const char* kPtbWinter =
    "1995-01-23 20:58:51 MEZ  10402303260219950123195849740+40000500              *";
constexpr const char* kRobSummer =
    "1996-05-13 09:41:00 CEST 12013410270319960513074150216+2-030500 ROY.OBS.BEL. *";
constexpr const char* kTugSummer =
    "1997-07-01 01:59:55 CEST 22718210260319970630235950629-5+060502!Leap Sec. on!*";
constexpr const char* kNmiSummer =
    "1999-05-20 14:35:17 MEZT 42014010310319990520123551318+0000050               *";

class TimeCode : public ::testing::Test {
 protected:
  TimeCode() : clock_(SYSTEMTIME{2026, 12, 5, 5, 0, 30, 0, 0}, 3600) { core_.clock = &clock_; }
  // The instant read is kept as its UTC civil time in out_.
  int Parse(int service, std::string_view line) {
    core_.settings.Country = uint16_t(service);
    int64_t ns = 0;
    const int result = ParseTimeCode(core_, line, ns);
    if (result == 0) {
      out_ = UtcTimeOfInstant(ns);
      out_.wDayOfWeek = 0;
      outNs_ = ns;
    }
    return result;
  }
  bool Summer() const { return core_.run.SummerTimeSeen; }

  ManualClock clock_;  // local 2026-12-05 00:30, UTC 2026-12-04 23:30
  Core core_;
  SYSTEMTIME out_{};
  int64_t outNs_ = 0;
};

TEST_F(TimeCode, OneRealLinePerService) {
  struct Case {
    int service;
    const char* line;
    SYSTEMTIME expected;
    bool summer;
  } cases[] = {
      // The instants, in UTC: each line's time less its zone's offset.
      {kUsa, kNistLine, {1998, 12, 0, 31, 23, 59, 49, 0}, false},
      {kNetherlands, kNmiSummer, {1999, 5, 0, 20, 12, 35, 17, 0}, true},
      {kBelgium, kRobSummer, {1996, 5, 0, 13, 7, 41, 0, 0}, true},
      {kGermany, kPtbWinter, {1995, 1, 0, 23, 19, 58, 51, 0}, false},
      {kAustria, kTugSummer, {1997, 6, 0, 30, 23, 59, 55, 0}, true},
  };
  for (const Case& c : cases) {
    out_ = SYSTEMTIME{};
    core_.run.SummerTimeSeen = !c.summer;
    EXPECT_EQ(Parse(c.service, c.line), 0) << c.line;
    EXPECT_EQ(out_, c.expected) << c.line;
    if (c.service != kUsa) {
      EXPECT_EQ(Summer(), c.summer) << c.line;
    }
  }
}

TEST_F(TimeCode, TheBelgianSummerLineIsSeenAsSummer) {
  // The Belgian service sends "CEST" in summer; its row looks for that.
  EXPECT_STREQ(ServiceProfileOf(kBelgium).SummerToken, "CEST");
  ASSERT_EQ(Parse(kBelgium, kRobSummer), 0);
  EXPECT_TRUE(Summer());
  ASSERT_EQ(Parse(kBelgium, "1996-01-13 09:41:00 CET  12013410270319960113084150216+2-030500 ROY"),
            0);
  EXPECT_FALSE(Summer());
}

TEST_F(TimeCode, ServiceRows) {
  struct Row {
    int StandardOffset, SummerOffset, SkipCount;
    bool DayFirst;
  } rows[] = {{0, 0, 5, false},
              {3600, 7200, 2, true},
              {3600, 7200, 2, true},
              {3600, 7200, 2, true},
              {3600, 7200, 2, true}};
  const char* tokens[] = {"UTC", "MEZT", "CEST", "MESZ", "CEST"};
  for (int i = 0; i < 5; ++i) {
    const ServiceProfile& p = ServiceProfileOf(i);
    EXPECT_EQ(p.StandardOffset, rows[i].StandardOffset) << i;
    EXPECT_EQ(p.SummerOffset, rows[i].SummerOffset) << i;
    EXPECT_EQ(p.SkipCount, rows[i].SkipCount) << i;
    EXPECT_EQ(p.DayFirst, rows[i].DayFirst) << i;
    EXPECT_STREQ(p.SummerToken, tokens[i]) << i;
  }
  EXPECT_FALSE(ServiceProfileOf(5).DayFirst);
  EXPECT_FALSE(ServiceProfileOf(-1).DayFirst);
}

// The token counts only when it lies wholly within the first 30 characters.
TEST_F(TimeCode, SummerTokenAtEveryPosition) {
  for (size_t pos = 0; pos + 4 <= 120; ++pos) {
    std::string line = "1999-05-20 14:35:17 " + std::string(100, '.');
    line.replace(pos, 4, "MESZ");
    core_.run.SummerTimeSeen = pos + 4 > 30;  // the opposite of the answer
    int result = Parse(kGermany, line);
    EXPECT_EQ(Summer(), pos + 4 <= 30) << pos;
    EXPECT_TRUE(result == 0 || result == 2 || result == 3) << pos;
  }
}

TEST_F(TimeCode, TheUsaRowNeverTouchesSummerTimeSeen) {
  for (bool before : {true, false}) {
    core_.run.SummerTimeSeen = before;
    EXPECT_EQ(Parse(kUsa, "51178 98-12-31 23:59:49 MESZ CEST MEZT UTC *"), 0);
    EXPECT_EQ(Summer(), before);
    EXPECT_EQ(Parse(kUsa, ""), 2);
    EXPECT_EQ(Summer(), before);
  }
}

TEST_F(TimeCode, YearPivots) {
  struct Case {
    const char* digits;
    int year;
  } cases[] = {{"90", 2090}, {"91", 1991}, {"00", 2000}, {"99", 1999}, {"26", 2026}};
  for (const Case& c : cases) {
    std::string line = std::string("19") + c.digits + "-05-20 14:35:17 MEZ ";
    ASSERT_EQ(Parse(kGermany, line), 0) << c.digits;
    EXPECT_EQ(out_.wYear, c.year) << c.digits;
    EXPECT_EQ(out_.wHour, 13) << c.digits;
  }
}

// With Update Date off the date is the PC clock's, in the code's own time
// scale, and of that date and its neighbours the one that puts the code
// nearest the PC clock: a German code just after its midnight keeps the
// German date even while UTC's is a day behind.
TEST_F(TimeCode, UpdateDateOffTakesThePcsDateInTheCodesTimeScale) {
  core_.settings.Options[7] = 0;
  const struct {
    int service;
    const char* line;
    SYSTEMTIME utc;
  } cases[] = {
      // The PC clock: 2026-12-04 23:30 UTC, 2026-12-05 00:30 German winter time.
      {kGermany, "1995-01-23 00:29:55 MEZ", {2026, 12, 0, 4, 23, 29, 55, 0}},
      {kGermany, "1995-01-23 23:59:50 MEZ", {2026, 12, 0, 4, 22, 59, 50, 0}},
      {kGermany, "1995-01-23 01:10:00 MESZ", {2026, 12, 0, 4, 23, 10, 0, 0}},
      {kUsa, "51178 98-12-31 23:29:49", {2026, 12, 0, 4, 23, 29, 49, 0}},
      {kUsa, "51178 98-12-31 00:00:05", {2026, 12, 0, 5, 0, 0, 5, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Parse(c.service, c.line), 0) << c.line;
    EXPECT_EQ(out_, c.utc) << c.line;
  }
  // The code's own date is still checked.
  EXPECT_EQ(Parse(kGermany, "1995-13-23 20:58:51"), 3);
}

// Hour, minute and second are checked with the date, so that one changed
// digit cannot name a time that is none.
TEST_F(TimeCode, RangesAndShortLines) {
  struct Case {
    int service;
    const char* line;
    int result;
  } cases[] = {
      {kGermany, "1995-13-23 20:58:51", 3},  // month 13
      {kGermany, "1995-12-32 20:58:51", 3},  // day 32
      {kGermany, "1995-00-10 20:58:51", 3},  // month 0
      {kGermany, "1995-12-00 20:58:51", 3},  // day 0
      {kGermany, "1995-02-29 20:58:51", 3},  // no 29 February in 1995
      {kGermany, "1996-02-29 20:58:51", 0},
      {kGermany, "1995-04-31 20:58:51", 3},
      {kGermany, "1995-12-31 24:00:00", 3},
      {kGermany, "1995-12-31 23:60:00", 3},
      {kUsa, "51178 98-12-31 23:59:60", 3},  // a leap second names no second of its own
      {kGermany, "1995-12-31 23:59:59", 0},
      {kGermany, "1995-12-31 20:58:5", 2},  // five pairs and a digit
      {kGermany, "1995-12-31 20:58", 2},    // five pairs
      {kGermany, "19", 2},                  // no longer than the skip
      {kGermany, "195", 2},
      {kUsa, "51178", 2},
      {kUsa, "511789", 2},
      {kUsa, "", 2},
      {kGermany, "", 2},
      {kUsa, "00000 9 9-0 5-2 0 1 4:3 5:1 7", 0},  // pairs across separators
      {kGermany, "xx99x05x20x14x35x17", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.service, c.line), c.result) << c.line;
  ASSERT_EQ(Parse(kUsa, "00000 9 9-0 5-2 0 1 4:3 5:1 7"), 0);
  EXPECT_EQ(out_, (SYSTEMTIME{1999, 5, 0, 20, 14, 35, 17, 0}));
}

// The repeated hour at the end of summer time is two hours of instants that
// read alike: the zone name (and the A or B that European lines carry), or
// NIST's UTC, says which one a code names.
TEST_F(TimeCode, EachPassOfTheRepeatedHourIsItsOwnInstant) {
  const struct {
    const char* zone;
    int service;
    std::string line;
    SYSTEMTIME utc;
  } cases[] = {
      {"Europe/Berlin",
       kGermany,
       EuropeanLine(CivilTime(2026, 10, 25, 2, 30, 0), "MESZ", 7200, 'A'),
       {2026, 10, 0, 25, 0, 30, 0, 0}},
      {"Europe/Berlin",
       kGermany,
       EuropeanLine(CivilTime(2026, 10, 25, 2, 30, 0), "MEZ", 3600, 'B'),
       {2026, 10, 0, 25, 1, 30, 0, 0}},
      {"America/Denver",
       kUsa,
       NistLine(CivilTime(2026, 11, 1, 7, 30, 0)),
       {2026, 11, 0, 1, 7, 30, 0, 0}},
      {"America/Denver",
       kUsa,
       NistLine(CivilTime(2026, 11, 1, 8, 30, 0)),
       {2026, 11, 0, 1, 8, 30, 0, 0}},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    ASSERT_EQ(Parse(c.service, c.line), 0) << c.line;
    EXPECT_EQ(out_, c.utc) << c.line;
    // Both read as the same local time: Berlin's 02:30, Denver's 01:30.
    const SYSTEMTIME local = LocalTimeOfInstant(outNs_);
    EXPECT_EQ(local.wHour, c.service == kUsa ? 1 : 2) << c.line;
    EXPECT_EQ(local.wMinute, 30) << c.line;
  }
}

// A European line's UTC fields must name the minute its local time and zone
// name give: a changed digit in either, or a zone name the row does not
// know for summer, makes the line no code.
TEST_F(TimeCode, EuropeanUtcFieldsMustAgreeWithTheLocalTime) {
  const std::string good = EuropeanLine(CivilTime(2026, 3, 29, 3, 0, 5), "MESZ", 7200);
  ASSERT_EQ(Parse(kGermany, good), 0);
  EXPECT_EQ(out_, (SYSTEMTIME{2026, 3, 0, 29, 1, 0, 5, 0}));
  const struct {
    size_t at;
    char becomes;
  } changes[] = {{12, '4'}, {15, '1'}, {21, 'T'}, {40, '7'}, {46, '2'}, {48, '9'}};
  for (const auto& c : changes) {
    std::string line = good;
    line[c.at] = c.becomes;
    EXPECT_EQ(Parse(kGermany, line), 3) << line;
  }
  // A line without them (blank there) is read by its local time and zone name.
  std::string bare = good;
  bare.replace(37, 12, std::string(12, ' '));
  ASSERT_EQ(Parse(kGermany, bare), 0);
  EXPECT_EQ(out_, (SYSTEMTIME{2026, 3, 0, 29, 1, 0, 5, 0}));
}

TEST(WholeCodeLine, OnlyAWholeLineOfTheServicesFormCounts) {
  EXPECT_TRUE(IsWholeCodeLine(kUsa, kNistLine));
  EXPECT_TRUE(IsWholeCodeLine(kUsa, "51178 98-12-31 23:59:49 00 1 -.3 045.0 UTC(NIST) #"));
  for (const char* line : {kPtbWinter, kRobSummer, kTugSummer, kNmiSummer}) {
    EXPECT_TRUE(IsWholeCodeLine(kGermany, line)) << line;
  }
  const std::string repeated = EuropeanLine(CivilTime(2026, 10, 25, 2, 30, 0), "MEZ", 3600, 'B');
  EXPECT_TRUE(IsWholeCodeLine(kBelgium, repeated));

  const std::string ptb = kPtbWinter;
  const std::string nist = kNistLine;
  const struct {
    int service;
    std::string line;
  } notWhole[] = {
      {kGermany, ptb.substr(0, 40)},  // cut short by a dropped call
      {kGermany, ptb.substr(30)},     // a tail caught mid-line
      {kGermany, ptb.substr(0, 77)},  // the mark character lost
      {kGermany, ptb.substr(0, 77) + "x"},
      {kGermany, "x" + ptb.substr(1)},  // a year digit garbled
      {kGermany, ptb.substr(0, 13) + "C" + ptb.substr(14)},
      {kGermany, nist},  // the other service's form
      {kUsa, nist.substr(0, 30)},
      {kUsa, nist.substr(0, 49)},
      {kUsa, "National Institute of Standards and Technology  *"},
      {kUsa, ptb},
      {kUsa, ""},
  };
  for (const auto& c : notWhole) EXPECT_FALSE(IsWholeCodeLine(c.service, c.line)) << c.line;
}

// The leap second a line warns of, for the month of the second it marks.
TEST(LeapOfCodeLine, TheWarningOfTheMarksMonth) {
  auto at = [](int y, int mo, int d, int h, int mi, int sec) {
    return test::ToEpochMs(CivilTime(y, mo, d, h, mi, sec)) * 1'000'000;
  };
  std::string nistDelete = kNistLine, nistNone = kNistLine;
  nistDelete[27] = '2';
  nistNone[27] = '0';
  std::string tugDelete = kTugSummer;
  tugDelete[56] = '-';
  const std::string tug = kTugSummer;
  const struct {
    int service;
    std::string line;
    int64_t markNs;
    int leap;
  } cases[] = {
      {kUsa, kNistLine, at(1998, 12, 31, 23, 59, 50), 1},
      {kUsa, nistDelete, at(1998, 12, 31, 23, 59, 50), 2},
      {kUsa, nistNone, at(1998, 12, 31, 23, 59, 50), 0},
      {kUsa, std::string(kNistLine).substr(0, 30), at(1998, 12, 31, 23, 59, 50), 0},
      // "+06" in the last hour of June (UTC), "-06" the same taken away.
      {kAustria, tug, at(1997, 6, 30, 23, 59, 56), 1},
      {kAustria, tugDelete, at(1997, 6, 30, 23, 59, 56), 2},
      {kAustria, tug, at(1997, 7, 1, 0, 0, 1), 0},           // June's leap is past
      {kBelgium, kRobSummer, at(1996, 5, 13, 7, 41, 1), 0},  // "-03": not this month
      {kGermany, kPtbWinter, at(1995, 1, 23, 19, 58, 52), 0},
      {kAustria, tug.substr(0, 60), at(1997, 6, 30, 23, 59, 56), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeapOfCodeLine(c.service, c.line, c.markNs), c.leap) << c.line;
  }
}

TEST_F(TimeCode, AFailedParseLeavesTheInstant) {
  for (const char* line : {"1995-13-23 20:58:51", "1995-12-31", ""}) {
    int64_t ns = 12345;
    core_.settings.Country = kGermany;
    EXPECT_NE(ParseTimeCode(core_, line, ns), 0);
    EXPECT_EQ(ns, 12345) << line;
  }
}

TEST_F(TimeCode, NeverReadsPastTheLine) {
  // The digits after the view's end would complete the code if read.
  const std::string buffer = "1995-01-23 20:58:51 MESZ";
  EXPECT_EQ(Parse(kGermany, std::string_view(buffer).substr(0, 13)), 2);
  EXPECT_EQ(Parse(kGermany, std::string_view(buffer).substr(0, 22)), 0);
  EXPECT_FALSE(Summer());
}

TEST_F(TimeCode, BadInput) {
  EXPECT_EQ(Parse(kUsa, std::string(10000, '1')), 0);  // 11-11-11 11:11:11
  EXPECT_EQ(out_, (SYSTEMTIME{2011, 11, 0, 11, 11, 11, 11, 0}));
  // In the European form, UTC fields of year 1111 do not agree with 2011.
  EXPECT_EQ(Parse(kGermany, std::string(10000, '1')), 3);
  EXPECT_EQ(Parse(kGermany, std::string(10000, '9')), 3);
  EXPECT_EQ(Parse(kUsa, std::string(10000, ' ')), 2);
  EXPECT_EQ(Parse(kBelgium, std::string(10000, '\0')), 2);

  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::string line(random() % 10001, '\0');
    for (char& c : line) c = static_cast<char>(random() % 256);
    for (int service = 0; service < 5; ++service) {
      int result = Parse(service, line);
      EXPECT_TRUE(result == 0 || result == 2 || result == 3) << result;
    }
  }
  // A 10,000-byte line with the token at every 37th position.
  std::string line(10000, 'x');
  for (size_t pos = 0; pos + 4 <= line.size(); pos += 37) line.replace(pos, 4, "CEST");
  EXPECT_EQ(Parse(kAustria, line), 2);
  EXPECT_TRUE(Summer());
}

}  // namespace
}  // namespace horalta
