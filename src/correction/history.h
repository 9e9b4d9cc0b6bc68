#pragma once
// The error-tendency history ZEBW.HIS (36 bytes, little-endian) and the
// drift estimate.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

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

// True when a whole record was read from ZEBW.HIS. A save of the run's
// records that was cut short is finished first (FinishInterruptedSave).
bool LoadHistory(Core& core);
// False when the file could not be written; the old file is then intact.
bool SaveHistory(Core& core);
// The 36 bytes SaveHistory writes (the field at offset 8 made 0), and the
// write of such bytes as ZEBW.HIS.
std::string HistoryBytes(Core& core);
bool WriteHistoryFile(const Core& core, std::string_view bytes);
int32_t PendingCorrection(Core& core);
// Books a synchronization that set the clock to the instant setNs, the
// timing clock having read beforeNs at the set; the error between the two
// instants is measured to the tick (the reading's fraction of a second comes
// from the ticks counted in it).
int32_t RecordSynchronization(Core& core, int64_t setNs, int64_t beforeNs, int32_t ticksInSecond,
                              int32_t ticksPerSecond);
// The date key of the last synchronization, 0 when none.
int32_t LastSyncDate(const Core& core);
// Machine "IBM" with OS "95": the hardware clock's phase (RtcFraction)
// enters the error and the correction.
bool UsesRtcFraction(const Core& core);

}  // namespace horalta
