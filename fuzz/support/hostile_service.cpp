// A Telephony service whose every answer comes from the fuzz input: the
// telephony_records target loads it in place of the real one, so that the
// program's record readers meet records of any content. Each function asks
// the fuzz target (HoraltaFuzzAnswer, exported by the executable) for its
// result and what to write.
#include <cstdint>

#include "horalta/telephony_abi.h"

extern "C" int32_t HoraltaFuzzAnswer(void* record, uint32_t* value);

extern "C" {

int32_t lineInitialize(uint32_t* lineApp, void*, HoraltaLineCallback, const char*,
                       uint32_t* deviceCount) {
  *lineApp = 1;
  *deviceCount = 2;
  return HoraltaFuzzAnswer(nullptr, nullptr);
}
int32_t lineShutdown(uint32_t) { return 0; }
int32_t lineNegotiateAPIVersion(uint32_t, uint32_t, uint32_t, uint32_t high, uint32_t* agreed,
                                void*) {
  *agreed = high;
  return HoraltaFuzzAnswer(nullptr, agreed);
}
int32_t lineGetDevCaps(uint32_t, uint32_t, uint32_t, uint32_t, HoraltaLineDevCaps* caps) {
  return HoraltaFuzzAnswer(caps, nullptr);
}
int32_t lineOpen(uint32_t, uint32_t, uint32_t* line, uint32_t, uint32_t, uintptr_t, uint32_t,
                 uint32_t, const HoraltaLineCallParams*) {
  *line = 7;
  return HoraltaFuzzAnswer(nullptr, line);
}
int32_t lineClose(uint32_t) { return 0; }
int32_t lineGetAddressStatus(uint32_t, uint32_t, HoraltaLineAddressStatus* status) {
  return HoraltaFuzzAnswer(status, nullptr);
}
int32_t lineGetAddressCaps(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           HoraltaLineAddressCaps* caps) {
  return HoraltaFuzzAnswer(caps, nullptr);
}
int32_t lineGetCallStatus(uint32_t, HoraltaLineCallStatus* status) {
  return HoraltaFuzzAnswer(status, nullptr);
}
int32_t lineGetID(uint32_t, uint32_t, uint32_t, uint32_t, HoraltaVarString* id, const char*) {
  return HoraltaFuzzAnswer(id, nullptr);
}
int32_t lineTranslateAddress(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t,
                             HoraltaLineTranslateOutput* output) {
  return HoraltaFuzzAnswer(output, nullptr);
}
int32_t lineTranslateDialog(uint32_t, uint32_t, uint32_t, void*, const char*) {
  return HoraltaFuzzAnswer(nullptr, nullptr);
}
int32_t lineGetTranslateCaps(uint32_t, uint32_t, HoraltaLineTranslateCaps* caps) {
  return HoraltaFuzzAnswer(caps, nullptr);
}
int32_t lineSetCurrentLocation(uint32_t, uint32_t) { return HoraltaFuzzAnswer(nullptr, nullptr); }
int32_t lineGetCountry(uint32_t, uint32_t, HoraltaLineCountryList* list) {
  return HoraltaFuzzAnswer(list, nullptr);
}
int32_t lineGetDevConfig(uint32_t, HoraltaVarString* config, const char*) {
  return HoraltaFuzzAnswer(config, nullptr);
}

}  // extern "C"
