// Calls: lineMakeCall, lineDial, lineDrop, lineGetCallStatus and
// lineDeallocateCall. The requests are carried out by the line's modem
// (modem_line.h); what can be told at once is answered at once, with the
// call left as it was: a bad handle or number, a call already under way,
// and a number with a character the modem does not dial by itself (the
// program then dials the number in parts, stopping at that character).
#include <cstring>

#include "horalta/telephony_abi.h"
#include "line_registry.h"
#include "modem_line.h"
#include "records.h"

using namespace horalta::service;

namespace {

// The modem's command line holds "ATD" and the number; 255 in all.
constexpr size_t kMaxNumber = 200;

// 0 when the modem can dial the number as it stands.
int32_t CheckNumber(const char* number, const LineSettings& line) {
  const size_t length = number ? std::strlen(number) : 0;
  if (length == 0 || length > kMaxNumber) return LINEERR_INVALADDRESS;
  for (size_t i = 0; i < length; ++i) {
    const char c = number[i];
    // Only what a dial command may hold: nothing that could end it or add
    // another command.
    if (!std::strchr("0123456789*#ABCDabcdTtPp,!Ww@$?;-() .", c)) return LINEERR_INVALADDRESS;
    if (c == ';' && (i + 1 != length || !line.partialDial)) return LINEERR_INVALADDRESS;
    if (c == '$' && !line.dialBilling) return LINEERR_DIALBILLING;
    if ((c == 'W' || c == 'w') && !line.dialDialTone) return LINEERR_DIALDIALTONE;
    if (c == '@' && !line.dialQuiet) return LINEERR_DIALQUIET;
    // A modem has nobody to ask.
    if (c == '?') return LINEERR_DIALPROMPT;
  }
  return 0;
}

int32_t CheckCallParams(const HoraltaLineCallParams* params) {
  if (!params) return 0;
  if (params->totalSize < sizeof *params) return LINEERR_STRUCTURETOOSMALL;
  if (params->mediaMode != 0 && params->mediaMode != LINEMEDIAMODE_DATAMODEM)
    return LINEERR_INVALMEDIAMODE;
  if ((params->bearerMode != 0 && params->bearerMode != LINEBEARERMODE_VOICE) ||
      params->addressId != 0)
    return LINEERR_INVALCALLPARAMS;
  const uint64_t end = uint64_t(params->displayableAddressOffset) + params->displayableAddressSize;
  if (params->displayableAddressSize != 0 &&
      (params->displayableAddressOffset < sizeof *params || end > params->totalSize))
    return LINEERR_INVALCALLPARAMS;
  return 0;
}

}  // namespace

extern "C" {

int32_t lineMakeCall(uint32_t line, uint32_t* call, const char* destAddress, uint32_t countryCode,
                     const HoraltaLineCallParams* callParams) {
  if (!call) return LINEERR_INVALPOINTER;
  if (countryCode != 0) return LINEERR_INVALCOUNTRYCODE;
  if (int32_t e = CheckCallParams(callParams)) return e;
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  const OpenLine* open = r.Line(line);
  if (!open) return LINEERR_INVALLINEHANDLE;
  const LineSettings& settings = r.lines[open->device];
  if (int32_t e = CheckNumber(destAddress, settings)) return e;
  ModemLine* modem = r.Modem(open->device);
  if (modem->ActiveCall()) return LINEERR_CALLUNAVAIL;
  // A device that was missing, or went away, is looked for again.
  if (!modem->HasDevice()) {
    const auto status = modem->OpenDevice(settings);
    if (status == ModemPort::OpenStatus::Held) return LINEERR_ALLOCATED;
    if (status != ModemPort::OpenStatus::Opened) return LINEERR_NODEVICE;
  }
  auto record = std::make_shared<CallRecord>();
  record->handle = r.NewHandle();
  record->app = open->app;
  record->line = line;
  record->device = open->device;
  record->instance = open->instance;
  r.calls[record->handle] = record;
  const uint32_t request = r.NewRequest();
  *call = record->handle;
  modem->MakeCall(request, record, destAddress, settings);
  return int32_t(request);
}

int32_t lineDial(uint32_t call, const char* destAddress, uint32_t countryCode) {
  if (countryCode != 0) return LINEERR_INVALCOUNTRYCODE;
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  std::shared_ptr<CallRecord> record = r.Call(call);
  if (!record) return LINEERR_INVALCALLHANDLE;
  if (int32_t e = CheckNumber(destAddress, r.lines[record->device])) return e;
  // Only a modem that waits after a part ending in ';'.
  if (!record->canDial || record->busy) return LINEERR_INVALCALLSTATE;
  const uint32_t request = r.NewRequest();
  r.Modem(record->device)->Dial(request, record, destAddress);
  return int32_t(request);
}

int32_t lineDrop(uint32_t call, const char* /*userUserInfo*/, uint32_t /*size*/) {
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  std::shared_ptr<CallRecord> record = r.Call(call);
  if (!record) return LINEERR_INVALCALLHANDLE;
  if (record->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  const uint32_t request = r.NewRequest();
  r.Modem(record->device)->Drop(request, record);
  return int32_t(request);
}

int32_t lineGetCallStatus(uint32_t call, HoraltaLineCallStatus* status) {
  RecordWriter w(status, sizeof *status);
  if (int32_t e = w.Check()) return e;
  std::lock_guard lock(ServiceMutex());
  std::shared_ptr<CallRecord> record = Service().Call(call);
  if (!record) return LINEERR_INVALCALLHANDLE;
  w.Begin();
  if (w.FixedFits()) {
    status->callState = record->state;
    status->callStateMode = record->mode;
    status->callPrivilege = LINECALLPRIVILEGE_OWNER;
    status->callFeatures = (record->state != LINECALLSTATE_IDLE ? LINECALLFEATURE_DROP : 0) |
                           (record->canDial && !record->busy ? LINECALLFEATURE_DIAL : 0);
  }
  return w.Finish();
}

int32_t lineDeallocateCall(uint32_t call) {
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  std::shared_ptr<CallRecord> record = r.Call(call);
  if (!record) return LINEERR_INVALCALLHANDLE;
  if (record->state != LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  r.calls.erase(call);
  return 0;
}

}  // extern "C"
