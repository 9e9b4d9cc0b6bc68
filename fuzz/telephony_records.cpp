// The program's readers of the Telephony service's records against a
// service whose records hold anything (fuzz/support/hostile_service.cpp):
// the line check, the line's provider, the settings form's line list,
// locations, countries and translated number. No read outside a record, no
// undefined behaviour, and every loop ends once the service answers plainly.
//
// Input: the service's answers, one per call, in the order the program
// asks: a byte whose low three bits pick the result and whose bit 3 lets
// the answer overwrite the record's total size, then (for a record) a count
// and that many bytes written over the record, or (for a number) four
// bytes. Once the input is used up every call succeeds and writes nothing.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "sync/core.h"
#include "telephony/line_queries.h"
#include "telephony/run_link.h"
#include "telephony/settings_form.h"
#include "telephony/telephony.h"

using namespace horalta;

namespace {

const uint8_t* gData = nullptr;
size_t gLeft = 0;

bool Take(uint8_t& b) {
  if (gLeft == 0) return false;
  b = *gData++;
  --gLeft;
  return true;
}

constexpr int32_t kResults[8] = {0,
                                 0,
                                 LINEERR_OPERATIONFAILED,
                                 LINEERR_STRUCTURETOOSMALL,
                                 LINEERR_INIFILECORRUPT,
                                 LINEERR_ALLOCATED,
                                 LINEERR_INCOMPATIBLEAPIVERSION,
                                 LINEERR_INVALADDRESS};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t HoraltaFuzzAnswer(void* record,
                                                                            uint32_t* value) {
  uint8_t how = 0;
  if (!Take(how)) return 0;
  if (record) {
    // Within the record's size as the record says it, as a service keeps to
    // it; and within the memory the program gave, where an earlier answer
    // made the record say more.
    uint32_t total;
    std::memcpy(&total, record, sizeof total);
    if (!__sanitizer_get_ownership(record)) std::abort();  // records are the program's own
    total = uint32_t(std::min<size_t>(total, __sanitizer_get_allocated_size(record)));
    uint8_t count = 0;
    Take(count);
    // The record's own size first unless the answer may overwrite it.
    size_t at = (how & 8) ? 0 : sizeof total;
    for (uint8_t i = 0; i < count; ++i) {
      uint8_t b = 0;
      if (!Take(b)) break;
      if (at < total) static_cast<uint8_t*>(record)[at++] = b;
    }
  } else if (value) {
    uint8_t b[4] = {};
    for (uint8_t& x : b) Take(x);
    std::memcpy(value, b, sizeof b);
  }
  return kResults[how & 7];
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HORALTA_TELEPHONY_LIBRARY", HORALTA_FUZZ_HOSTILE_SERVICE, 1);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gData = data;
  gLeft = size;
  test::FakeDesktop desktop;
  test::ManualClock clock;
  Core core;
  TelephonyState telephony;
  TelephonyRunLink telephonyLink{core, telephony};
  core.desktop = &desktop;
  core.clock = &clock;
  core.telephony->LineApp = 1;
  core.telephony->DeviceCount = 2;

  VerifyUsableLine(core, 0);
  LineProvider(core, 1);
  SettingsForm form;
  FillLineList(core, form);
  uint32_t country = 0;
  std::string area;
  FillLocationInfo(core, form, nullptr, &country, &area);
  const std::string name = form.locations.empty() ? "Home" : form.locations.front();
  FillLocationInfo(core, form, &name, &country, &area);
  FillCountryCodeList(core, form, country);
  form.useArea = true;
  form.lineSelection = 0;
  BuildDialNumber(core, form);
  return 0;
}
