// Dialing locations, calling cards, countries and address translation: the
// exported Telephony functions about numbers, answering from the dialing
// store (dialing_store.h) and the country table (countries.h).
#include "translation_api.h"

#include <cstring>
#include <string>

#include "address_translation.h"
#include "applications.h"
#include "countries.h"
#include "dialing_dialog.h"
#include "dialing_store.h"
#include "horalta/telephony_abi.h"
#include "records.h"

using namespace horalta::service;

namespace {

bool VersionSpoken(uint32_t version) {
  return version >= HORALTA_TAPI_VERSION_1_3 && version <= HORALTA_TAPI_VERSION_1_4;
}

// The list entries are built aside and copied in whole: the caller's buffer
// need not be aligned for them.
template <typename Entry>
void PlaceEntry(uint8_t* list, size_t index, const Entry& entry) {
  // A null list means Reserve found no room. The entry is dropped, but the callers still build it,
  // because its strings must count towards neededSize.
  if (list) std::memcpy(list + index * sizeof(Entry), &entry, sizeof(Entry));
}

uint32_t Size32(size_t n) { return static_cast<uint32_t>(n); }

}  // namespace

namespace horalta::service {

// Call it after saving: the query functions load the dialing data on each call, and a program that
// asks again on this message must find the new state.
void AnnounceTranslateChange() {
  ForEachApplication([](uint32_t app) {
    PostMessage(app, 0, LINE_LINEDEVSTATE, 0, LINEDEVSTATE_TRANSLATECHANGE, 0, 0);
  });
}

}  // namespace horalta::service

extern "C" {

// Translates for the current location. Everything that can fail comes before Begin, so on an error
// the caller's record is left as it was. A record that holds the three sizes but not the whole
// answer still gives 0, and neededSize says how much room to offer next time.
int32_t lineTranslateAddress(uint32_t lineApp, uint32_t /*device*/, uint32_t version,
                             const char* addressIn, uint32_t card, uint32_t options,
                             HoraltaLineTranslateOutput* output) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSpoken(version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!addressIn) return LINEERR_INVALPOINTER;
  RecordWriter w(output, sizeof *output);
  if (const int32_t r = w.Check()) return r;
  DialingData data;
  if (const int32_t r = LoadDialingData(data)) return r;
  Translation t;
  if (const int32_t r =
          TranslateAddress(data, data.currentLocationId, addressIn, card, options, t)) {
    return r;
  }
  w.Begin();
  // Field addresses are passed only when the whole fixed part lies inside the caller's buffer;
  // otherwise the strings are merely counted.
  const bool fits = w.FixedFits();
  w.AppendString(t.dialable, fits ? &output->dialableStringSize : nullptr,
                 fits ? &output->dialableStringOffset : nullptr);
  w.AppendString(t.displayable, fits ? &output->displayableStringSize : nullptr,
                 fits ? &output->displayableStringOffset : nullptr);
  if (fits) {
    output->currentCountry = t.currentCountry;
    output->destCountry = t.destCountry;
    output->translateResults = t.results;
  }
  return w.Finish();
}

int32_t lineTranslateDialog(uint32_t lineApp, uint32_t /*device*/, uint32_t version, void* owner,
                            const char* addressIn) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSpoken(version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  // A null address is allowed here, unlike in lineTranslateAddress, and reaches the dialog as an
  // empty string.
  return RunDialingDialog(owner, addressIn ? addressIn : "");
}

int32_t lineGetTranslateCaps(uint32_t lineApp, uint32_t version, HoraltaLineTranslateCaps* caps) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (!VersionSpoken(version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  RecordWriter w(caps, sizeof *caps);
  if (const int32_t r = w.Check()) return r;
  DialingData data;
  if (const int32_t r = LoadDialingData(data)) return r;
  w.Begin();
  const bool fits = w.FixedFits();
  // Both lists are reserved before any string is appended, so each stays one unbroken array that
  // PlaceEntry can index. The strings follow the lists, and their offsets count from the start of
  // the record, not from the entry.
  uint8_t* locations = w.Reserve(Size32(data.locations.size() * sizeof(HoraltaLineLocationEntry)),
                                 fits ? &caps->locationListSize : nullptr,
                                 fits ? &caps->locationListOffset : nullptr);
  uint8_t* cards =
      w.Reserve(Size32(data.cards.size() * sizeof(HoraltaLineCardEntry)),
                fits ? &caps->cardListSize : nullptr, fits ? &caps->cardListOffset : nullptr);
  for (size_t i = 0; i < data.locations.size(); ++i) {
    const Location& l = data.locations[i];
    const Country* country = CountryByRegion(l.region);
    HoraltaLineLocationEntry e{};
    e.permanentLocationId = l.id;
    e.countryCode = country->callingCode;
    e.countryId = country->id;
    e.preferredCardId = l.cardId;
    e.options = (l.pulse ? HORALTA_LOCATION_PULSE : 0u) |
                (l.callWaiting ? HORALTA_LOCATION_CALLWAITING : 0u);
    // Size and offset go into the local entry, so they need no check of fits. "Home" takes 5 bytes
    // with its NUL; when it has no room both fields are 0, while neededSize still grows by 5.
    w.AppendString(l.name, &e.locationNameSize, &e.locationNameOffset);
    w.AppendString(l.areaCode, &e.cityCodeSize, &e.cityCodeOffset);
    w.AppendString(l.localAccess, &e.localAccessCodeSize, &e.localAccessCodeOffset);
    w.AppendString(l.longDistanceAccess, &e.longDistanceAccessCodeSize,
                   &e.longDistanceAccessCodeOffset);
    w.AppendString(l.cancelCallWaiting, &e.cancelCallWaitingSize, &e.cancelCallWaitingOffset);
    PlaceEntry(locations, i, e);
  }
  for (size_t i = 0; i < data.cards.size(); ++i) {
    HoraltaLineCardEntry e{};
    e.permanentCardId = data.cards[i].id;
    // The card's number and rules stay in the service.
    w.AppendString(data.cards[i].name, &e.cardNameSize, &e.cardNameOffset);
    PlaceEntry(cards, i, e);
  }
  // The counts are set even when the lists had no room, so a caller must compare neededSize with
  // totalSize, or look at the list sizes, before reading entries.
  if (fits) {
    caps->numLocations = Size32(data.locations.size());
    caps->currentLocationId = data.currentLocationId;
    caps->numCards = Size32(data.cards.size());
    caps->currentPreferredCardId = data.CurrentLocation()->cardId;
  }
  return w.Finish();
}

int32_t lineSetCurrentLocation(uint32_t lineApp, uint32_t location) {
  if (!ApplicationValid(lineApp)) return LINEERR_INVALAPPHANDLE;
  DialingData data;
  if (const int32_t r = LoadDialingData(data)) return r;
  if (!data.FindLocation(location)) return LINEERR_INVALLOCATION;
  // Choosing the location already in force neither writes the store nor sends a message.
  if (data.currentLocationId == location) return 0;
  data.currentLocationId = location;
  // A failed save returns before the announcement, so programs are not told of a change that was
  // not stored.
  if (const int32_t r = SaveDialingData(data)) return r;
  AnnounceTranslateChange();
  return 0;
}

int32_t lineGetCountry(uint32_t countryId, uint32_t version, HoraltaLineCountryList* countryList) {
  if (!VersionSpoken(version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  RecordWriter w(countryList, sizeof *countryList);
  if (const int32_t r = w.Check()) return r;
  const std::vector<Country>& all = Countries();
  size_t first = 0, count = all.size();
  if (countryId != 0) {
    if (!CountryById(countryId)) return LINEERR_INVALCOUNTRYCODE;
    // Relies on ids running from 1 in table order without gaps: id 3 is at index 2.
    first = countryId - 1;
    count = 1;
  }
  w.Begin();
  const bool fits = w.FixedFits();
  uint8_t* list = w.Reserve(Size32(count * sizeof(HoraltaLineCountryEntry)),
                            fits ? &countryList->countryListSize : nullptr,
                            fits ? &countryList->countryListOffset : nullptr);
  for (size_t i = 0; i < count; ++i) {
    const Country& c = all[first + i];
    HoraltaLineCountryEntry e{};
    e.countryId = c.id;
    e.countryCode = c.callingCode;
    // Names the following country, or 0 at the end: in a table of three, ids 1, 2 and 3 give 2, 3
    // and 0. A single-entry answer carries it too, so a caller can walk the table one country at a
    // time.
    e.nextCountryId = c.id < all.size() ? c.id + 1 : 0;
    w.AppendString(c.name, &e.countryNameSize, &e.countryNameOffset);
    w.AppendString(c.region, &e.regionCodeSize, &e.regionCodeOffset);
    PlaceEntry(list, i, e);
  }
  if (fits) countryList->numCountries = Size32(count);
  return w.Finish();
}

}  // extern "C"
