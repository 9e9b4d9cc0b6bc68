#include "correction/drift_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "correction/history.h"
#include "platform/calendar.h"
#include "platform/civil_time.h"
#include "platform/record_files.h"

namespace horalta {

namespace {

// A synchronization more than a day after the one before updates the rate.
constexpr HourStamp kRateSpan = 240000;
// "dd/mm/yy hh:mm:ss": the start of every line.
constexpr size_t kStampLength = 17;

struct Entry {
  DriftEvent event;
  SYSTEMTIME local;
  int64_t utcNs;
  int64_t cs;  // as logged: a synchronization's error can pass 32 bits
};

int32_t Clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

bool Digits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// The date and time at the line's start, in the service's date order.
bool ParseStamp(std::string_view line, bool dayFirst, int referenceYear, SYSTEMTIME& t) {
  if (line.size() < kStampLength) return false;
  int first = 0, second = 0, yy = 0, hh = 0, mm = 0, ss = 0;
  if (!Digits(line, 0, 2, first) || line[2] != '/' || !Digits(line, 3, 2, second) ||
      line[5] != '/' || !Digits(line, 6, 2, yy) || line[8] != ' ' || !Digits(line, 9, 2, hh) ||
      line[11] != ':' || !Digits(line, 12, 2, mm) || line[14] != ':' || !Digits(line, 15, 2, ss)) {
    return false;
  }
  int year = referenceYear / 100 * 100 + yy;
  if (year > referenceYear + 1) year -= 100;
  t = SYSTEMTIME{};
  t.wYear = uint16_t(year);
  t.wMonth = uint16_t(dayFirst ? second : first);
  t.wDay = uint16_t(dayFirst ? first : second);
  t.wHour = uint16_t(hh);
  t.wMinute = uint16_t(mm);
  t.wSecond = uint16_t(ss);
  int64_t ns = 0;
  return InstantOfUtcTime(t, ns);  // a real date, hour, minute and second
}

// "%+.2f": a sign, digits, a point and two decimals, in centiseconds.
bool ParseAmount(std::string_view s, size_t& at, int64_t& cs) {
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
  const bool negative = s[at] == '-';
  size_t i = at + 1;
  int64_t whole = 0;
  const size_t digitsFrom = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    whole = std::min<int64_t>(whole * 10 + (s[i] - '0'), int64_t(1) << 40);
    ++i;
  }
  int hundredths = 0;
  if (i == digitsFrom || i >= s.size() || s[i] != '.' || !Digits(s, i + 1, 2, hundredths))
    return false;
  const int64_t value = whole * 100 + hundredths;
  cs = negative ? -value : value;
  at = i + 3;
  return true;
}

bool TakeWord(std::string_view s, size_t& at, std::string_view word) {
  if (s.substr(at, word.size()) != word) return false;
  // A notice or " on high CPU load" may follow, after a space.
  const size_t end = at + word.size();
  if (end < s.size() && s[end] != ' ') return false;
  at = end;
  return true;
}

std::vector<Entry> ReadEntries(const DriftSources& sources, int referenceYear, DriftData& data) {
  std::vector<Entry> entries;
  const std::string_view log = sources.log;
  size_t start = 0;
  int64_t previousNs = std::numeric_limits<int64_t>::min();
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    if (end == std::string_view::npos) {
      ++data.damagedLines;  // still being written: read again next time
      break;
    }
    std::string_view line = log.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Entry entry{};
    const LogLineKind kind =
        ParseLogLine(line, sources.dayFirst, referenceYear, entry.local, entry.cs);
    if (kind == LogLineKind::FailedRun) ++data.failedRuns;
    if (kind == LogLineKind::FedToChrony) ++data.chronyFeeds;
    if (kind != LogLineKind::Synchronization && kind != LogLineKind::Correction) {
      if (kind == LogLineKind::Damaged) ++data.damagedLines;
      continue;
    }
    const std::vector<int64_t> at = InstantsOfLocalTime(entry.local);
    if (at.empty()) {
      ++data.damagedLines;  // a time this zone never shows
      continue;
    }
    // The hour shown twice when the clocks go back: the one that keeps
    // the log in order.
    entry.utcNs = at.back();
    for (int64_t ns : at) {
      if (ns >= previousNs) {
        entry.utcNs = ns;
        break;
      }
    }
    previousNs = entry.utcNs;
    entry.event =
        kind == LogLineKind::Synchronization ? DriftEvent::Synchronization : DriftEvent::Correction;
    entries.push_back(entry);
  }
  return entries;
}

// Elapsed time between instants, as the estimate counts it.
HourStamp SpanBetween(const Entry& from, const Entry& to) {
  return HourStampsBetween(from.utcNs, to.utcNs);
}

// Whether a synchronization updated the rate: more than a day after the
// one before, with an error GoodAberration allowed.
bool UpdatesRate(HourStamp span, int64_t errorCs, int goodAberration) {
  if (span <= kRateSpan) return false;
  return goodAberration == 0 || std::llabs(errorCs) <= int64_t(goodAberration) * 6000;
}

struct Replayed {
  std::optional<int32_t> predictedCs;  // before the entry acts
  std::optional<int32_t> rateAfter;
};

struct Replay {
  std::vector<Replayed> entries;
  // The estimate after the last entry.
  const Entry* lastSync = nullptr;
  int32_t rate = 0, applied = 0;
  // Corrections met without an estimate: the program makes none, so the
  // replay did not start where the estimate did.
  int stepsWithoutRate = 0;
};

// The estimate's arithmetic over the entries; nothing is known before the
// first synchronization. Without `firstRate` the first synchronization
// finds no estimate (and predicts nothing), as the program's first did;
// with it, that is the rate it left. Each later one updates the rate as the
// program did.
Replay ReplayEntries(const std::vector<Entry>& entries, int good,
                     std::optional<int32_t> firstRate) {
  Replay r;
  r.entries.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Entry* last = r.lastSync;
    const bool sync = e.event == DriftEvent::Synchronization;
    if (last) {
      r.entries[i].predictedCs = PendingCorrectionOver(r.rate, SpanBetween(*last, e), r.applied);
    } else if (sync && !firstRate) {
      r.entries[i].predictedCs = 0;
    }
    if (!sync) {
      if (!last || r.rate == 0) ++r.stepsWithoutRate;
      r.applied = Clamp32(int64_t(r.applied) + e.cs);
    } else {
      if (!last) {
        r.rate = firstRate.value_or(0);
      } else {
        const HourStamp span = SpanBetween(*last, e);
        const int32_t drift = Clamp32(int64_t(r.applied) + *r.entries[i].predictedCs + e.cs);
        if (UpdatesRate(span, e.cs, good)) r.rate = drift >= -3 && drift <= 3 ? 0 : span / drift;
      }
      r.lastSync = &e;
      r.applied = 0;
    }
    if (r.lastSync) r.entries[i].rateAfter = r.rate;
  }
  return r;
}

// How far a replay's predictions stray from the corrections the program
// made on its own predictions (each step was the correction then due,
// within a tick), and whether it ends with the history's rate.
int64_t Misfit(const std::vector<Entry>& entries, const Replay& r,
               std::optional<int32_t> historyRate) {
  // Missing the history's rate outweighs any corrections, and by how much
  // it is missed leads the search there.
  auto drift = [](int32_t rate) { return rate != 0 ? 1.0 / rate : 0.0; };
  int64_t misfit =
      !historyRate || r.rate == *historyRate
          ? 0
          : 1000000 + std::llround(1e11 * std::fabs(drift(r.rate) - drift(*historyRate)));
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].event == DriftEvent::Correction && r.entries[i].predictedCs)
      misfit += std::llabs(int64_t(*r.entries[i].predictedCs) - entries[i].cs);
  return misfit;
}

// The replay of a log that does not reach back to the history's beginning:
// the rate its first synchronization left is not in the log. Its first
// corrections tell it roughly (they stepped what that rate predicted), and
// without them any rate from 0.01 to 1000 ppm either way is tried; the
// rate that best explains all the corrections, and ends with the history's
// rate when the history is the log's, is then sought ever closer. Later
// calls forget a small error in it (the estimate works in whole
// centiseconds), so the replay becomes exact.
Replay FitFirstRate(const std::vector<Entry>& entries, int good,
                    std::optional<int32_t> historyRate) {
  const auto first = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
    return e.event == DriftEvent::Synchronization;
  });
  std::optional<int32_t> guess;
  int64_t stepped = 0;
  for (auto it = first + 1; it != entries.end() && it->event == DriftEvent::Correction; ++it) {
    stepped += it->cs;
    const HourStamp span = SpanBetween(*first, *it);
    if (stepped != 0 && span > 0) guess = Clamp32(span / stepped);
  }
  int64_t bestRate = guess.value_or(historyRate.value_or(0));
  Replay best = ReplayEntries(entries, good, int32_t(bestRate));
  int64_t bestMisfit = Misfit(entries, best, historyRate);
  auto consider = [&](int64_t rate) {
    if (rate == 0 || std::llabs(rate) > std::numeric_limits<int32_t>::max()) return;
    Replay r = ReplayEntries(entries, good, int32_t(rate));
    const int64_t misfit = Misfit(entries, r, historyRate);
    if (misfit < bestMisfit) {
      best = std::move(r);
      bestMisfit = misfit;
      bestRate = rate;
    }
  };
  int64_t width = 0;
  if (guess) {
    width = std::max<int64_t>(std::llabs(*guess) / 10, 50);
  } else {
    // 40 rates a decade: neighbours a twentieth apart.
    for (int k = 0; k <= 200; ++k) {
      const int64_t rate = std::llround(1e4 / 0.36 / (0.01 * std::pow(10.0, k / 40.0)));
      consider(rate);
      consider(-rate);
    }
    width = std::max<int64_t>(std::llabs(bestRate) / 16, 1);
  }
  // Ever closer about the best, to the single rate.
  for (int64_t step = std::max<int64_t>(width / 25, 1);; step = std::max<int64_t>(step / 25, 1)) {
    const int64_t around = bestRate;
    for (int64_t rate = around - width; rate <= around + width; rate += step) consider(rate);
    if (step == 1) break;
    width = step;
  }
  return best;
}

// The runs cut to the span, each keeping the corner before the span's
// start and the one after its end, so that the line reaches its edges.
void ClipRuns(std::vector<std::vector<DriftLinePoint>>& runs, int64_t fromNs, int64_t toNs) {
  std::vector<std::vector<DriftLinePoint>> kept;
  for (std::vector<DriftLinePoint>& run : runs) {
    auto first = std::find_if(run.begin(), run.end(),
                              [&](const DriftLinePoint& p) { return p.utcNs >= fromNs; });
    auto last =
        std::find_if(first, run.end(), [&](const DriftLinePoint& p) { return p.utcNs > toNs; });
    if (first == run.end() || first->utcNs > toNs) continue;
    if (first != run.begin()) --first;
    if (last != run.end()) ++last;
    kept.emplace_back(first, last);
  }
  runs = std::move(kept);
}

double Seconds(int64_t cs) { return double(cs) / 100.0; }

std::string Iso8601(int64_t utcNs) {
  const SYSTEMTIME t = UtcTimeOfInstant(utcNs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned(t.wYear),
                unsigned(t.wMonth), unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute),
                unsigned(t.wSecond));
  return buf;
}

std::string Field(const std::optional<double>& v, const char* format) {
  if (!v) return {};
  char buf[48];
  // No "-0.00" for a value that rounds to zero.
  std::snprintf(buf, sizeof buf, format, std::fabs(*v) < 5e-7 ? 0.0 : *v);
  return buf;
}

}  // namespace

LogLineKind ParseLogLine(std::string_view line, bool dayFirst, int referenceYear, SYSTEMTIME& local,
                         int64_t& cs) {
  if (!ParseStamp(line, dayFirst, referenceYear, local)) return LogLineKind::Damaged;
  size_t at = kStampLength;
  if (line.substr(at, 2) == "  " && ParseAmount(line, at += 2, cs)) {
    if (TakeWord(line, at, " Synchronization")) return LogLineKind::Synchronization;
    if (TakeWord(line, at, " Correction")) return LogLineKind::Correction;
    if (TakeWord(line, at, " Fed to chrony")) return LogLineKind::FedToChrony;
    return LogLineKind::Damaged;
  }
  // A run without a change to the clock: the time of writing and the notice.
  if (line.size() > kStampLength + 1 && line[kStampLength] == ' ' &&
      line[kStampLength + 1] != ' ') {
    return LogLineKind::FailedRun;
  }
  return LogLineKind::Damaged;
}

std::optional<double> DriftPpmOfRate(int32_t rate) {
  if (rate == 0) return std::nullopt;
  // One centisecond per `rate` hour stamps of 0.36 s.
  return 0.01 / (rate * 0.36) * 1e6;
}

DriftData BuildDriftData(const DriftSources& sources, int64_t fromNs, int64_t toNs) {
  DriftData data;
  const SYSTEMTIME now = LocalTimeOfInstant(toNs);
  const std::vector<Entry> entries = ReadEntries(sources, now.wYear, data);
  const HistoryFields history = HistoryFieldsOf(sources.history);
  const int32_t historyRate = history[kFieldDriftRate];
  data.driftPpmNow = DriftPpmOfRate(historyRate);

  Replay replay = ReplayEntries(entries, sources.goodAberration, std::nullopt);
  if (const Entry* last = replay.lastSync) {
    const bool historyIsTheLogs = DateKeyOf(last->local) == history[kFieldLastSyncDate] &&
                                  HourStampOf(last->local) == history[kFieldLastSyncTime];
    if ((historyIsTheLogs && replay.rate != historyRate) || replay.stepsWithoutRate > 0) {
      replay = FitFirstRate(entries, sources.goodAberration,
                            historyIsTheLogs ? std::optional<int32_t>(historyRate) : std::nullopt);
      data.fittedStart = true;
    }
  }

  std::vector<DriftLinePoint> run;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Replayed& r = replay.entries[i];
    const bool sync = e.event == DriftEvent::Synchronization;
    if (r.predictedCs) {
      const int32_t after = sync ? 0 : Clamp32(int64_t(*r.predictedCs) - e.cs);
      run.push_back({e.utcNs, Seconds(*r.predictedCs)});
      run.push_back({e.utcNs, Seconds(after)});
    } else if (!run.empty()) {
      data.predicted.push_back(std::move(run));
      run.clear();
    }
    if (e.utcNs < fromNs || e.utcNs > toNs) continue;
    DriftPoint p;
    p.utcNs = e.utcNs;
    p.event = e.event;
    p.loggedS = Seconds(e.cs);
    if (r.predictedCs) p.predictedS = Seconds(*r.predictedCs);
    if (!sync) {
      p.correctionS = Seconds(e.cs);
    } else if (r.predictedCs) {
      // The log holds the error net of the correction the estimate was
      // owed, which is the residual.
      p.measuredS = Seconds(e.cs + *r.predictedCs);
      p.residualS = Seconds(e.cs);
    }
    if (r.rateAfter) p.driftPpm = DriftPpmOfRate(*r.rateAfter);
    data.points.push_back(p);
  }
  // On from the last call to now.
  if (const Entry* last = replay.lastSync; !run.empty() && toNs > run.back().utcNs) {
    run.push_back({toNs, Seconds(PendingCorrectionOver(
                             replay.rate, HourStampsBetween(last->utcNs, toNs), replay.applied))});
  }
  if (!run.empty()) data.predicted.push_back(std::move(run));
  ClipRuns(data.predicted, fromNs, toNs);
  return data;
}

DriftSources ReadDriftSources(const std::string& programDir, bool dayFirst, int goodAberration) {
  DriftSources s;
  s.dayFirst = dayFirst;
  s.goodAberration = goodAberration;
  if (programDir.empty()) return s;
  ReadRegularFile(programDir + "ZEBW.LOG", s.log);
  ReadRegularFile(programDir + "ZEBW.HIS", s.history);
  return s;
}

std::string DriftCsv(const DriftData& data) {
  std::string out =
      "time_utc,event,measured_error_s,predicted_error_s,residual_s,correction_s,drift_ppm\n";
  for (const DriftPoint& p : data.points) {
    out += Iso8601(p.utcNs);
    out += p.event == DriftEvent::Synchronization ? ",synchronization," : ",correction,";
    out += Field(p.measuredS, "%.2f") + ',' + Field(p.predictedS, "%.2f") + ',' +
           Field(p.residualS, "%.2f") + ',' + Field(p.correctionS, "%.2f") + ',' +
           Field(p.driftPpm, "%.3f") + '\n';
  }
  return out;
}

}  // namespace horalta
