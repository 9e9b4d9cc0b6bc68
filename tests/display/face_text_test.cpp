#include "display/face_text.h"

#include <gtest/gtest.h>

namespace horalta {
namespace {

SYSTEMTIME At(int year, int month, int day, int dayOfWeek, int hour = 0, int minute = 0,
              int second = 0) {
  SYSTEMTIME t;
  t.wYear = uint16_t(year);
  t.wMonth = uint16_t(month);
  t.wDay = uint16_t(day);
  t.wDayOfWeek = uint16_t(dayOfWeek);
  t.wHour = uint16_t(hour);
  t.wMinute = uint16_t(minute);
  t.wSecond = uint16_t(second);
  return t;
}

SYSTEMTIME Clock(int hour, int minute, int second) {
  return At(1999, 5, 20, 4, hour, minute, second);
}

TEST(FaceText, TimeTextHasNoLeadingZeroAndATrailingSpace) {
  EXPECT_EQ(FormatTimeText(Clock(0, 0, 0)), "0:00:00 ");
  EXPECT_EQ(FormatTimeText(Clock(9, 5, 7)), "9:05:07 ");
  EXPECT_EQ(FormatTimeText(Clock(23, 59, 59)), "23:59:59 ");
}

struct DateCase {
  const char* name;
  SYSTEMTIME date;
  int service;
  int style;
  const char* line;
  const char* title;
};

TEST(FaceText, DateLineAndTitleDateFollowServiceAndStyle) {
  const SYSTEMTIME thursday = At(1999, 5, 20, 4);
  const SYSTEMTIME leapDay2000 = At(2000, 2, 29, 2);
  const DateCase cases[] = {
      {"USA, three letters", thursday, 0, 2, " 5/20/99 THU ", "THU 5/20/99 "},
      {"USA, two letters", thursday, 0, 1, " 5/20/99 TH ", "TH 5/20/99 "},
      {"USA, no day", thursday, 0, 0, " 5/20/99 ", "5/20/99 "},
      {"Netherlands", thursday, 1, 2, " 20/05/99 THU ", "THU 20/05/99 "},
      {"Belgium, no day", thursday, 2, 0, " 20/05/99 ", "20/05/99 "},
      {"Germany, two letters", thursday, 3, 1, " 20/05/99 TH ", "TH 20/05/99 "},
      {"Austria", thursday, 4, 2, " 20/05/99 THU ", "THU 20/05/99 "},
      {"year 2000, USA", leapDay2000, 0, 2, " 2/29/00 TUE ", "TUE 2/29/00 "},
      {"year 2000, Europe", leapDay2000, 3, 2, " 29/02/00 TUE ", "TUE 29/02/00 "},
      {"Sunday first of January", At(2006, 1, 1, 0), 1, 2, " 1/01/06 SUN ", "SUN 1/01/06 "},
      {"Saturday", At(2005, 12, 31, 6), 0, 1, " 12/31/05 SA ", "SA 12/31/05 "},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDateLine(c.date, c.service, c.style), c.line);
    EXPECT_EQ(FormatTitleDate(c.date, c.service, c.style), c.title);
  }
}

TEST(FaceText, TitleIsTimeThenDateWithinTwentyTwoCharacters) {
  const SYSTEMTIME t = At(1999, 12, 31, 5, 23, 59, 58);
  const std::string title = FormatTitleText(FormatTimeText(t), t, 0, 2);
  EXPECT_EQ(title, "23:59:58 FRI 12/31/99 ");
  EXPECT_EQ(title.size(), 22u);
  const SYSTEMTIME may = At(1999, 5, 20, 4, 12, 34, 56);
  EXPECT_EQ(FormatTitleText(FormatTimeText(may), may, 0, 2), "12:34:56 THU 5/20/99 ");
  EXPECT_EQ(FormatTitleText(FormatTimeText(may), may, 2, 0), "12:34:56 20/05/99 ");
}

struct StepCase {
  const char* name;
  SYSTEMTIME before;
  SYSTEMTIME after;
  bool cellsOnly;
  int changedCells;  // cells left of the change, counted from the first cell
  bool shortForm;
};

TEST(FaceText, UpdateTimeTextFindsTheChangedCells) {
  constexpr int kLeft = 96, kWidth = 26;
  const StepCase cases[] = {
      {"last digit", Clock(12, 34, 56), Clock(12, 34, 57), true, 7, false},
      {"tens of seconds", Clock(12, 34, 59), Clock(12, 35, 0), true, 4, false},
      {"hour", Clock(12, 59, 59), Clock(13, 0, 0), true, 1, false},
      {"short form, last digit", Clock(9, 15, 30), Clock(9, 15, 31), true, 6, true},
      {"short form, hour", Clock(8, 59, 59), Clock(9, 0, 0), true, 0, true},
      {"one to two hour digits", Clock(9, 59, 59), Clock(10, 0, 0), false, 0, false},
      {"two to one hour digits", Clock(23, 59, 59), Clock(0, 0, 0), false, 0, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaceText text;
    FaceRect changed{-1, 0, 400, 50};
    UpdateTimeText(text, c.before, kLeft, kWidth, changed);
    changed.left = -1;
    EXPECT_EQ(UpdateTimeText(text, c.after, kLeft, kWidth, changed), c.cellsOnly);
    EXPECT_EQ(text.TimeText, FormatTimeText(c.after));
    EXPECT_EQ(text.PrevTimeText, text.TimeText);
    if (c.cellsOnly) {
      const int start = c.shortForm ? kLeft + kWidth / 2 : kLeft;
      EXPECT_EQ(changed.left, start + c.changedCells * kWidth);
    } else {
      EXPECT_EQ(changed.left, -1);
    }
    // The layout's edges are left as they were.
    EXPECT_EQ(changed.top, 0);
    EXPECT_EQ(changed.right, 400);
    EXPECT_EQ(changed.bottom, 50);
  }
}

TEST(FaceText, FirstLongTimeRepaintsTheWholeFace) {
  // Nothing measured yet: the first two-digit hour moves every cell.
  FaceText text;
  FaceRect changed;
  EXPECT_FALSE(UpdateTimeText(text, Clock(12, 0, 0), 96, 26, changed));
  EXPECT_TRUE(UpdateTimeText(text, Clock(12, 0, 1), 96, 26, changed));
  EXPECT_EQ(changed.left, 96 + 7 * 26);
}

}  // namespace
}  // namespace horalta
