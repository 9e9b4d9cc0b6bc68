// The line devices: starting and ending the service for a program, the
// devices' versions and capabilities, opening and closing lines, their
// status and their device (lineGetID).
//
// Opening a line does not open its device: the program opens every line
// briefly to check it, and a line's device (COM1 is often a console or
// another serial device) must not be touched unless a call is made on it.
// The device is opened by the first lineMakeCall and stays open while the
// line does. Until then the device is only looked at (modem_port.h): a line
// whose device does not exist, or could not be opened for another reason
// than being in use, still opens: it lists and answers like any line, but
// lineGetID and lineMakeCall answer LINEERR_NODEVICE until the device is
// there (each call looks again). So the program's check of a line calls it
// unusable (the line offers no comm/datamodem device) while its settings
// can still be edited. A device that another program holds by a lock makes
// lineOpen answer LINEERR_ALLOCATED; one it holds only in exclusive mode is
// found when the call opens it, and lineMakeCall answers so.
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "applications.h"
#include "horalta/telephony_abi.h"
#include "line_registry.h"
#include "modem_line.h"
#include "port_watch.h"
#include "records.h"
#include "trace.h"

using namespace horalta::service;

namespace {

using Modems = std::vector<std::unique_ptr<ModemLine>>;

// Closes a line with ServiceMutex held; a modem no other line uses is
// handed back, to be stopped once the lock is released.
void CloseLine(Registry& r, uint32_t handle, Modems& stopping) {
  const uint32_t device = r.openLines.at(handle).device;
  r.openLines.erase(handle);
  bool shared = false;
  for (const auto& [h, line] : r.openLines) shared = shared || line.device == device;
  ModemLine* modem = r.Modem(device);
  for (auto it = r.calls.begin(); it != r.calls.end();) {
    if (it->second->line != handle) {
      ++it;
      continue;
    }
    // The modem stays for the other lines: it hangs the call up, and
    // nobody hears of it.
    if (shared && it->second->state != LINECALLSTATE_IDLE) {
      it->second->app = 0;
      modem->Drop(r.NewRequest(), it->second);
    }
    it = r.calls.erase(it);
  }
  if (!shared) {
    stopping.push_back(std::move(r.modems[device]));
    r.modems.erase(device);
  }
}

// What opening the line's device would find, for a modem whose device is
// not open yet.
ModemPort::OpenStatus LookAtDevice(const LineSettings& line) {
  std::string note;
  const ModemPort::OpenStatus status = ModemPort::Check(LineDevicePath(line), note);
  if (!note.empty()) Trace(note);
  return status;
}

bool ClassIs(const char* deviceClass, const char* name) {
  return ::strcasecmp(deviceClass, name) == 0;
}

int32_t CheckVersions(const Registry& r, uint32_t device, uint32_t version, uint32_t extVersion) {
  if (!r.ValidDevice(device)) return LINEERR_BADDEVICEID;
  if (version != r.lines[device].version) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (extVersion != 0) return LINEERR_INCOMPATIBLEEXTVERSION;
  return 0;
}

}  // namespace

extern "C" {

int32_t lineInitialize(uint32_t* lineApp, void* instance, HoraltaLineCallback callback,
                       const char* /*appName*/, uint32_t* deviceCount) {
  if (!lineApp || !instance || !deviceCount || !callback) return LINEERR_INVALPOINTER;
  // The size first: a shorter record must not be read past its end.
  uint32_t size;
  std::memcpy(&size, instance, sizeof size);
  if (size < sizeof(HoraltaLineHost)) return LINEERR_INVALPOINTER;
  HoraltaLineHost host;
  std::memcpy(&host, instance, sizeof host);
  uint32_t count;
  {
    std::lock_guard lock(ServiceMutex());
    Registry& r = Service();
    // The line file is read again unless a line is open, whose device
    // numbers must not move.
    if (r.openLines.empty()) r.loaded = false;
    r.EnsureLoaded();
    count = uint32_t(r.lines.size());
  }
  if (count == 0) return LINEERR_NODEVICE;
  const uint32_t app = RegisterApplication(host, callback);
  if (app == 0) return LINEERR_INVALPOINTER;
  StartPortWatch();
  *lineApp = app;
  *deviceCount = count;
  return 0;
}

int32_t lineShutdown(uint32_t lineApp) {
  // Unregistered first, so nothing of what the lines do while they close
  // reaches the program any more.
  if (!UnregisterApplication(lineApp)) return LINEERR_INVALAPPHANDLE;
  Modems stopping;
  {
    std::lock_guard lock(ServiceMutex());
    Registry& r = Service();
    std::vector<uint32_t> handles;
    for (const auto& [handle, line] : r.openLines)
      if (line.app == lineApp) handles.push_back(handle);
    for (uint32_t handle : handles) CloseLine(r, handle, stopping);
  }
  if (ApplicationCount() == 0) StopPortWatch();
  return 0;
}

int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t device, uint32_t lowVersion,
                                uint32_t highVersion, uint32_t* agreedVersion, void* extensionId) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!agreedVersion) return LINEERR_INVALPOINTER;
  std::lock_guard lock(ServiceMutex());
  const Registry& r = Service();
  if (!r.ValidDevice(device)) return LINEERR_BADDEVICEID;
  const uint32_t version = r.lines[device].version;
  if (lowVersion > highVersion || version < lowVersion || version > highVersion)
    return LINEERR_INCOMPATIBLEAPIVERSION;
  *agreedVersion = version;
  if (extensionId) std::memset(extensionId, 0, 8);
  return 0;
}

int32_t lineGetDevCaps(uint32_t lineApp, uint32_t device, uint32_t version, uint32_t extVersion,
                       HoraltaLineDevCaps* caps) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  std::lock_guard lock(ServiceMutex());
  const Registry& r = Service();
  if (int32_t e = CheckVersions(r, device, version, extVersion)) return e;
  RecordWriter w(caps, sizeof *caps);
  if (int32_t e = w.Check()) return e;
  const LineSettings& line = r.lines[device];
  w.Begin();
  const bool fits = w.FixedFits();
  if (fits) {
    caps->stringFormat = STRINGFORMAT_ASCII;
    caps->numAddresses = 1;
    // A modem's call is a voice-band call carrying data.
    caps->bearerModes = LINEBEARERMODE_VOICE;
    caps->mediaModes = LINEMEDIAMODE_DATAMODEM;
    caps->lineFeatures = LINEFEATURE_MAKECALL;
    caps->devCapFlags = (line.dialBilling ? LINEDEVCAPFLAGS_DIALBILLING : 0) |
                        (line.dialQuiet ? LINEDEVCAPFLAGS_DIALQUIET : 0) |
                        (line.dialDialTone ? LINEDEVCAPFLAGS_DIALDIALTONE : 0);
    caps->maxRate = uint32_t(line.speed);
    caps->permanentLineId = device + 1;
  }
  w.AppendString(line.name, fits ? &caps->lineNameSize : nullptr,
                 fits ? &caps->lineNameOffset : nullptr);
  w.AppendString("Hayes modem on " + LineDevicePath(line), fits ? &caps->providerInfoSize : nullptr,
                 fits ? &caps->providerInfoOffset : nullptr);
  return w.Finish();
}

int32_t lineGetAddressCaps(uint32_t lineApp, uint32_t device, uint32_t address, uint32_t version,
                           uint32_t extVersion, HoraltaLineAddressCaps* caps) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  std::lock_guard lock(ServiceMutex());
  const Registry& r = Service();
  if (int32_t e = CheckVersions(r, device, version, extVersion)) return e;
  if (address != 0) return LINEERR_INVALADDRESSID;
  RecordWriter w(caps, sizeof *caps);
  if (int32_t e = w.Check()) return e;
  w.Begin();
  if (w.FixedFits()) {
    caps->lineDeviceId = device;
    caps->addrCapFlags = r.lines[device].partialDial ? LINEADDRCAPFLAGS_PARTIALDIAL : 0;
    caps->callFeatures = LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP;
    caps->maxNumActiveCalls = 1;
  }
  return w.Finish();
}

int32_t lineOpen(uint32_t lineApp, uint32_t device, uint32_t* line, uint32_t version,
                 uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
                 uint32_t mediaModes, const HoraltaLineCallParams* /*callParams*/) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!line) return LINEERR_INVALPOINTER;
  constexpr uint32_t kPrivileges =
      LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  if (privileges == 0 || (privileges & ~kPrivileges) ||
      ((privileges & LINECALLPRIVILEGE_NONE) && privileges != LINECALLPRIVILEGE_NONE))
    return LINEERR_INVALPRIVSELECT;
  // Media modes matter only to a program that takes incoming calls.
  if ((privileges & LINECALLPRIVILEGE_OWNER) &&
      (mediaModes == 0 || (mediaModes & ~LINEMEDIAMODE_DATAMODEM)))
    return LINEERR_INVALMEDIAMODE;
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  if (int32_t e = CheckVersions(r, device, version, extVersion)) return e;
  ModemLine* modem = r.Modem(device);
  std::unique_ptr<ModemLine> fresh;
  if (!modem) {
    fresh = std::make_unique<ModemLine>(device);
    modem = fresh.get();
  }
  // A line without its device still opens.
  if (!modem->HasDevice() && LookAtDevice(r.lines[device]) == ModemPort::OpenStatus::Held)
    return LINEERR_ALLOCATED;
  if (fresh) {
    if (!fresh->Start()) return LINEERR_NOMEM;
    r.modems[device] = std::move(fresh);
  }
  const uint32_t handle = r.NewHandle();
  r.openLines[handle] = OpenLine{handle, lineApp, device, callbackInstance, 0};
  *line = handle;
  return 0;
}

int32_t lineClose(uint32_t line) {
  Modems stopping;  // stopped after the lock is released: their threads take it
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  if (!r.Line(line)) return LINEERR_INVALLINEHANDLE;
  CloseLine(r, line, stopping);
  return 0;
}

// Only line device states are ever reported; an address has none of its own.
int32_t lineSetStatusMessages(uint32_t line, uint32_t lineStates, uint32_t /*addressStates*/) {
  std::lock_guard lock(ServiceMutex());
  auto it = Service().openLines.find(line);
  if (it == Service().openLines.end()) return LINEERR_INVALLINEHANDLE;
  it->second.lineStates = lineStates;
  return 0;
}

int32_t lineGetAddressStatus(uint32_t line, uint32_t address, HoraltaLineAddressStatus* status) {
  std::lock_guard lock(ServiceMutex());
  const Registry& r = Service();
  const OpenLine* open = r.Line(line);
  if (!open) return LINEERR_INVALLINEHANDLE;
  if (address != 0) return LINEERR_INVALADDRESSID;
  RecordWriter w(status, sizeof *status);
  if (int32_t e = w.Check()) return e;
  w.Begin();
  if (w.FixedFits()) {
    // One call at a time: while it lasts, the address cannot make another.
    const bool inUse = r.Modem(open->device)->ActiveCall() != nullptr;
    status->numInUse = inUse ? 1 : 0;
    status->numActiveCalls = inUse ? 1 : 0;
    status->addressFeatures = inUse ? 0 : LINEADDRFEATURE_MAKECALL;
  }
  return w.Finish();
}

// "comm/datamodem": a 32-bit descriptor and the device's path, NUL-ended.
// A connected call's descriptor is a duplicate for the caller; a line's is
// -1, and its device need only be there, not open.
int32_t lineGetID(uint32_t line, uint32_t /*address*/, uint32_t call, uint32_t select,
                  HoraltaVarString* deviceId, const char* deviceClass) {
  if (!deviceClass) return LINEERR_INVALPOINTER;
  if (!ClassIs(deviceClass, "comm/datamodem")) return LINEERR_INVALDEVICECLASS;
  RecordWriter w(deviceId, sizeof *deviceId);
  if (int32_t e = w.Check()) return e;
  std::lock_guard lock(ServiceMutex());
  const Registry& r = Service();
  ModemLine* modem = nullptr;
  std::shared_ptr<CallRecord> record;
  std::string path;
  if (select == LINECALLSELECT_LINE) {
    const OpenLine* open = r.Line(line);
    if (!open) return LINEERR_INVALLINEHANDLE;
    modem = r.Modem(open->device);
    if (!modem->HasDevice()) {
      const ModemPort::OpenStatus status = LookAtDevice(r.lines[open->device]);
      if (status == ModemPort::OpenStatus::Held) return LINEERR_ALLOCATED;
      if (status != ModemPort::OpenStatus::Opened) return LINEERR_NODEVICE;
      path = LineDevicePath(r.lines[open->device]);
    }
  } else if (select == LINECALLSELECT_CALL) {
    record = r.Call(call);
    if (!record) return LINEERR_INVALCALLHANDLE;
    if (record->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    modem = r.Modem(record->device);
    if (!modem->HasDevice()) return LINEERR_NODEVICE;
  } else {
    return LINEERR_INVALCALLSELECT;
  }
  if (modem->HasDevice()) path = modem->DevicePath();

  w.Begin();
  const bool fits = w.FixedFits();
  if (fits) deviceId->stringFormat = STRINGFORMAT_BINARY;
  const uint32_t size = uint32_t(sizeof(int32_t) + path.size() + 1);
  uint8_t* bytes = w.Reserve(size, fits ? &deviceId->stringSize : nullptr,
                             fits ? &deviceId->stringOffset : nullptr);
  // A descriptor is made only when the answer holds it, or it would leak.
  if (bytes) {
    const int32_t fd = record ? modem->DuplicateDevice() : -1;
    if (record && fd < 0) return LINEERR_RESOURCEUNAVAIL;
    std::memcpy(bytes, &fd, sizeof fd);
    std::memcpy(bytes + sizeof fd, path.c_str(), path.size() + 1);
  }
  return w.Finish();
}

int32_t lineGetIcon(uint32_t device, const char* deviceClass, void** icon) {
  if (!icon) return LINEERR_INVALPOINTER;
  if (deviceClass && !ClassIs(deviceClass, "comm") && !ClassIs(deviceClass, "comm/datamodem"))
    return LINEERR_INVALDEVICECLASS;
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  r.EnsureLoaded();
  if (!r.ValidDevice(device)) return LINEERR_BADDEVICEID;
  static const char kModemIcon[] = "modem";
  *icon = const_cast<char*>(kModemIcon);
  return 0;
}

}  // extern "C"
