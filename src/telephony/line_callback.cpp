// The service's messages: the replies to requests, the call's states (its
// failures become the run's notices, its connection hands the line to the
// serial link) and the line device's states.
//
// The service posts each message as a task to the program's main loop
// through the host given at lineInitialize, and the task calls
// lineCallbackFunc. The callback has no context of its own, so the posted
// task names the program's state for the length of the call.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "sync/core.h"
#include "telephony/call_control.h"
#include "telephony/line_errors.h"
#include "telephony/settings_form.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

constexpr const char* kDataModemClass = "comm/datamodem";

// The program whose message is being delivered, on the main thread.
thread_local Core* dispatching = nullptr;

void Post(void* context, void (*task)(void*), void* arg) {
  Core* core = static_cast<Core*>(context);
  core->desktop->PostTask([core, task, arg] {
    Core* outer = std::exchange(dispatching, core);
    task(arg);
    dispatching = outer;
  });
}

void LineWarning(Core& core, const char* text) {
  core.notices.LastNoticeId = kNoticeTapiError;
  if (core.settings.ShowError()) ShowLineWarning(core, text);
  EndCall(core);
}

// The connected call's line goes to the serial link, once.
void TakeCallLine(Core& core) {
  TelephonyState& tel = *core.telephony;
  if (tel.CommStarted) return;
  tel.CommStarted = true;
  TapiBuffer id = ReadGrowingRecord(core, {}, 1048, "lineGetID: ", [&](TapiBuffer& b) {
    return tel.binding.lineGetID(0, 0, tel.CallHandle, LINECALLSELECT_CALL,
                                 b.As<HoraltaVarString>(), kDataModemClass);
  });
  int fd = -1;
  if (id) {
    const HoraltaVarString& v = *id.As<HoraltaVarString>();
    const std::string_view part = id.Part(v.stringSize, v.stringOffset);
    if (part.size() >= sizeof(int32_t)) {
      int32_t handle = -1;
      std::memcpy(&handle, part.data(), sizeof handle);
      fd = handle;
    }
  }
  if (fd >= 0) {
    core.run.TeljjyCountdown = core.settings.TdkWait;
    TapiTrace(core, "Connected!  Starting communications!");
    if (OpenCallPort(core.serial, fd)) return;
    ::close(fd);
  }
  EndCall(core);
}

void OnCallState(Core& core, uint32_t call, uint32_t state, uint32_t mode, uint32_t privilege) {
  TelephonyState& tel = *core.telephony;
  if (call != tel.CallHandle) return;
  tel.LastCallState = state;
  tel.CallStateSeen = true;
  switch (privilege) {
    case 0:
      break;
    case LINECALLPRIVILEGE_MONITOR:
      TapiTrace(core, "line given monitor privilege; closing");
      EndCall(core);
      return;
    case LINECALLPRIVILEGE_OWNER:
      TapiTrace(core, "line given owner privilege");
      EndCall(core);
      break;
    default:
      TapiTrace(core, "Unknown LINECALLPRIVILEGE message: closing");
      EndCall(core);
      return;
  }
  // The call going idle or disconnected while the program itself drops it
  // is the hang-up's own doing, not a failure of the call.
  const bool ending = tel.StoppingCall;
  switch (state) {
    case LINECALLSTATE_IDLE:
      TapiTrace(core, "Line idle");
      if (ending) return;
      RaiseNotice(core, kNoticeNoCarrier);
      EndCall(core);
      break;
    case LINECALLSTATE_DIALTONE:
      TapiTrace(core, "Dial Tone");
      break;
    case LINECALLSTATE_DIALING:
      TapiTrace(core, "Dialing");
      break;
    case LINECALLSTATE_RINGBACK:
      TapiTrace(core, "RingBack");
      break;
    case LINECALLSTATE_BUSY:
      TapiTrace(core, "Line busy, shutting down");
      RaiseNotice(core, kNoticeBusy);
      EndCall(core);
      break;
    case LINECALLSTATE_SPECIALINFO:
      TapiTrace(core, "Special Info, probably couldn't dial number");
      RaiseNotice(core, kNoticeNoDialTone);
      EndCall(core);
      break;
    case LINECALLSTATE_CONNECTED:
      TakeCallLine(core);
      break;
    case LINECALLSTATE_PROCEEDING:
      TapiTrace(core, "Proceeding");
      break;
    case LINECALLSTATE_DISCONNECTED:
      if (ending) return;
      if (mode == LINEDISCONNECTMODE_BUSY) {
        RaiseNotice(core, kNoticeBusy);
      } else if (mode == LINEDISCONNECTMODE_NOANSWER) {
        RaiseNotice(core, kNoticeNoAnswer);
      } else if (mode == LINEDISCONNECTMODE_NODIALTONE) {
        RaiseNotice(core, kNoticeNoDialTone);
      } else {
        RaiseNotice(core, kNoticeLineError);
      }
      EndCall(core);
      break;
    default:
      TapiTrace(core, "Unhandled LINECALLSTATE message");
      break;
  }
}

// The parameters come as wide as a pointer and are read whole: a value
// beyond 32 bits names no device and no state, and is never taken for
// its low half. The last device number would wrap the count to nothing.
void OnLineCreate(Core& core, uintptr_t device) {
  TelephonyState& tel = *core.telephony;
  if (device < UINT32_MAX && device >= tel.DeviceCount)
    tel.DeviceCount = static_cast<uint32_t>(device) + 1;
  if (tel.SettingsDialog && tel.SettingsDialog->onLinesChanged)
    tel.SettingsDialog->onLinesChanged();
}

void OnLineDeviceState(Core& core, uintptr_t state, uintptr_t second, uintptr_t third) {
  switch (state) {
    case LINEDEVSTATE_DISCONNECTED:
      LineWarning(core, "Line selected is now disconnected.");
      break;
    case LINEDEVSTATE_OUTOFSERVICE:
      LineWarning(core, "Line selected is now Out of Service.");
      break;
    case LINEDEVSTATE_MAINTENANCE:
      LineWarning(core, "Line selected is now out for maintenance.");
      break;
    case LINEDEVSTATE_RINGING:
      TapiTrace(core, "Line Ringing.");
      break;
    case LINEDEVSTATE_REINIT:
      if (second == 0) {
        CloseTelephony(core);
        if (core.settings.ShowDialog())
          ShowLineWarning(core, "Tapi line configuration has changed.");
      } else if (second == LINE_LINEDEVSTATE) {
        TapiTrace(core, "Soft REINIT: LINE_LINEDEVSTATE.");
        // A soft re-initialisation about itself would only repeat.
        if (third != LINEDEVSTATE_REINIT) OnLineDeviceState(core, third, 0, 0);
      } else if (second == LINE_CREATE) {
        TapiTrace(core, "Soft REINIT: LINE_CREATE.");
        OnLineCreate(core, third);
      } else {
        TapiTrace(core, "Ignoring soft REINIT");
      }
      break;
    case LINEDEVSTATE_TRANSLATECHANGE:
      break;
    case LINEDEVSTATE_REMOVED:
      TapiTrace(core, "A Line device has been removed; no action taken.");
      break;
    default:
      TapiTrace(core, "Unhandled LINEDEVSTATE message");
      break;
  }
}

}  // namespace

HoraltaLineHost MakeLineHost(Core& core) {
  return HoraltaLineHost{sizeof(HoraltaLineHost), Post, &core};
}

void lineCallbackFunc(uint32_t device, uint32_t message, uintptr_t /*instance*/, uintptr_t first,
                      uintptr_t second, uintptr_t third) {
  Core* core = dispatching;
  if (!core) return;  // not delivered through the program's main loop
  TelephonyState& tel = *core->telephony;
  switch (message) {
    case LINE_CALLSTATE:
      OnCallState(*core, device, static_cast<uint32_t>(first), static_cast<uint32_t>(second),
                  static_cast<uint32_t>(third));
      break;
    case LINE_CLOSE:
      tel.LineHandle = 0;
      tel.CallHandle = 0;
      GatedTapiBox(*core, "Warning", "Call was shut down.", BoxIcon::Warning);
      EndCall(*core);
      break;
    case LINE_LINEDEVSTATE:
      OnLineDeviceState(*core, first, second, third);
      break;
    case LINE_REPLY:
      if (first == tel.AwaitedRequest) {
        tel.ReplySeen = true;
        tel.ReplyResult = static_cast<int32_t>(second);
      }
      break;
    case LINE_CREATE:
      OnLineCreate(*core, first);
      break;
    default:
      TapiTrace(*core, "lineCallbackFunc message ignored");
      break;
  }
}

}  // namespace horalta
