// The Telephony service's dialing data and lineTranslateAddress, and the
// program's readers of the records it answers with. On any dialing.ini and
// any address: a file that loads is saved and loads again as the same data;
// lineTranslateAddress answers what the translation itself does, into a
// caller's buffer of any size, never writing past it; and what the program
// reads back from the record (the dialable and displayable strings, the
// locations and cards of lineGetTranslateCaps) is what the service meant.
//
// Input: byte 0 the translation options, bytes 1-2 the record size the
// caller offers (little-endian), byte 3 the calling card given (0: the
// location's), then dialing.ini up to a zero byte, then the address.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "address_translation.h"
#include "dialing_store.h"
#include "horalta/telephony_abi.h"
#include "platform/record_files.h"
#include "support/scratch_dir.h"
#include "telephony/line_queries.h"

using namespace horalta;
using namespace horalta::service;

namespace {

std::string gDir;
uint32_t gApp = 0;

void RunAtOnce(void*, void (*task)(void*), void* arg) { task(arg); }
void Ignore(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

bool Same(const DialingData& a, const DialingData& b) {
  if (a.currentLocationId != b.currentLocationId || a.nextLocationId != b.nextLocationId ||
      a.nextCardId != b.nextCardId || a.locations.size() != b.locations.size() ||
      a.cards.size() != b.cards.size()) {
    return false;
  }
  for (size_t i = 0; i < a.locations.size(); ++i) {
    const Location &x = a.locations[i], &y = b.locations[i];
    if (x.id != y.id || x.name != y.name || x.region != y.region || x.areaCode != y.areaCode ||
        x.localAccess != y.localAccess || x.longDistanceAccess != y.longDistanceAccess ||
        x.pulse != y.pulse || x.callWaiting != y.callWaiting ||
        x.cancelCallWaiting != y.cancelCallWaiting || x.cardId != y.cardId) {
      return false;
    }
  }
  for (size_t i = 0; i < a.cards.size(); ++i) {
    const CallingCard &x = a.cards[i], &y = b.cards[i];
    if (x.id != y.id || x.name != y.name || x.number != y.number || x.localRule != y.localRule ||
        x.longDistanceRule != y.longDistanceRule || x.internationalRule != y.internationalRule) {
      return false;
    }
  }
  return true;
}

// A record buffer as the program prepares one: zeroed, its total size set.
TapiBuffer Record(uint32_t size) {
  TapiBuffer b;
  if (!b.Allocate(size)) std::abort();
  if (size >= sizeof(uint32_t)) std::memcpy(b.Data(), &size, sizeof size);
  return b;
}

// The three sizes are sound: used within total, needed at least used.
void CheckSizes(const TapiBuffer& b, uint32_t fixed) {
  const uint32_t used = b.As<uint32_t>()[2];
  if (b.TotalSize() != b.Size() || used > b.Size() || b.NeededSize() < used) std::abort();
  if (b.Size() >= fixed && used < fixed) std::abort();
}

void Translate(const DialingData& data, std::string_view address, uint32_t recordSize,
               uint32_t card, uint32_t options) {
  Translation t;
  const int32_t expected =
      TranslateAddress(data, data.currentLocationId, address, card, options, t);
  const std::string text(address);
  TapiBuffer b = Record(recordSize);
  const int32_t r = lineTranslateAddress(gApp, 0, HORALTA_TAPI_VERSION_1_4, text.c_str(), card,
                                         options, b.As<HoraltaLineTranslateOutput>());
  if (recordSize < 3 * sizeof(uint32_t)) {
    if (r != LINEERR_STRUCTURETOOSMALL) std::abort();
    return;
  }
  if (r != expected) std::abort();
  if (r != 0) return;
  CheckSizes(b, sizeof(HoraltaLineTranslateOutput));
  if (b.NeededSize() > b.Size()) return;  // the program grows the buffer and asks again
  const auto& o = *b.As<HoraltaLineTranslateOutput>();
  if (b.Text(o.dialableStringSize, o.dialableStringOffset) != t.dialable) std::abort();
  if (b.Text(o.displayableStringSize, o.displayableStringOffset) != t.displayable) std::abort();
  if (o.destCountry != t.destCountry || o.currentCountry != t.currentCountry) std::abort();
}

void ReadCaps(const DialingData& data, uint32_t recordSize) {
  TapiBuffer b = Record(recordSize);
  const int32_t r =
      lineGetTranslateCaps(gApp, HORALTA_TAPI_VERSION_1_4, b.As<HoraltaLineTranslateCaps>());
  if (recordSize < 3 * sizeof(uint32_t)) {
    if (r != LINEERR_STRUCTURETOOSMALL) std::abort();
    return;
  }
  if (r != 0) std::abort();
  CheckSizes(b, sizeof(HoraltaLineTranslateCaps));
  if (b.NeededSize() > b.Size()) return;
  const auto& c = *b.As<HoraltaLineTranslateCaps>();
  if (c.numLocations != data.locations.size() || c.numCards != data.cards.size()) std::abort();
  const std::string_view locations = b.Part(c.locationListSize, c.locationListOffset);
  if (locations.size() != data.locations.size() * sizeof(HoraltaLineLocationEntry)) std::abort();
  for (size_t i = 0; i < data.locations.size(); ++i) {
    HoraltaLineLocationEntry e;
    std::memcpy(&e, locations.data() + i * sizeof e, sizeof e);
    const Location& l = data.locations[i];
    if (e.permanentLocationId != l.id ||
        b.Text(e.locationNameSize, e.locationNameOffset) != l.name ||
        b.Text(e.cityCodeSize, e.cityCodeOffset) != l.areaCode ||
        b.Text(e.localAccessCodeSize, e.localAccessCodeOffset) != l.localAccess) {
      std::abort();
    }
  }
  const std::string_view cards = b.Part(c.cardListSize, c.cardListOffset);
  if (cards.size() != data.cards.size() * sizeof(HoraltaLineCardEntry)) std::abort();
  for (size_t i = 0; i < data.cards.size(); ++i) {
    HoraltaLineCardEntry e;
    std::memcpy(&e, cards.data() + i * sizeof e, sizeof e);
    if (e.permanentCardId != data.cards[i].id ||
        b.Text(e.cardNameSize, e.cardNameOffset) != data.cards[i].name) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = horalta::fuzz::ScratchDirectory("dialing");
  setenv("HORALTA_HOME", gDir.c_str(), 1);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  for (int n = 1; n <= 4; ++n)
    setenv(("HORALTA_COM" + std::to_string(n)).c_str(), "/nonexistent/horalta-fuzz", 1);
  HoraltaLineHost host{sizeof(HoraltaLineHost), &RunAtOnce, nullptr};
  uint32_t devices = 0;
  if (lineInitialize(&gApp, &host, &Ignore, "fuzz", &devices) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t options = data[0];
  // The program always offers at least the record's total size.
  const uint32_t recordSize = std::max<uint32_t>(4, uint32_t(data[1]) | uint32_t(data[2]) << 8);
  const uint32_t card = data[3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const size_t zero = rest.find('\0');
  const std::string_view ini = rest.substr(0, zero);
  std::string_view address = zero == std::string_view::npos ? "" : rest.substr(zero + 1);
  address = address.substr(0, address.find('\0'));

  const std::string path = gDir + "/dialing.ini";
  if (!ReplaceFileWhole(path, ini)) std::abort();
  DialingData loaded;
  if (LoadDialingData(loaded) != 0) {
    // A damaged file: refused the same way through the function.
    TapiBuffer b = Record(1024);
    if (lineTranslateAddress(gApp, 0, HORALTA_TAPI_VERSION_1_4, "+1 555 0100", 0, 0,
                             b.As<HoraltaLineTranslateOutput>()) != LINEERR_INIFILECORRUPT) {
      std::abort();
    }
    return 0;
  }
  if (!DialingDataFault(loaded).empty()) std::abort();
  if (SaveDialingData(loaded) != 0) std::abort();
  DialingData again;
  if (LoadDialingData(again) != 0 || !Same(loaded, again)) std::abort();

  Translate(loaded, address, recordSize, card, options);
  ReadCaps(loaded, recordSize);
  return 0;
}
