#pragma once
// The texts of the clock face, the window title and the tray tip, and the
// bookkeeping that limits the once-a-second repaint to the cells that
// changed. No Qt here.
#include <string>

#include "display/face_layout.h"
#include "platform/systemtime.h"

namespace horalta {

// "%u:%02u:%02u ": 9 characters for hours 10 to 23, 8 (the short form) below.
std::string FormatTimeText(const SYSTEMTIME& t);

// The day name for a day-of-week style: 0 none, 1 two letters, 2 three.
std::string DayName(int dayOfWeek, int dayOfWeekStyle);

// The date's three numbers in the service's order: day/month/year for
// services 1 to 4, month/day/year otherwise; year in two digits.
std::string FormatDateNumbers(const SYSTEMTIME& t, int serviceIndex);

// The face's date line: " d/mm/yy " or " d/mm/yy DAY ".
std::string FormatDateLine(const SYSTEMTIME& t, int serviceIndex, int dayOfWeekStyle);

// The date after the time in the title and tray tip: "d/mm/yy " or "DAY d/mm/yy ".
std::string FormatTitleDate(const SYSTEMTIME& t, int serviceIndex, int dayOfWeekStyle);

// The title (and tray tip) while minimized or in the tray: time then date.
std::string FormatTitleText(const std::string& timeText, const SYSTEMTIME& t, int serviceIndex,
                            int dayOfWeekStyle);

// X of the first time cell: the short form starts half a cell further right,
// so the digits stay centred.
int TimeStartX(const std::string& timeText, int timeLeft, int charWidth);

struct FaceText {
  std::string TimeText;
  std::string PrevTimeText;
};

// Formats the time of `now` into text.TimeText. Returns false when the whole
// face must be repainted (the hour changed between one and two digits);
// otherwise sets changedRect.left to the first cell that differs from the
// previous text and returns true.
bool UpdateTimeText(FaceText& text, const SYSTEMTIME& now, int timeLeft, int charWidth,
                    FaceRect& changedRect);

}  // namespace horalta
