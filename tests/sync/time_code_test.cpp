#include "sync/time_code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/manual_clock.h"
#include "sync/core.h"

namespace horalta {
namespace {

using test::ManualClock;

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
    "1999-05-20 14:35:17 MEZT 41420140103199905201235508319+0000050              *";

class TimeCode : public ::testing::Test {
 protected:
  TimeCode() : clock_(SYSTEMTIME{2026, 12, 5, 5, 0, 30, 0, 0}, 3600) { core_.clock = &clock_; }
  int Parse(int service, std::string_view line) {
    core_.settings.Country = uint16_t(service);
    return ParseTimeCode(core_, line, out_);
  }
  bool Summer() const { return core_.run.SummerTimeSeen; }

  ManualClock clock_;  // local 2026-12-05 00:30, UTC 2026-12-04 23:30
  Core core_;
  SYSTEMTIME out_{};
};

TEST_F(TimeCode, OneRealLinePerService) {
  struct Case {
    int service;
    const char* line;
    SYSTEMTIME expected;
    bool summer;
  } cases[] = {
      {kUsa, kNistLine, {1998, 12, 0, 31, 23, 59, 49, 0}, false},
      {kNetherlands, kNmiSummer, {1999, 5, 0, 20, 14, 35, 17, 0}, true},
      {kBelgium, kRobSummer, {1996, 5, 0, 13, 9, 41, 0, 0}, true},
      {kGermany, kPtbWinter, {1995, 1, 0, 23, 20, 58, 51, 0}, false},
      {kAustria, kTugSummer, {1997, 7, 0, 1, 1, 59, 55, 0}, true},
  };
  for (const Case& c : cases) {
    out_ = SYSTEMTIME{};
    out_.wMilliseconds = 777;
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
  ASSERT_EQ(Parse(kBelgium, "1996-01-13 09:41:00 CET  12013410270319960513074150216+2-030500 ROY"),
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
  }
}

TEST_F(TimeCode, UpdateDateOffTakesThePcsUtcDate) {
  core_.settings.Options[7] = 0;
  ASSERT_EQ(Parse(kGermany, kPtbWinter), 0);
  // The PC's local date is 2026-12-05; its UTC date is a day earlier.
  EXPECT_EQ(out_, (SYSTEMTIME{2026, 12, 0, 4, 20, 58, 51, 0}));
  ASSERT_EQ(Parse(kUsa, kNistLine), 0);
  EXPECT_EQ(out_, (SYSTEMTIME{2026, 12, 0, 4, 23, 59, 49, 0}));
  // The code's date is still range-checked.
  EXPECT_EQ(Parse(kGermany, "1995-13-23 20:58:51"), 3);
}

TEST_F(TimeCode, RangesAndShortLines) {
  struct Case {
    int service;
    const char* line;
    int result;
  } cases[] = {
      {kGermany, "1995-13-23 20:58:51", 3},  // month 13
      {kGermany, "1995-12-32 20:58:51", 3},  // day 32
      {kGermany, "1995-00-00 99:99:99", 0},  // month 0, day 0, hour 99 pass
      {kGermany, "1995-12-31 20:58:5", 2},   // five pairs and a digit
      {kGermany, "1995-12-31 20:58", 2},     // five pairs
      {kGermany, "19", 2},                   // no longer than the skip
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
  ASSERT_EQ(Parse(kGermany, "1995-00-00 99:99:99"), 0);
  EXPECT_EQ(out_, (SYSTEMTIME{1995, 0, 0, 0, 99, 99, 99, 0}));
}

TEST_F(TimeCode, AFailedParseLeavesTheRecord) {
  const SYSTEMTIME before{2001, 2, 3, 4, 5, 6, 7, 8};
  for (const char* line : {"1995-13-23 20:58:51", "1995-12-31", ""}) {
    out_ = before;
    EXPECT_NE(Parse(kGermany, line), 0);
    EXPECT_EQ(out_, before) << line;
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
  EXPECT_EQ(Parse(kGermany, std::string(10000, '1')), 0);  // 11-11-11 11:11:11
  EXPECT_EQ(out_, (SYSTEMTIME{2011, 11, 0, 11, 11, 11, 11, 0}));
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
