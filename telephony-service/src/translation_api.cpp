// Dialing locations, calling cards, countries and address translation: the
// exported Telephony functions about numbers.
#include "horalta/telephony_abi.h"

extern "C" {

int32_t lineTranslateAddress(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t,
                             HoraltaLineTranslateOutput*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineTranslateDialog(uint32_t, uint32_t, uint32_t, void*, const char*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineGetTranslateCaps(uint32_t, uint32_t, HoraltaLineTranslateCaps*) {
  return LINEERR_OPERATIONUNAVAIL;
}
int32_t lineSetCurrentLocation(uint32_t, uint32_t) { return LINEERR_OPERATIONUNAVAIL; }
int32_t lineGetCountry(uint32_t, uint32_t, HoraltaLineCountryList*) {
  return LINEERR_OPERATIONUNAVAIL;
}

}  // extern "C"
