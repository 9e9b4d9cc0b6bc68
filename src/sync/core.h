#pragma once
// The logic's state, owned by the Program made in main(), and the seams it
// reaches the outside world through. Logic functions take the Core and use
// the parts they need; there are no mutable globals.
#include <string>

#include "correction/history.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/mm_timer.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/sound.h"
#include "serial/serial_port.h"
#include "sync/chrony_feed.h"
#include "sync/clock_access.h"
#include "sync/correction_run.h"
#include "sync/notices.h"
#include "sync/run_state.h"
#include "sync/sync_log.h"
#include "sync/telephony_link.h"

namespace horalta {

struct TelephonyState;

// The multimedia-timer values computed once from the timer's capabilities.
struct MmValues {
  int MmResolution = 1;
  int MmCorrectionPeriod = 5;
  int MmSyncPeriod = 10;
  int MmMinTicks = 177;
};

struct Core {
  Settings settings;
  RunState run;
  NoticeBoard notices;
  SyncLog log;
  History history;
  CorrectionState correction;
  ClockAccess clockAccess;
  ChronyFeed chrony;
  SerialConnection serial;
  MmValues mm;
  std::string programDir;    // logs, history, host log; with trailing '/'
  std::string settingsPath;  // ZEB.INI

  // Seams; owned by the Program (or the test).
  Clock* clock = nullptr;
  Desktop* desktop = nullptr;
  MmTimer* mmTimer = nullptr;
  ProcessRunner* process = nullptr;
  Sound* sound = nullptr;
  // The Telephony binding: its state, which only the binding reads, and
  // the run's way to it (both installed by telephony/run_link.h).
  TelephonyState* telephony = nullptr;
  TelephonyLink* telephonyLink = nullptr;
};

}  // namespace horalta
