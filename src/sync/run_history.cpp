#include "sync/run_history.h"

#include "sync/core.h"
#include "sync/notices.h"
#include "sync/sync_log.h"
#include "sync/time_code.h"

namespace horalta {

namespace {

HistoryRules RulesOf(const Core& core) {
  return {core.settings.GoodAberration, UsesRtcFraction(core)};
}

int64_t Booked(Core& core, const Booking& booked) {
  if (booked.beyondGoodAberration) RaiseNotice(core, kNoticeDriftNotUpdated);
  return booked.errorCs;
}

}  // namespace

bool UsesRtcFraction(const Core& core) {
  return core.settings.Machine == kMachineIbm && core.settings.OS == kOs95;
}

bool LoadHistory(Core& core) {
  // A save that a kill or a crash cut short is finished first, so that the
  // record read is the one the log's last line belongs to.
  FinishInterruptedSave(core);
  return ReadHistory(core.history, core.programDir);
}

std::string HistoryBytes(Core& core) { return HistoryBytes(core.history); }

bool WriteHistoryFile(const Core& core, std::string_view bytes) {
  return WriteHistoryFile(core.programDir, bytes);
}

bool SaveHistory(Core& core) { return WriteHistoryFile(core, HistoryBytes(core)); }

int32_t PendingCorrection(Core& core) { return PendingCorrection(core.history, *core.clock); }

int64_t RecordSynchronization(Core& core, int64_t setNs, int64_t errorUs) {
  return Booked(core,
                BookSynchronization(core.history, *core.clock, RulesOf(core), setNs, errorUs));
}

int64_t RecordSynchronization(Core& core, int64_t setNs, int64_t beforeNs, int32_t ticksInSecond,
                              int32_t ticksPerSecond) {
  return Booked(core, BookSynchronizationByTicks(core.history, *core.clock, RulesOf(core), setNs,
                                                 beforeNs, ticksInSecond, ticksPerSecond));
}

int32_t LastSyncDate(const Core& core) { return core.history.LastSyncDate; }

DriftSources ReadDriftSources(const Core& core) {
  return ReadDriftSources(core.programDir, ServiceProfileOf(core.settings.Country).DayFirst,
                          core.settings.GoodAberration);
}

}  // namespace horalta
