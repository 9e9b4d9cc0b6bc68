// Starting and ending the program's use of Telephony, placing a run's call
// (in parts where the line cannot dial a character itself) and ending it.
// The waits for the service's answers dispatch the main loop's events, so
// the service's messages, the window's ticks and its boxes all run inside
// them; the guards keep a nested start, shutdown or hang-up from running
// twice.
#include "telephony/call_control.h"

#include <algorithm>
#include <cstring>

#include "horalta/common/serial_ports.h"
#include "sync/core.h"
#include "sync/scheduler.h"
#include "telephony/line_errors.h"
#include "telephony/settings_form.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

using std::chrono::steady_clock;

constexpr const char* kApplicationName = "Linevox";
constexpr const char* kDataModemClass = "comm/datamodem";
constexpr std::chrono::milliseconds kReinitPause{5000};
constexpr uint32_t kLineStates = 0x00BFFFFF;
constexpr uint32_t kAddressStates = 0x000001FF;

// One wait on the main loop, at most until the deadline.
void WaitUntil(Core& core, steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  core.desktop->WaitForEvents(static_cast<int>(std::max<int64_t>(0, left.count())) + 1);
}

void PumpEvents(Core& core, std::chrono::milliseconds span) {
  const auto end = steady_clock::now() + span;
  while (steady_clock::now() < end) WaitUntil(core, end);
}

// The characters a line may not be able to dial itself, the dial error
// that says it cannot, and what the user waits for at such a pause.
struct DialStop {
  int32_t error;
  uint32_t capability;  // a device capability flag; 0: never dialed by the line
  char stop;
  const char* pause;
};

constexpr DialStop kDialStops[] = {
    {LINEERR_DIALBILLING, LINEDEVCAPFLAGS_DIALBILLING, '$', "Wait for the credit card bong tone"},
    {LINEERR_DIALDIALTONE, LINEDEVCAPFLAGS_DIALDIALTONE, 'W', "Wait for the second dial tone"},
    {LINEERR_DIALDIALTONE, LINEDEVCAPFLAGS_DIALDIALTONE, 'w', "Wait for the second dial tone"},
    {LINEERR_DIALQUIET, LINEDEVCAPFLAGS_DIALQUIET, '@', "Wait for the remote end to answer"},
    {LINEERR_DIALPROMPT, 0, '?', "Press OK when you are ready to continue dialing"},
};

bool IsDialError(int32_t r) {
  for (const DialStop& row : kDialStops) {
    if (row.error == r) return true;
  }
  return false;
}

const char* PauseText(char stop) {
  for (const DialStop& row : kDialStops) {
    if (row.stop == stop) return row.pause;
  }
  return "";
}

// Adds the stop characters of every row with that dial error; false when
// they were all stopped at already (the line refuses the part anyway).
bool AddStops(std::string& stops, int32_t error) {
  bool added = false;
  for (const DialStop& row : kDialStops) {
    if (row.error == error && stops.find(row.stop) == std::string::npos) {
      stops += row.stop;
      added = true;
    }
  }
  return added;
}

// The call may dial on once its features include dialing; 1 when it may.
int AwaitDialing(Core& core) {
  TelephonyState& tel = *core.telephony;
  for (;;) {
    TapiBuffer status = GetCallStatus(core, {}, tel.CallHandle);
    if (!status) return 0;
    if (status.As<HoraltaLineCallStatus>()->callFeatures & LINECALLFEATURE_DIAL) return 1;
    TapiTrace(core, "Waiting for dialing to be enabled.");
    if (AwaitCallState(core, 0) != 0) return 0;
  }
}

// A failed step of PlaceCall: the call is ended and the reason shown.
int FailCall(Core& core, const std::string& caption, const std::string& text, bool gated) {
  EndCall(core);
  if (gated) {
    GatedTapiBox(core, caption, text, BoxIcon::Warning);
  } else {
    TapiBox(core, caption, text, BoxIcon::Warning);
  }
  return 0;
}

// The line is held by another program: the box says so, and names
// ModemManager when it runs (it takes serial modems for itself).
int LineHeld(Core& core) {
  std::string text =
      "Line is already in use by a non-TAPI application or by another TAPI Service Provider.";
  const std::string hint =
      ModemManagerRuns()
          ? ModemManagerHint("/proc",
                             LineDevice(core, static_cast<uint32_t>(core.telephony->DeviceId)))
          : std::string();
  if (!hint.empty()) {
    TapiTrace(core, hint);
    text += "\n\n" + hint;
  }
  return FailCall(core, "Unable to Use Line", text, true);
}

// The service library is missing. The first time, the user is told at
// once (whatever Show Error says) how to synchronize without it; later
// runs raise its notice. A run tells it once, however often it tries.
void ReportServiceMissing(Core& core) {
  TelephonyState& tel = *core.telephony;
  if (core.notices.LastNoticeId == kNoticeServiceMissing) return;
  TapiTrace(core, "Telephony service not installed: " + tel.binding.LoadError() +
                      ". Untick \"Use TAPI\" in the configuration to dial the modem on its "
                      "serial port instead.");
  if (tel.ToldServiceMissing) {
    RaiseNotice(core, kNoticeServiceMissing);
    return;
  }
  tel.ToldServiceMissing = true;
  core.notices.LastNoticeId = kNoticeServiceMissing;
  core.desktop->BringToFront();
  core.desktop->MessageBox(
      "Horalta",
      "The Telephony service (" HORALTA_TELEPHONY_SONAME
      ") is not installed, so the call cannot be placed through it.\nInstall it, or untick "
      "\"Use TAPI\" in the configuration to dial the modem on its serial port.",
      BoxIcon::Warning);
}

}  // namespace

int32_t WaitForReply(Core& core, int32_t request) {
  TelephonyState& tel = *core.telephony;
  tel.ReplyWaitDone = false;
  if (request <= 0) {
    tel.ReplyWaitDone = true;
    return request;
  }
  tel.AwaitedRequest = static_cast<uint32_t>(request);
  tel.ReplySeen = false;
  tel.ReplyResult = LINEERR_OPERATIONFAILED;
  const auto deadline = steady_clock::now() + kReplyWait;
  int32_t result = 0;
  for (;;) {
    if (tel.ReplySeen) {
      result = tel.ReplyResult;
      break;
    }
    if (steady_clock::now() >= deadline) {
      result = 2;
      break;
    }
    WaitUntil(core, deadline);
    if (!tel.CallInProgress || tel.ReplyWaitDone) {
      result = 1;
      break;
    }
  }
  tel.ReplyWaitDone = true;
  return result;
}

int AwaitCallState(Core& core, uint32_t state) {
  TelephonyState& tel = *core.telephony;
  tel.StateWaitAbort = false;
  tel.CallStateSeen = false;
  const auto deadline = steady_clock::now() + kCallStateWait;
  int result = 0;
  for (;;) {
    if (state != 0 && tel.LastCallState == state) break;
    WaitUntil(core, deadline);
    if (state == 0 && tel.CallStateSeen) break;
    if (!tel.CallInProgress || tel.StateWaitAbort) {
      TapiTrace(core, "WAITABORTED");
      result = 1;
      break;
    }
    if (steady_clock::now() >= deadline) {
      TapiTrace(core, "WAITTIMEDOUT");
      result = 2;
      break;
    }
  }
  tel.StateWaitAbort = true;
  return result;
}

TapiBuffer CreateCallParams(Core& core, TapiBuffer previous, const std::string& displayable) {
  static_assert(sizeof(HoraltaLineCallParams) == 112);
  const uint32_t textSize = static_cast<uint32_t>(displayable.size()) + 1;
  TapiBuffer params = PrepareTapiBuffer(
      core, std::move(previous), sizeof(HoraltaLineCallParams) + textSize, "CreateCallParams: ");
  if (!params) return {};
  HoraltaLineCallParams& p = *params.As<HoraltaLineCallParams>();
  p.bearerMode = LINEBEARERMODE_VOICE;
  p.mediaMode = LINEMEDIAMODE_DATAMODEM;
  p.callParamFlags = LINECALLPARAMFLAGS_IDLE;
  p.addressMode = LINEADDRESSMODE_ADDRESSID;
  p.displayableAddressSize = textSize;
  p.displayableAddressOffset = sizeof(HoraltaLineCallParams);
  std::memcpy(params.Data() + sizeof(HoraltaLineCallParams), displayable.c_str(), textSize);
  return params;
}

int DialCallInParts(Core& core, const HoraltaLineDevCaps& caps, const std::string& dialable,
                    const std::string& displayable) {
  TelephonyState& tel = *core.telephony;
  const TapiBuffer addressCaps = GetAddressCaps(core, {}, tel.DeviceId, 0, tel.ApiVersion, 0);
  const TapiBuffer params = CreateCallParams(core, {}, displayable);
  if (!addressCaps || !params) return 0;
  const bool partialDial =
      addressCaps.As<HoraltaLineAddressCaps>()->addrCapFlags & LINEADDRCAPFLAGS_PARTIALDIAL;

  std::string stops;
  for (const DialStop& row : kDialStops) {
    if ((caps.devCapFlags & row.capability) == 0) stops += row.stop;
  }
  // Nothing to dial is no call: the run would wait for a connection that
  // cannot come.
  if (dialable.empty()) {
    TapiTrace(core, "No number to dial.");
    return 0;
  }

  const size_t length = dialable.size();
  size_t position = 0;
  bool first = true;
  while (position < length) {
    const size_t stopAt = dialable.find_first_of(stops, position);
    std::string part;
    char stop = 0;
    size_t next = length;
    if (stopAt != std::string::npos) {
      if (!partialDial) {
        TapiBox(core, "Warning", "This line doesn't support partial dialing.\n", BoxIcon::Warning);
        return 0;
      }
      stop = dialable[stopAt];
      part = dialable.substr(position, stopAt - position) + ";";
      next = stopAt + 1;
    } else {
      part = dialable.substr(position);
    }

    const int32_t request =
        first ? tel.binding.lineMakeCall(tel.LineHandle, &tel.CallHandle, part.c_str(), 0,
                                         params.As<HoraltaLineCallParams>())
              : tel.binding.lineDial(tel.CallHandle, part.c_str(), 0);
    const int32_t r = WaitForReply(core, request);
    if (IsDialError(r) && AddStops(stops, r)) {
      // The line cannot dial that character after all: the refused part is
      // split again at it and dialed anew.
      TapiTrace(core, "Service Provider incorrectly sets dwDevCapFlags");
      continue;
    }
    if (r == 1) {
      TapiTrace(core, "While Dialing, WaitForReply aborted.");
      return 0;
    }
    if (first && r == LINEERR_ALLOCATED) {
      // The service opens the modem only for the call: a program holding it
      // for itself alone is found here, and said as at the line's open.
      LineHeld(core);
      return 0;
    }
    if (ReportLineError(core, r) == 0) return 0;
    if (r != 0) continue;  // asked to try again: the same part

    first = false;
    position = next;
    if (stop == 0) continue;
    if (!AwaitDialing(core)) return 0;
    TapiTrace(core, "Ok to continue dialing.");
    // Every pause is told, the same one twice in a number too: the part
    // after it is dialed when the box is closed.
    core.notices.LastNoticeId = kNoticeTapiError;
    if (core.settings.ShowError()) {
      core.desktop->OwnedMessageBox(tel.MessageParent, "Dialing Paused", PauseText(stop),
                                    BoxIcon::Information);
    }
  }
  return 1;
}

int OpenTelephony(Core& core, void* window) {
  TelephonyState& tel = *core.telephony;
  if (tel.LineApp != 0) return 1;
  if (tel.Initialising) return 0;
  tel.Initialising = true;
  bool paused = false;
  for (;;) {
    uint32_t lineApp = 0;
    uint32_t deviceCount = 0;
    tel.host = MakeLineHost(core);
    const int32_t r = tel.binding.lineInitialize(&lineApp, &tel.host, lineCallbackFunc,
                                                 kApplicationName, &deviceCount);
    if (r == 0) {
      tel.LineApp = lineApp;
      tel.DeviceCount = deviceCount;
      break;
    }
    bool again = false;
    if (r == LINEERR_REINIT) {
      if (!paused) {
        // Other programs are letting go of Telephony: give them a moment.
        paused = true;
        PumpEvents(core, kReinitPause);
        again = true;
      } else {
        TapiBox(core, "Warning",
                "A change to the system configuration requires that all Telephony applications "
                "relinquish their use of Telephony before any can progress.  Some have not yet "
                "done so.",
                BoxIcon::Warning);
      }
    } else if (r == LINEERR_NODEVICE) {
      OfferModemSetup(core);
      TapiTrace(core, "No devices installed.");
    } else {
      if (r == LINEERR_OPERATIONUNAVAIL &&
          tel.binding.LibrarySlot() == TelephonyBinding::Slot::Failed) {
        ReportServiceMissing(core);
      }
      again = ReportLineError(core, r) == 1;
    }
    if (!again) {
      tel.Initialising = false;
      return 0;
    }
  }
  if (window) {
    tel.TapiWindow = tel.MessageParent = window;
  } else if (!tel.TapiWindow) {
    TapiTrace(core, "Main window unavailable.");
    tel.MessageParent = nullptr;
  }
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  TapiTrace(core, "Tapi initialized.");
  tel.Initialising = false;
  return 1;
}

int CloseTelephony(Core& core) {
  TelephonyState& tel = *core.telephony;
  if (tel.LineApp == 0 || tel.ShuttingDown) return 1;
  tel.ShuttingDown = true;
  EndCall(core);
  int32_t r = 0;
  do {
    r = tel.binding.lineShutdown(tel.LineApp);
  } while (r != 0 && ReportLineError(core, r) == 1);
  if (r != 0)
    TapiBox(core, "Unable to Use Line", "lineShutdown unhandled error: ", BoxIcon::Warning);
  tel.CallInProgress = false;
  tel.CommStarted = false;
  tel.LineApp = 0;
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  tel.ShuttingDown = false;
  TapiTrace(core, "TAPI uninitialized.");
  return 1;
}

int PlaceCall(Core& core, void* window, int mode) {
  TelephonyState& tel = *core.telephony;
  if (tel.CallInProgress) {
    TapiTrace(core, "A call is already being handled");
    return 0;
  }
  if (tel.LineApp == 0 && !OpenTelephony(core, nullptr)) return 0;
  if (tel.DeviceCount == 0) {
    OfferModemSetup(core);
    return 0;
  }

  tel.CallInProgress = true;
  const bool confirmed = ShowSettingsDialog(core, window, mode == 1) == 1;
  if (mode == 2) {
    tel.CallInProgress = false;
    return confirmed ? 1 : 0;
  }
  if (!confirmed) {
    EndCall(core);
    return 0;
  }

  if (tel.DeviceId < 0) {
    // The dialog's check refused the line and said why; no version can be
    // agreed for no line, and saying so would blame the wrong thing.
    TapiTrace(core, "No usable line to call on.");
    EndCall(core);
    return 0;
  }
  tel.ApiVersion = NegotiateLineVersion(core, tel.DeviceId);
  if (tel.ApiVersion == 0) {
    GatedTapiBox(core, "Unable to Use Line", "Line Version unsupported by this Sample",
                 BoxIcon::Warning);
    EndCall(core);
    return 0;
  }
  const TapiBuffer caps = GetLineCaps(core, {}, tel.DeviceId, tel.ApiVersion);
  if (!caps) return FailCall(core, "Unable to Use Line", "Error on Requested line", true);
  const HoraltaLineDevCaps& c = *caps.As<HoraltaLineDevCaps>();
  if (!(c.bearerModes & LINEBEARERMODE_VOICE)) {
    return FailCall(core, "The selected line doesn't support VOICE capabilities",
                    "Error on Requested line", false);
  }
  if (!(c.mediaModes & LINEMEDIAMODE_DATAMODEM)) {
    return FailCall(core, "The selected line doesn't support DATAMODEM capabilities",
                    "Error on Requested line", false);
  }
  if (!(c.lineFeatures & LINEFEATURE_MAKECALL)) {
    return FailCall(core, "The selected line doesn't support MAKECALL capabilities",
                    "Error on Requested line", false);
  }

  int32_t r = 0;
  do {
    r = tel.binding.lineOpen(tel.LineApp, tel.DeviceId, &tel.LineHandle, tel.ApiVersion, 0, 0,
                             LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, nullptr);
  } while (r != 0 && ReportLineError(core, r) == 1);
  if (r == LINEERR_ALLOCATED) return LineHeld(core);
  if (r != 0) return FailCall(core, "Unable to Use Line", "Error on Requested line", true);

  do {
    r = tel.binding.lineSetStatusMessages(tel.LineHandle, kLineStates, kAddressStates);
  } while (r != 0 && ReportLineError(core, r) == 1);

  const TapiBuffer status = GetAddressStatus(core, {}, tel.LineHandle, 0);
  if (!status) return FailCall(core, "Unable to Use Line", "Error on Requested line", true);
  if (!(status.As<HoraltaLineAddressStatus>()->addressFeatures & LINEADDRFEATURE_MAKECALL)) {
    TapiTrace(core, "This line is not available to place a call.");
    return FailCall(core, "Unable to Use Line", "Requested line is already in use", true);
  }

  if (!tel.DeviceConfig.empty()) {
    tel.binding.lineSetDevConfig(tel.DeviceId, tel.DeviceConfig.data(),
                                 static_cast<uint32_t>(tel.DeviceConfig.size()), kDataModemClass);
  }

  if (DialCallInParts(core, c, tel.DialableAddress, tel.DisplayableAddress)) {
    TapiTrace(core, "DialCallInParts succeeded.");
  } else {
    TapiTrace(core, "DialCallInParts failed.");
    EndCall(core);
  }
  return tel.CallInProgress ? 1 : 0;
}

int EndCall(Core& core) {
  TelephonyState& tel = *core.telephony;
  if (tel.StoppingCall) return 1;
  if (tel.SettingsDialog) CancelSettingsForm(*tel.SettingsDialog);
  if (!tel.CallInProgress) return 1;
  tel.StoppingCall = true;
  TapiTrace(core, "Stopping Call in progress");
  CloseCallPort(core.serial);

  if (tel.CallHandle != 0) {
    const TapiBuffer status = GetCallStatus(core, {}, tel.CallHandle);
    if (!status) {
      CloseTelephony(core);
      tel.StoppingCall = false;
      return 0;
    }
    if (status.As<HoraltaLineCallStatus>()->callState != LINECALLSTATE_IDLE) {
      for (;;) {
        const int32_t r = WaitForReply(core, tel.binding.lineDrop(tel.CallHandle, nullptr, 0));
        if (r == 2) {
          TapiTrace(core, "Call timed out in WaitForReply.");
          break;
        }
        if (r == 1) {
          TapiTrace(core, "lineDrop: WAITERR_WAITABORTED.");
          break;
        }
        if (r == LINEERR_INVALCALLSTATE || r == 0 || ReportLineError(core, r) == 0) break;
      }
      const int idle = AwaitCallState(core, LINECALLSTATE_IDLE);
      if (idle == 2) TapiTrace(core, "Call timed out waiting for IDLE state.");
      if (idle == 1) TapiTrace(core, "WAITERR_WAITABORTED while waiting for IDLE state.");
      TapiTrace(core, "Call Dropped.");
    }
    int32_t r = 0;
    do {
      r = tel.binding.lineDeallocateCall(tel.CallHandle);
    } while (r != 0 && ReportLineError(core, r) == 1);
    TapiTrace(core, "Call Deallocated.");
  }
  if (tel.LineHandle != 0) {
    int32_t r = 0;
    do {
      r = tel.binding.lineClose(tel.LineHandle);
    } while (r != 0 && ReportLineError(core, r) == 1);
    TapiTrace(core, "Line Closed.");
  }

  tel.DeviceConfig.clear();
  tel.CallHandle = 0;
  tel.LineHandle = 0;
  tel.CommStarted = false;
  tel.CallInProgress = false;
  tel.StoppingCall = false;
  TapiTrace(core, "Call stopped");
  if (core.run.RunResult != 0) {
    SwitchTickMode(core, core.settings.DisplayPeriod);
  } else {
    core.run.CallEnded = 1;
  }
  return 1;
}

}  // namespace horalta
