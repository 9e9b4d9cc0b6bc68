// Starting and ending the program's use of Telephony and its calls. With no
// service library installed every Telephony function answers
// LINEERR_OPERATIONUNAVAIL, so starting fails silently and a run with TAPI on
// ends as the run's attempt handling says (notice 14 for a menu run).
#include <string>

#include "sync/core.h"
#include "sync/scheduler.h"
#include "telephony/line_errors.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

constexpr const char* kApplicationName = "Linevox";

void Trace(Core& core, const std::string& text) { core.desktop->Trace(text); }

}  // namespace

int OpenTelephony(Core& core) {
  TelephonyState& tel = core.telephony;
  if (tel.LineApp != 0) return 1;
  if (tel.Initialising) return 0;
  tel.Initialising = true;
  for (;;) {
    uint32_t lineApp = 0;
    uint32_t deviceCount = 0;
    // The call-state notifications are handled once calls can be placed.
    const int32_t r =
        tel.binding.lineInitialize(&lineApp, nullptr, nullptr, kApplicationName, &deviceCount);
    if (r == 0) {
      tel.LineApp = lineApp;
      tel.DeviceCount = deviceCount;
      break;
    }
    if (ReportLineError(core, r) != 1) {
      tel.Initialising = false;
      return 0;
    }
  }
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  Trace(core, "Tapi initialized.");
  tel.Initialising = false;
  return 1;
}

int CloseTelephony(Core& core) {
  TelephonyState& tel = core.telephony;
  if (tel.LineApp == 0 || tel.ShuttingDown) return 1;
  tel.ShuttingDown = true;
  EndCall(core);
  int32_t r = 0;
  do {
    r = tel.binding.lineShutdown(tel.LineApp);
  } while (r != 0 && ReportLineError(core, r) == 1);
  if (r != 0) {
    core.notices.LastNoticeId = kTapiErrorNotice;
    core.desktop->BringToFront();
    core.desktop->MessageBox("Unable to Use Line",
                             "lineShutdown unhandled error: ", BoxIcon::Warning);
  }
  tel.CallInProgress = false;
  tel.CommStarted = false;
  tel.LineApp = 0;
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  tel.ShuttingDown = false;
  Trace(core, "TAPI uninitialized.");
  return 1;
}

int PlaceCall(Core& core, int /*mode*/) {
  TelephonyState& tel = core.telephony;
  if (tel.CallInProgress) {
    Trace(core, "A call is already being handled");
    return 0;
  }
  if (tel.LineApp == 0 && !OpenTelephony(core)) return 0;
  // Choosing the line, checking it and dialing need the Telephony service;
  // until it is installed nothing is under way.
  return 0;
}

int EndCall(Core& core) {
  TelephonyState& tel = core.telephony;
  if (tel.StoppingCall) return 1;
  if (!tel.CallInProgress) return 1;
  tel.StoppingCall = true;
  Trace(core, "Stopping Call in progress");
  CloseCallPort(core.serial);
  if (tel.LineHandle != 0) {
    int32_t r = 0;
    do {
      r = tel.binding.lineClose(tel.LineHandle);
    } while (r != 0 && ReportLineError(core, r) == 1);
    Trace(core, "Line Closed.");
  }
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  tel.CommStarted = false;
  tel.CallInProgress = false;
  tel.StoppingCall = false;
  Trace(core, "Call stopped");
  if (core.run.RunResult != 0) {
    SwitchTickMode(core, core.settings.DisplayPeriod);
  } else {
    core.run.CallEnded = 1;
  }
  return 1;
}

}  // namespace horalta
