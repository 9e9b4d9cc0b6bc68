// The line devices and their calls: the exported Telephony functions other
// than address translation.
#include "applications.h"
#include "horalta/telephony_abi.h"

using namespace horalta::service;

extern "C" {

int32_t lineInitialize(uint32_t* lineApp, void* instance, HoraltaLineCallback callback,
                       const char* /*appName*/, uint32_t* deviceCount) {
  if (!lineApp || !instance || !deviceCount || !callback) return LINEERR_INVALPOINTER;
  const uint32_t app = RegisterApplication(*static_cast<HoraltaLineHost*>(instance), callback);
  if (app == 0) return LINEERR_INVALPOINTER;
  *lineApp = app;
  *deviceCount = 0;
  return 0;
}

int32_t lineShutdown(uint32_t lineApp) {
  return UnregisterApplication(lineApp) ? 0 : LINEERR_INVALAPPHANDLE;
}

int32_t lineNegotiateAPIVersion(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, void*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineGetDevCaps(uint32_t, uint32_t, uint32_t, uint32_t, HoraltaLineDevCaps*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineOpen(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, uintptr_t, uint32_t, uint32_t,
                 const HoraltaLineCallParams*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineSetStatusMessages(uint32_t, uint32_t, uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineGetAddressStatus(uint32_t, uint32_t, HoraltaLineAddressStatus*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineGetAddressCaps(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           HoraltaLineAddressCaps*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineSetDevConfig(uint32_t, const void*, uint32_t, const char*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineMakeCall(uint32_t, uint32_t*, const char*, uint32_t, const HoraltaLineCallParams*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineDial(uint32_t, const char*, uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineGetCallStatus(uint32_t, HoraltaLineCallStatus*) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineDrop(uint32_t, const char*, uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineDeallocateCall(uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineClose(uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineGetID(uint32_t, uint32_t, uint32_t, uint32_t, HoraltaVarString*, const char*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineGetIcon(uint32_t, const char*, void**) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineGetDevConfig(uint32_t, HoraltaVarString*, const char*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineConfigDialogEdit(uint32_t, void*, const char*, const void*, uint32_t,
                             HoraltaVarString*) {
  return LINEERR_OPERATIONUNAVAIL;
}

}  // extern "C"
