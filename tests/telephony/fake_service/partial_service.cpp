// A stand-in Telephony service library for the binding's tests: it exports
// two of the service's functions and a way to script and count them; every
// other function is missing, as from a service that lacks it.
#include <cstdint>

namespace {
int32_t initializeResult = 0;
int32_t shutdownResult = 0;
int initializeCalls = 0;
int shutdownCalls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t lineInitialize(uint32_t* lineApp, void*, void*,
                                                              const char* appName,
                                                              uint32_t* deviceCount) {
  ++initializeCalls;
  if (initializeResult != 0) return initializeResult;
  // The handle tells the caller which name it passed: 'L' for "Linevox".
  *lineApp = appName && appName[0] == 'L' ? 0x4C : 1;
  *deviceCount = 2;
  return 0;
}

__attribute__((visibility("default"))) int32_t lineShutdown(uint32_t lineApp) {
  ++shutdownCalls;
  return lineApp == 0x4C ? shutdownResult : -1;
}

__attribute__((visibility("default"))) void FakeTelephonyScript(int32_t initialize,
                                                                int32_t shutdown) {
  initializeResult = initialize;
  shutdownResult = shutdown;
}

__attribute__((visibility("default"))) int FakeTelephonyCalls(int which) {
  return which == 0 ? initializeCalls : shutdownCalls;
}
}
