#include "correction/history.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/record_files.h"

namespace horalta {

namespace {

using Bytes = std::array<unsigned char, kHistoryBytes>;

std::atomic<int32_t>* Fields(History& h, int i) {
  std::atomic<int32_t>* fields[] = {&h.Reserved0,    &h.Reserved4,    &h.Reserved8,
                                    &h.LastSyncDate, &h.LastSyncTime, &h.AppliedCorrection,
                                    &h.DriftRate,    &h.RtcFraction,  &h.Reserved32};
  return fields[i];
}

Bytes Encode(History& h) {
  Bytes b{};
  for (int i = 0; i < kHistoryBytes / 4; ++i) {
    const uint32_t v = static_cast<uint32_t>(Fields(h, i)->load(std::memory_order_relaxed));
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  return b;
}

void Decode(History& h, const Bytes& b) {
  const HistoryFields v =
      HistoryFieldsOf(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  for (int i = 0; i < kHistoryBytes / 4; ++i) Fields(h, i)->store(v[i], std::memory_order_relaxed);
}

std::string HistoryPath(const std::string& programDir) { return programDir + "ZEBW.HIS"; }

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

HistoryFields HistoryFieldsOf(std::string_view bytes) {
  HistoryFields fields{};
  const size_t n = std::min<size_t>(bytes.size(), kHistoryBytes);
  for (size_t i = 0; i < n; ++i)
    fields[i / 4] = int32_t(uint32_t(fields[i / 4]) | uint32_t(uint8_t(bytes[i])) << (8 * (i % 4)));
  return fields;
}

bool ReadHistory(History& h, const std::string& programDir) {
  if (!programDir.empty()) RemoveCutSave(HistoryPath(programDir));
  std::FILE* f = std::fopen(HistoryPath(programDir).c_str(), "rb");
  if (f == nullptr) {
    h.RtcFraction = 0;
    h.LastSyncDate = 0;
    h.LastSyncTime = 0;
    h.AppliedCorrection = 0;
    h.DriftRate = 0;
    h.Reserved4 = 0;
    return false;
  }
  // A short file (or a directory, which reads nothing) overlays only the
  // bytes it has; the rest of the record stays as it was.
  Bytes b = Encode(h);
  const size_t got = std::fread(b.data(), 1, b.size(), f);
  std::fclose(f);
  Decode(h, b);
  return got == b.size();
}

std::string HistoryBytes(History& h) {
  h.Reserved8 = 0;
  const Bytes b = Encode(h);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

bool WriteHistoryFile(const std::string& programDir, std::string_view bytes) {
  // A crash or a full disk leaves either the old record or the new one,
  // never a torn one.
  return ReplaceFileWhole(HistoryPath(programDir), bytes);
}

int32_t PendingCorrection(const History& h, Clock& clock) {
  const int32_t rate = h.DriftRate;
  if (rate == 0) return 0;
  // Elapsed time between instants: the local clock's hours would count an
  // hour too many or too few across a summer-time change.
  return PendingCorrectionOver(
      rate, HourStampsSinceRecorded(clock, h.LastSyncDate, h.LastSyncTime, clock.NowNs()),
      h.AppliedCorrection);
}

int32_t PendingCorrectionOver(int32_t rate, int32_t elapsed, int32_t applied) {
  if (rate == 0 || elapsed <= 0) return 0;
  // A record read from a damaged file may hold anything: no overflow.
  return Clamp32(int64_t(elapsed / rate) - applied);
}

int32_t PendingCorrectionAt(Clock& zone, int32_t rate, int32_t lastDate, int32_t lastTime,
                            int32_t applied, const SYSTEMTIME& now) {
  if (rate == 0) return 0;
  const std::vector<int64_t> at = zone.InstantsOfLocalTime(now);
  // A time the zone skips: counted on the local clock's fields.
  const int32_t elapsed = at.empty()
                              ? HourStampsSince(lastDate, lastTime, now)
                              : HourStampsSinceRecorded(zone, lastDate, lastTime, at.front());
  return PendingCorrectionOver(rate, elapsed, applied);
}

int32_t HourStampsBetween(int64_t fromNs, int64_t toNs) {
  const SYSTEMTIME from = UtcTimeOfInstant(fromNs);
  return HourStampsSince(DateKeyOf(from), HourStampOf(from), UtcTimeOfInstant(toNs));
}

std::optional<int64_t> RecordedInstant(Clock& zone, int32_t date, int32_t stamp) {
  const int32_t year = date / 10000, month = date % 10000 / 100, day = date % 100;
  const int32_t hour = stamp / 10000;
  // The stamp's part of the hour is a second's, truncated to 0.36 s: the
  // only whole second it can come from.
  const int32_t second = stamp % 10000 * 36 / 100 + (stamp % 10000 * 36 % 100 != 0 ? 1 : 0);
  if (year < 1 || year > 9999 || month < 1 || day < 1 || stamp < 0 || hour > 23 || second > 3599)
    return std::nullopt;
  SYSTEMTIME local;
  local.wYear = uint16_t(year);
  local.wMonth = uint16_t(month);
  local.wDay = uint16_t(day);
  local.wHour = uint16_t(hour);
  local.wMinute = uint16_t(second / 60);
  local.wSecond = uint16_t(second % 60);
  const std::vector<int64_t> at = zone.InstantsOfLocalTime(local);
  if (at.empty()) return std::nullopt;
  // The hour shown twice when the clocks go back: once its second pass is
  // over both passes came before now, and the record keeps nothing else to
  // tell them apart. The first, as the drift view reads the log; the
  // schedule meets a check time in that hour only in its first pass.
  return at.front();
}

int32_t HourStampsSinceRecorded(Clock& zone, int32_t date, int32_t stamp, int64_t toNs) {
  if (date == 0) return 0;
  if (const std::optional<int64_t> from = RecordedInstant(zone, date, stamp))
    return HourStampsBetween(*from, toNs);
  return HourStampsSince(date, stamp, zone.LocalTimeOf(toNs));
}

namespace {

// Books the old clock's error in cs, positive when it was behind. The
// record's fields are 32 bits, and a clock years off is held at their
// limits there; the error returned is the whole of it.
Booking BookError(History& h, Clock& clock, const HistoryRules& rules, int64_t setNs,
                  int64_t error) {
  Booking booked;
  const SYSTEMTIME setTo = clock.LocalTimeOf(setNs);
  // What the estimate already expected counts as applied; the error is the
  // estimate's residual.
  const int32_t pending = PendingCorrection(h, clock);
  error -= pending;
  h.AppliedCorrection = Clamp32(int64_t(h.AppliedCorrection) + pending);

  if (h.LastSyncDate != 0) {
    const HourStamp e = HourStampsSinceRecorded(clock, h.LastSyncDate, h.LastSyncTime, setNs);
    if (e > 240000) {
      const int32_t applied = Clamp32(int64_t(h.AppliedCorrection) + error);
      h.AppliedCorrection = applied;
      const int good = rules.goodAberration;
      if (good != 0 && std::llabs(error) > int64_t(good) * 6000) {
        booked.beyondGoodAberration = true;
      } else if (applied >= -3 && applied <= 3) {
        h.DriftRate = 0;
      } else {
        h.DriftRate = e / applied;
      }
    }
  }
  h.LastSyncDate = DateKeyOf(setTo);
  h.LastSyncTime = HourStampOf(setTo);
  h.AppliedCorrection = 0;
  booked.errorCs = error;
  return booked;
}

}  // namespace

int64_t RoundedCentiseconds(int64_t us) {
  return us >= 0 ? (us + 5000) / 10000 : -((-us + 5000) / 10000);
}

Booking BookSynchronization(History& h, Clock& clock, const HistoryRules& rules, int64_t setNs,
                            int64_t errorUs) {
  return BookError(h, clock, rules, setNs, RoundedCentiseconds(errorUs));
}

Booking BookSynchronizationByTicks(History& h, Clock& clock, const HistoryRules& rules,
                                   int64_t setNs, int64_t beforeNs, int32_t ticksInSecond,
                                   int32_t ticksPerSecond) {
  const int64_t frac = ticksPerSecond != 0 ? int64_t(ticksInSecond) * 100 / ticksPerSecond : 0;
  // Between instants, never between wall-clock readings: a set across a
  // summer-time change is not an hour's error.
  int64_t error = (WholeSecondsOf(setNs) - WholeSecondsOf(beforeNs)) * 100 - frac;
  if (rules.rtcFraction) {
    error += h.RtcFraction;
    h.RtcFraction = Clamp32(frac);
  }
  return BookError(h, clock, rules, setNs, error);
}

}  // namespace horalta
