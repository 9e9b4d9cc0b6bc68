#pragma once
// The run's history: the Core's record read, booked and saved in the
// program's directory, on the run's clock and under its settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "correction/drift_data.h"
#include "correction/history.h"

namespace horalta {

struct Core;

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
// Books a synchronization (BookSynchronization, BookSynchronizationByTicks)
// and returns its error net of the pending correction, in cs; an error
// beyond GoodAberration raises notice 12.
int64_t RecordSynchronization(Core& core, int64_t setNs, int64_t errorUs);
int64_t RecordSynchronization(Core& core, int64_t setNs, int64_t beforeNs, int32_t ticksInSecond,
                              int32_t ticksPerSecond);
// The date key of the last synchronization, 0 when none.
int32_t LastSyncDate(const Core& core);
// Machine "IBM" with OS "95": the hardware clock's phase (RtcFraction)
// enters the error and the correction.
bool UsesRtcFraction(const Core& core);
// The drift view's sources from the program's directory and settings.
DriftSources ReadDriftSources(const Core& core);

}  // namespace horalta
