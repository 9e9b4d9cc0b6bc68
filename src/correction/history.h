#pragma once
// The error-tendency history ZEBW.HIS (36 bytes, little-endian) and the
// drift estimate.
#include <cstdint>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

struct History {
  // Filled by the history topic: the record's fields in file order.
};

bool LoadHistory(Core& core);
bool SaveHistory(Core& core);
int32_t PendingCorrection(Core& core);
int32_t RecordSynchronization(Core& core, const SYSTEMTIME& setTo, const SYSTEMTIME& before,
                              int32_t ticksInSecond, int32_t ticksPerSecond);
// The date key of the last synchronization, 0 when none.
int32_t LastSyncDate(const Core& core);

}  // namespace horalta
