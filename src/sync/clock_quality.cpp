#include "sync/clock_quality.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "correction/history.h"
#include "platform/calendar.h"
#include "sync/chrony_feed.h"
#include "sync/core.h"
#include "sync/correction_run.h"
#include "sync/scheduler.h"
#include "sync/sync_log.h"

namespace horalta {

namespace {

constexpr int kMinutesPerDay = 1440;
// Interval is at most 99 days: a call comes within this, unless none ever does.
constexpr int kHorizonDays = 101;

// A check time: a day number and a minute of that day.
struct Moment {
  DayNumber day = 0;
  int minute = 0;
};

SYSTEMTIME TimeOf(const Moment& m) {
  const DateKey key = DateKeyOfDay(m.day);
  SYSTEMTIME t;
  t.wYear = uint16_t(key / 10000);
  t.wMonth = uint16_t(key / 100 % 100);
  t.wDay = uint16_t(key % 100);
  t.wDayOfWeek = uint16_t(DayOfWeekOf(key));
  t.wHour = uint16_t(m.minute / 60);
  t.wMinute = uint16_t(m.minute % 60);
  return t;
}

// The first minute after `from` at which the idle tick arms for NextHour
// and NextMinute: hour 24 is any hour, minute 60 any minute.
Moment NextMatch(Moment from, int hour, int minute) {
  if (hour < 24 && minute < 60) {
    const int target = hour * 60 + minute;
    return target > from.minute ? Moment{from.day, target} : Moment{from.day + 1, target};
  }
  for (int i = 0; i < kMinutesPerDay; ++i) {
    if (++from.minute == kMinutesPerDay) {
      from.minute = 0;
      ++from.day;
    }
    if ((hour >= 24 || from.minute / 60 == hour) && (minute >= 60 || from.minute % 60 == minute))
      break;
  }
  return from;
}

// The history's moment of the last synchronization: a date key and an
// hour stamp, and the corrections applied since.
struct Reference {
  int32_t date = 0, stamp = 0, applied = 0;
};

bool Running(int mode) {
  return mode == kModeArmed || mode == kModeSyncConnected || mode == kModeCorrection ||
         mode == kModeCorrectionFinished;
}

std::string Seconds(int64_t cs) { return SignedSeconds(cs) + " s"; }

std::string HourMinute(const SYSTEMTIME& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute));
  return buf;
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

std::string LongTime(const ClockQuality& q, const SYSTEMTIME& t) {
  return FormatLogDate(q.country, t) + " " + HourMinute(t);
}

// Today's times without the date; others with the day and month.
std::string ShortTime(const ClockQuality& q, const SYSTEMTIME& t) {
  if (SameDay(t, q.now)) return HourMinute(t);
  return FormatLogDate(q.country, t).substr(0, 5) + " " + HourMinute(t);
}

std::string DueText(const ClockQuality& q, const DueRun& due, bool shortForm) {
  switch (due.kind) {
    case DueRun::Kind::Now:
      return "now";
    case DueRun::Kind::At: {
      std::string text = shortForm ? ShortTime(q, due.at) : LongTime(q, due.at);
      if (due.amountCs != 0 && !shortForm) text += ", about " + Seconds(due.amountCs);
      return text;
    }
    case DueRun::Kind::None:
      break;
  }
  return shortForm ? "none" : due.why;
}

std::string PredictedText(const ClockQuality& q) {
  if (!q.lastSync) return "unknown: no synchronization yet";
  if (!q.predictedMs) return "unknown: no drift rate yet";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+lld ms (drift %+.2f s a day)",
                static_cast<long long>(*q.predictedMs), 2400.0 / q.driftRate);
  return buf;
}

}  // namespace

void ForecastRuns(Core& core, const SYSTEMTIME& now, DueRun& call, DueRun& correction) {
  const Settings& s = core.settings;
  const RunState& run = core.run;
  const int32_t rate = core.history.DriftRate;
  Reference ref{core.history.LastSyncDate, core.history.LastSyncTime,
                core.history.AppliedCorrection};
  call = DueRun{};
  correction = DueRun{};
  call.why = s.DontSynchronize() ? "never: Don't synchronize is on" : "none in the next 100 days";
  // Looked up once: it reads the process table.
  const bool chrony = FeedsChrony(core);
  correction.why = s.DontCorrect() ? "never: Don't correct is on"
                   : chrony        ? "never: chronyd keeps the clock"
                   : rate == 0     ? "none: no drift rate yet"
                                   : "none in the next 100 days";
  auto pendingAt = [&](const SYSTEMTIME& t) {
    return PendingCorrectionAt(*core.clock, rate, ref.date, ref.stamp, ref.applied, t);
  };

  // The run going on now.
  const int mode = run.TickMode;
  if (mode == kModeSyncConnected || (mode == kModeArmed && run.SyncDue)) {
    call.kind = DueRun::Kind::Now;
    ref = Reference{DateKeyOf(now), HourStampOf(now), 0};
  } else if (mode == kModeCorrection || mode == kModeCorrectionFinished ||
             (mode == kModeArmed &&
              ScheduledCorrectionStarts(core, pendingAt(now), run.StartupRun))) {
    correction.kind = DueRun::Kind::Now;
  }

  // The check times to come, as the idle tick meets them. Within the
  // minute the idle tick has not seen yet, that minute's check is still to
  // come.
  Moment check{DayNumberOf(DateKeyOf(now)), now.wHour * 60 + now.wMinute};
  const DayNumber today = check.day;
  if (!Running(mode) && run.LastMinute != now.wMinute) --check.minute;
  int hour = run.NextHour, minute = run.NextMinute;
  // Arming at a wildcard hour is the start-up (or resume) check.
  bool startup = hour == 24;
  // A check the clock jumped over comes at the next minute.
  if (run.CheckSkipped && !Running(mode)) hour = 24, minute = 60;
  check = NextMatch(check, hour, minute);
  while (check.day - today <= kHorizonDays &&
         (call.kind == DueRun::Kind::None || correction.kind == DueRun::Kind::None)) {
    const SYSTEMTIME t = TimeOf(check);
    if (SyncIsDueOn(s, ref.date, DateKeyOf(t), s.Interval)) {
      if (call.kind == DueRun::Kind::None) {
        call.kind = DueRun::Kind::At;
        call.at = t;
      }
      // The call sets the clock right: the drift counts from it.
      ref = Reference{DateKeyOf(t), HourStampOf(t), 0};
    } else if (correction.kind == DueRun::Kind::None && rate != 0 && !chrony && !s.DontCorrect()) {
      const int32_t pending = pendingAt(t);
      if (ScheduledCorrectionStarts(core, pending, startup)) {
        correction.kind = DueRun::Kind::At;
        correction.at = t;
        correction.amountCs = pending;
      }
    }
    startup = false;
    CheckAfterArming(s, t, hour, minute);
    check = NextMatch(check, hour, minute);
  }
}

ClockQuality ComputeClockQuality(Core& core) { return ClockQualityModel().Update(core); }

const ClockQuality& ClockQualityModel::Update(Core& core) {
  return Update(core, core.clock->LocalNow());
}

const ClockQuality& ClockQualityModel::Update(Core& core, const SYSTEMTIME& now) {
  const History& h = core.history;
  const RunState& run = core.run;
  const Settings& s = core.settings;
  const int32_t date = h.LastSyncDate, stamp = h.LastSyncTime, rate = h.DriftRate;

  // The run's line belongs to the run's threads until the run ends: it is
  // looked at between runs only.
  const bool between = !Running(run.TickMode);
  struct stat st {};
  const bool logThere =
      !core.programDir.empty() && ::stat((core.programDir + "ZEBW.LOG").c_str(), &st) == 0;
  const int64_t logMtime = logThere ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0;
  std::vector<int64_t> logKey{
      date,      stamp,
      s.Country, logThere ? int64_t(st.st_size) : -1,
      logMtime,  between ? int64_t(std::hash<std::string>{}(LogLineText(core))) : -1};
  if (logKey != logKey_) {
    logKey_ = std::move(logKey);
    const auto logged = LoggedSynchronizationError(core, date, stamp, between);
    quality_.lastErrorCs.reset();
    loggedTime_.reset();
    if (logged) {
      quality_.lastErrorCs = logged->errorCs;
      loggedTime_ = logged->local;
    }
  }

  int options = 0;
  for (int o : s.Options) options = options * 3 + o;
  std::vector<int64_t> forecastKey{
      DayNumberOf(DateKeyOf(now)) * int64_t(kMinutesPerDay) + now.wHour * 60 + now.wMinute,
      run.TickMode,
      run.SyncDue,
      run.StartupRun,
      run.CheckSkipped,
      run.NextHour,
      run.NextMinute,
      run.LastMinute,
      date,
      stamp,
      h.AppliedCorrection,
      rate,
      h.RtcFraction,
      s.AdjustTime,
      s.AdjustInt,
      s.Interval,
      s.Correct,
      s.Machine,
      s.OS,
      s.FeedChrony,
      options};
  if (forecastKey != forecastKey_) {
    forecastKey_ = std::move(forecastKey);
    ForecastRuns(core, now, quality_.call, quality_.correction);
  }

  quality_.now = now;
  quality_.country = s.Country;
  quality_.lastSync.reset();
  quality_.predictedMs.reset();
  quality_.driftRate = 0;
  if (date != 0) {
    SYSTEMTIME t = TimeOf(Moment{DayNumberOf(date), 0});
    const int seconds = stamp % 10000 * 36 / 100;
    t.wHour = uint16_t(stamp / 10000);
    t.wMinute = uint16_t(seconds / 60);
    t.wSecond = uint16_t(seconds % 60);
    quality_.lastSync = loggedTime_.value_or(t);
    if (rate != 0) {
      // 32 bits of centiseconds (a damaged record's) pass 32 bits in ms.
      quality_.predictedMs =
          int64_t(PendingCorrectionAt(*core.clock, rate, date, stamp, h.AppliedCorrection, now)) *
          10;
      quality_.driftRate = rate;
    }
  }
  return quality_;
}

std::vector<std::string> QualityItems(const ClockQuality& q) {
  std::string last = "none yet";
  if (q.lastSync) {
    char time[16];
    std::snprintf(time, sizeof time, ":%02u", unsigned(q.lastSync->wSecond));
    last = LongTime(q, *q.lastSync) + time;
    if (q.lastErrorCs) last += ", error " + Seconds(*q.lastErrorCs);
  }
  return {"Last synchronization: " + last, "Predicted error now: " + PredictedText(q),
          "Next call: " + DueText(q, q.call, false),
          "Next correction: " + DueText(q, q.correction, false)};
}

std::string QualityLine(const ClockQuality& q) {
  std::string last = "no sync yet";
  if (q.lastSync) {
    last = "synced " + ShortTime(q, *q.lastSync);
    if (q.lastErrorCs) last += " " + Seconds(*q.lastErrorCs);
  }
  std::string predicted = "?";
  if (q.predictedMs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+lld ms", static_cast<long long>(*q.predictedMs));
    predicted = buf;
  }
  return last + " | now " + predicted + " | call " + DueText(q, q.call, true) + " | correct " +
         DueText(q, q.correction, true);
}

}  // namespace horalta
