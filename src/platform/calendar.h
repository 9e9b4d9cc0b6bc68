#pragma once
// Calendar arithmetic on SYSTEMTIME: date keys (yyyymmdd), day numbers
// (1990-01-01 is day 1) and hour stamps (1/10000 hour).
#include <cstdint>

#include "platform/systemtime.h"

namespace horalta {

using DateKey = int32_t;
using DayNumber = int32_t;
using HourStamp = int32_t;

DateKey DateKeyOf(const SYSTEMTIME& t);
// -1 when the month or day is out of range.
DayNumber DayNumberOf(DateKey key);
// From a day number of 0 or more.
DateKey DateKeyOfDay(DayNumber day);
// Adds seconds to the date and time of day; false when the result would
// leave the previous, same or next day.
bool ShiftTime(int32_t seconds, SYSTEMTIME& t);
// Adds one second to the time of day, date untouched; false at hour 24.
bool StepOneSecond(SYSTEMTIME& t);
// a - b in whole seconds, milliseconds ignored.
int32_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b);
HourStamp HourStampOf(const SYSTEMTIME& t);
// Span from the stored moment to the reading; 0 when storedDate is 0.
HourStamp HourStampsSince(DateKey storedDate, HourStamp storedStamp, const SYSTEMTIME& reading);
// Day of week (0 Sunday) of a date key; used to fill wDayOfWeek.
int DayOfWeekOf(DateKey key);

}  // namespace horalta
