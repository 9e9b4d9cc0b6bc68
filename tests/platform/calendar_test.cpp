/*
 * Checks the calendar arithmetic through tables of worked dates and one walk over every day from
 * 1990 to 2099. Three number forms tie the tests together: a date key written yyyymmdd, a day
 * number that is 1 on 1990-01-01, and an hour stamp counting ten-thousandths of an hour. The
 * conversions are pinned first, then the shifts, differences and spans that cross midnights, month
 * ends and leap days. Each case builds its own readings, so the tests share no state and can run
 * in any order.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/manual_clock.h"

namespace horalta {
namespace {

// A reading for the arithmetic; the day of week is not looked at.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return test::CivilTime(y, mo, d, h, mi, s, ms);
}

// The day is not checked against its month: 30 February counts as 2 March
// (1 March in a leap year).
TEST(Calendar, DayNumbers) {
  // Day 0 is a valid answer, the last day of 1989, so an impossible month or day must give -1
  // instead. 30 February 1990 is 31 + 30 = 61, the same number as 2 March, 31 + 28 + 2.
  struct Case {
    DateKey key;
    DayNumber day;
  } cases[] = {
      {19900101, 1},    {19891231, 0},  {19921231, 1096}, {19930101, 1097}, {20000229, 3712},
      {20000301, 3713}, {19900230, 61}, {19900302, 61},   {19920230, 791},  {19920301, 791},
      {19900001, -1},   {19901301, -1}, {19900100, -1},   {19900132, -1},   {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(DayNumberOf(c.key), c.day) << c.key;
}

TEST(Calendar, DateKeysOfDays) {
  // Four years from 1990 hold 1461 days, with the leap day in the third: 1461 must still be 31
  // December 1993 and 1462 the next New Year.
  struct Case {
    DayNumber day;
    DateKey key;
  } cases[] = {
      {0, 19891231},    {1, 19900101},    {1460, 19931230}, {1461, 19931231},
      {1462, 19940101}, {3712, 20000229}, {3713, 20000301}, {790, 19920229},
  };
  for (const Case& c : cases) EXPECT_EQ(DateKeyOfDay(c.day), c.key) << c.day;
}

// Every real date of the range, walked with its true month lengths: the day
// numbers count up by one and convert back unchanged.
TEST(Calendar, EveryDateFrom1990To2099RoundTrips) {
  const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  DayNumber expected = 1;
  int weekday = 1;  // 1990-01-01 was a Monday
  for (int y = 1990; y <= 2099; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // Divisibility by 4 is enough here: 2000 was a leap year, and 2100 lies outside the range.
      int days = lengths[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
      for (int d = 1; d <= days; ++d) {
        DateKey key = y * 10000 + m * 100 + d;
        // ASSERT rather than EXPECT, since one slip in the count would fail again on every later
        // date.
        ASSERT_EQ(DayNumberOf(key), expected) << key;
        ASSERT_EQ(DateKeyOfDay(expected), key) << expected;
        ASSERT_EQ(DayOfWeekOf(key), weekday) << key;
        ++expected;
        weekday = (weekday + 1) % 7;
      }
    }
  }
  EXPECT_EQ(DateKeyOf(At(2099, 12, 31, 0, 0, 0)), 20991231);
  // Sunday is 0, so an invalid date needs -1 to stay distinct from it.
  EXPECT_EQ(DayOfWeekOf(19901301), -1);
  EXPECT_EQ(DayOfWeekOf(19891231), 0);  // a Sunday
}

TEST(Calendar, ShiftTimeAcrossMidnightAndMonthEnds) {
  // The last two rows are the longest shifts possible, 172799 seconds: from midnight to the last
  // second of the next day, and from 23:59:59 back to the first second of the day before.
  struct Case {
    SYSTEMTIME from;
    int32_t seconds;
    SYSTEMTIME to;
  } cases[] = {
      {At(1999, 12, 31, 23, 59, 59, 123), 1, At(2000, 1, 1, 0, 0, 0, 123)},
      {At(2000, 3, 1, 0, 30, 0), -3600, At(2000, 2, 29, 23, 30, 0)},
      {At(1999, 3, 1, 0, 30, 0), -3600, At(1999, 2, 28, 23, 30, 0)},
      {At(2001, 4, 30, 22, 0, 0), 7200, At(2001, 5, 1, 0, 0, 0)},
      {At(2001, 1, 1, 0, 0, 0), -1, At(2000, 12, 31, 23, 59, 59)},
      {At(2001, 6, 15, 12, 0, 0), 86399 - 43200, At(2001, 6, 15, 23, 59, 59)},
      {At(2001, 6, 15, 0, 0, 0), 2 * 86400 - 1, At(2001, 6, 16, 23, 59, 59)},
      {At(2001, 6, 15, 23, 59, 59), -(2 * 86400 - 1), At(2001, 6, 14, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SYSTEMTIME t = c.from;
    EXPECT_TRUE(ShiftTime(c.seconds, t)) << c.seconds;
    EXPECT_EQ(t, c.to) << c.seconds;
  }
}

TEST(Calendar, ShiftTimeRefusesToLeaveTheNeighbouringDays) {
  // The limit is the day reached, not the length: from midnight, 86401 seconds back is already
  // 23:59:59 two days earlier. A refused shift must leave the reading untouched.
  for (int32_t seconds : {172800, -172800, -(86400 + 1), INT32_MAX, INT32_MIN}) {
    SYSTEMTIME t = At(2001, 6, 15, 0, 0, 0);
    const SYSTEMTIME before = t;
    EXPECT_FALSE(ShiftTime(seconds, t)) << seconds;
    EXPECT_EQ(t, before) << seconds;
  }
}

TEST(Calendar, StepOneSecond) {
  SYSTEMTIME t = At(2001, 6, 15, 12, 59, 59, 500);
  EXPECT_TRUE(StepOneSecond(t));
  EXPECT_EQ(t, At(2001, 6, 15, 13, 0, 0, 500));

  t = At(2001, 6, 15, 23, 59, 59);
  // False tells the caller that the day is over; the reading then stands at hour 24 and the date
  // is still to be advanced.
  EXPECT_FALSE(StepOneSecond(t));
  EXPECT_EQ(t, At(2001, 6, 15, 24, 0, 0));  // the date stays

  t = At(2001, 6, 15, 10, 20, 30);
  EXPECT_TRUE(StepOneSecond(t));
  EXPECT_EQ(t, At(2001, 6, 15, 10, 20, 31));

  t = At(1998, 12, 31, 23, 59, 60);  // a leap second in a time code
  EXPECT_FALSE(StepOneSecond(t));
  EXPECT_EQ(t, At(1998, 12, 31, 24, 0, 0));
}

TEST(Calendar, SecondsBetween) {
  // The result is a minus b in whole seconds, with milliseconds ignored on both sides. The last
  // row is 19 years of 365 days plus 5 leap days, 6940 in all.
  struct Case {
    SYSTEMTIME a, b;
    int32_t seconds;
  } cases[] = {
      {At(2000, 1, 1, 0, 0, 0), At(1999, 12, 31, 23, 59, 59), 1},
      {At(1999, 12, 31, 23, 59, 59), At(2000, 1, 1, 0, 0, 0), -1},
      {At(2000, 3, 1, 12, 0, 0, 999), At(2000, 2, 28, 12, 0, 0, 0), 2 * 86400},
      {At(2001, 6, 15, 10, 0, 0), At(2001, 6, 15, 10, 0, 0, 999), 0},
      {At(2001, 6, 15, 24, 0, 0), At(2001, 6, 16, 0, 0, 0), 0},  // hour 24 counts as 24 h
      {At(2009, 1, 1, 0, 0, 0), At(1990, 1, 1, 0, 0, 0), 6940 * 86400},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsBetween(c.a, c.b), c.seconds);
}

TEST(Calendar, HourStamps) {
  EXPECT_EQ(HourStampOf(At(2001, 1, 1, 12, 30, 0)), 125000);
  EXPECT_EQ(HourStampOf(At(2001, 1, 1, 0, 0, 1)), 2);  // 2.77 truncated
  EXPECT_EQ(HourStampOf(At(2001, 1, 1, 23, 59, 59)), 239997);

  // A day is 240000 stamps, so from 23:00 to 01:00 the next day is 240000 + 10000 - 230000 =
  // 20000. A reading before the stored stamp gives a negative span, and spans beyond about 8947
  // days stop at the 32-bit limits.
  struct Case {
    DateKey date;
    HourStamp stamp;
    SYSTEMTIME reading;
    HourStamp span;
  } cases[] = {
      {0, 120000, At(2001, 1, 2, 12, 0, 0), 0},  // nothing stored
      {20010101, 120000, At(2001, 1, 2, 0, 0, 0), 120000},
      {20010101, 120000, At(2001, 1, 3, 12, 0, 0), 480000},
      {20001231, 230000, At(2001, 1, 1, 1, 0, 0), 20000},
      {20010101, 125000, At(2001, 1, 1, 12, 0, 0), -5000},
      {20000228, 0, At(2000, 3, 1, 0, 0, 1), 480002},
      // Spans past the 32-bit range (found by fuzzing: they wrapped, and a
      // date far ahead read as one long past).
      {1179010630, 1179010630, At(2007, 5, 13, 0, 0, 0), INT32_MIN},
      {19000101, 0, At(2099, 12, 31, 23, 59, 59), INT32_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HourStampsSince(c.date, c.stamp, c.reading), c.span) << c.date;
}

}  // namespace
}  // namespace horalta
