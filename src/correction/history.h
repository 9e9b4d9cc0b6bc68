#pragma once
// The error-tendency history ZEBW.HIS (36 bytes, little-endian) and the
// drift estimate.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/systemtime.h"

namespace horalta {

class Clock;

// The record in file order, nine signed 32-bit fields. The protocol books
// into it on the reader thread and the correction on the timer thread, so
// each field is an atomic written whole.
struct History {
  std::atomic<int32_t> Reserved0{0};          // kept as read
  std::atomic<int32_t> Reserved4{0};          // kept as read
  std::atomic<int32_t> Reserved8{0};          // written as 0
  std::atomic<int32_t> LastSyncDate{0};       // DateKey of the last synchronization, 0 none
  std::atomic<int32_t> LastSyncTime{0};       // HourStamp of the time it was set to
  std::atomic<int32_t> AppliedCorrection{0};  // cs moved by corrections since then
  std::atomic<int32_t> DriftRate{0};          // HourStamps per cs of drift, 0 no estimate
  std::atomic<int32_t> RtcFraction{0};        // cs, the hardware clock's phase (IBM/95)
  std::atomic<int32_t> Reserved32{0};         // kept as read
};

constexpr int kHistoryBytes = 36;

// The record's nine fields as a start-up reads them from a file's bytes:
// little-endian, in file order; a short file gives the fields it holds and
// zero for the rest, and bytes past the record are ignored.
using HistoryFields = std::array<int32_t, kHistoryBytes / 4>;
HistoryFields HistoryFieldsOf(std::string_view bytes);
enum HistoryField : int { kFieldLastSyncDate = 3, kFieldLastSyncTime = 4, kFieldDriftRate = 6 };

// What booking a synchronization takes from the settings: an error beyond
// goodAberration minutes leaves the rate as it was (0: no error is too
// large), and with rtcFraction (machine "IBM" with OS "95") the hardware
// clock's phase enters the error and the correction.
struct HistoryRules {
  int goodAberration = 0;
  bool rtcFraction = false;
};

// A synchronization booked: the error net of the pending correction, in cs,
// and whether it was beyond the rules' good aberration (the rate was kept).
struct Booking {
  int64_t errorCs = 0;
  bool beyondGoodAberration = false;
};

// True when a whole record was read from ZEBW.HIS in the program's
// directory (with its trailing '/'); without the file the estimate is
// cleared.
bool ReadHistory(History& h, const std::string& programDir);
// The 36 bytes a save writes (the field at offset 8 made 0), and the write
// of such bytes as ZEBW.HIS; false when the file could not be written, the
// old file is then intact.
std::string HistoryBytes(History& h);
bool WriteHistoryFile(const std::string& programDir, std::string_view bytes);
// The correction the estimate owes at the clock's time now.
int32_t PendingCorrection(const History& h, Clock& clock);
// The drift expected over `elapsed` hour stamps at `rate`, less what the
// corrections applied since; 0 without a rate or a span.
int32_t PendingCorrectionOver(int32_t rate, int32_t elapsed, int32_t applied);
// The same from the record's values at the local time `now`, both moments
// read in the clock's zone (RecordedInstant).
int32_t PendingCorrectionAt(Clock& zone, int32_t rate, int32_t lastDate, int32_t lastTime,
                            int32_t applied, const SYSTEMTIME& now);
// Elapsed time in hour stamps from one instant to another: the calendar's
// count on UTC's date and time of day, which no summer-time change moves.
int32_t HourStampsBetween(int64_t fromNs, int64_t toNs);
// The instant at which the clock's zone showed the local date and hour
// stamp the record keeps (to the second, which the stamp holds exactly),
// by the zone's rules then; of an hour shown twice, its first pass. None
// for a damaged field or a time the zone never shows.
std::optional<int64_t> RecordedInstant(Clock& zone, int32_t date, int32_t stamp);
// Hour stamps elapsed from the recorded moment to the instant toNs; 0 when
// nothing is recorded. A record no instant matches is counted on the local
// clock's fields, as it reads at toNs.
int32_t HourStampsSinceRecorded(Clock& zone, int32_t date, int32_t stamp, int64_t toNs);
// Books a synchronization that set the clock to the instant setNs, the old
// clock having been errorUs microseconds behind the true time at the mark
// (negative when ahead); the history keeps it in centiseconds, rounded to
// the nearest. The error is returned as large as it was: only the record's
// 32-bit fields hold it at their limits.
Booking BookSynchronization(History& h, Clock& clock, const HistoryRules& rules, int64_t setNs,
                            int64_t errorUs);
// The same measured to the tick, where the timing clock is read in whole
// seconds: the timing clock having read beforeNs at the set, the reading's
// fraction of a second comes from the ticks counted in it.
Booking BookSynchronizationByTicks(History& h, Clock& clock, const HistoryRules& rules,
                                   int64_t setNs, int64_t beforeNs, int32_t ticksInSecond,
                                   int32_t ticksPerSecond);
// Microseconds in centiseconds, to the nearest (halves away from zero).
int64_t RoundedCentiseconds(int64_t us);

}  // namespace horalta
