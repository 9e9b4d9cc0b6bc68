#include "display/face_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace horalta {

namespace {

constexpr std::array<const char*, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// The character at index i, or '\0' past the end (as in a zero-filled buffer).
char CharAt(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

}  // namespace

std::string FormatTimeText(const SYSTEMTIME& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u:%02u:%02u ", unsigned(t.wHour), unsigned(t.wMinute),
                unsigned(t.wSecond));
  return buf;
}

std::string DayName(int dayOfWeek, int dayOfWeekStyle) {
  if (dayOfWeekStyle <= 0) return "";
  const std::string name = kDayNames[size_t(dayOfWeek) % kDayNames.size()];
  return dayOfWeekStyle == 1 ? name.substr(0, 2) : name;
}

std::string FormatDateNumbers(const SYSTEMTIME& t, int serviceIndex) {
  const bool dayFirst = serviceIndex >= 1 && serviceIndex <= 4;
  const unsigned first = dayFirst ? t.wDay : t.wMonth;
  const unsigned second = dayFirst ? t.wMonth : t.wDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u/%02u/%02u", first, second, unsigned(t.wYear % 100));
  return buf;
}

std::string FormatDateLine(const SYSTEMTIME& t, int serviceIndex, int dayOfWeekStyle) {
  std::string line = " " + FormatDateNumbers(t, serviceIndex) + " ";
  if (dayOfWeekStyle > 0) line += DayName(t.wDayOfWeek, dayOfWeekStyle) + " ";
  return line;
}

std::string FormatTitleDate(const SYSTEMTIME& t, int serviceIndex, int dayOfWeekStyle) {
  std::string date = FormatDateNumbers(t, serviceIndex) + " ";
  if (dayOfWeekStyle > 0) date = DayName(t.wDayOfWeek, dayOfWeekStyle) + " " + date;
  return date;
}

std::string FormatTitleText(const std::string& timeText, const SYSTEMTIME& t, int serviceIndex,
                            int dayOfWeekStyle) {
  return timeText + FormatTitleDate(t, serviceIndex, dayOfWeekStyle);
}

int TimeStartX(const std::string& timeText, int timeLeft, int charWidth) {
  return timeText.size() < 9 ? timeLeft + charWidth / 2 : timeLeft;
}

bool UpdateTimeText(FaceText& text, const SYSTEMTIME& now, int timeLeft, int charWidth,
                    FaceRect& changedRect) {
  text.TimeText = FormatTimeText(now);
  // The ninth character is the trailing space of the long form: when it
  // comes or goes, every cell moves by half a cell.
  if (CharAt(text.TimeText, 8) != CharAt(text.PrevTimeText, 8)) {
    text.PrevTimeText = text.TimeText;
    return false;
  }
  int x = TimeStartX(text.TimeText, timeLeft, charWidth);
  for (size_t i = 0; i < text.TimeText.size() && text.TimeText[i] == CharAt(text.PrevTimeText, i);
       ++i) {
    x += charWidth;
  }
  changedRect.left = x;
  text.PrevTimeText = text.TimeText;
  return true;
}

}  // namespace horalta
