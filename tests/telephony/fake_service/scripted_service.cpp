// The scripted Telephony service (scripted_service.h): each function answers
// from the script and notes what it was asked.
#include "scripted_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

using fake_telephony::Service;

namespace {

// Built on first use and kept until the library goes away. Every exported function here works on
// this one object, so a script set through FakeTelephonyService takes effect on the next call.
Service& S() {
  static Service service;
  return service;
}

void Note(const std::string& call) { S().calls.push_back(call); }
// Logs the buffer size the caller offered, read from the record's first four bytes, so a test can
// see a retry with a larger buffer. A null record is logged as 0.
void Offered(const char* function, const void* record) {
  uint32_t total = 0;
  if (record) std::memcpy(&total, record, sizeof total);
  S().offered.push_back(std::string(function) + " " + std::to_string(total));
}
// Runs the test's hook, if one is set. Callers place it just before they return or before they
// read a scripted result, so the hook can change what happens next.
void After(const char* function) {
  if (S().after) S().after(function);
}

// A device id is an index into the scripted lines; one past the end gives null. The pointer refers
// into the vector, so it holds only while that list is left alone.
const fake_telephony::Line* LineOf(uint32_t device) {
  return device < S().lines.size() ? &S().lines[device] : nullptr;
}

// A record built whole: its fixed part, then its variable parts. It is
// written when the caller's buffer holds it all; otherwise only the sizes,
// so that the caller asks again with the needed size.
template <typename Record>
struct Image {
  // Zero-filled, so a field nobody sets reads as 0, and an absent string has offset 0 and size 0.
  Record record{};
  std::string tail;

  // Returns the offset from the start of the record, as the caller will see it, not from the start
  // of the tail. With a 100-byte Record and 5 bytes already in the tail, the next part gets offset
  // 105.
  uint32_t Add(std::string_view bytes) {
    const uint32_t offset = static_cast<uint32_t>(sizeof(Record) + tail.size());
    tail.append(bytes.data(), bytes.size());
    return offset;
  }
  // Stores the terminating zero too, which is why the size fields set beside these calls use
  // size() + 1.
  uint32_t AddText(const std::string& text) { return Add({text.c_str(), text.size() + 1}); }
  // Fills the room Add made at offset with a list's entries. An empty list
  // has none to copy (and memcpy from its null data is undefined).
  template <typename Entry>
  void Fill(uint32_t offset, const std::vector<Entry>& list) {
    if (list.empty()) return;
    // Turns the record offset back into a tail index by taking off the fixed part. It overwrites
    // room that Add already reserved, so offsets handed out since then stay right; that room must
    // be at least the list's size in bytes.
    std::memcpy(tail.data() + (offset - sizeof(Record)), list.data(), list.size() * sizeof(Entry));
  }

  // Returns 0 even when the buffer is too small, so the caller must compare the needed size with
  // its total. neededAtLeast lets a script demand more than the data takes: with 120 bytes of
  // data, 500 demanded and 200 offered, only the sizes come back, with needed 500; a retry with
  // 500 gets the record, with 120 used.
  int32_t WriteTo(void* out, uint32_t neededAtLeast = 0) {
    uint32_t header[3];
    std::memcpy(header, out, sizeof header);
    const uint32_t total = header[0];
    // A total below 12 bytes has no room for the three sizes, so nothing is written back.
    if (total < sizeof header) return LINEERR_STRUCTURETOOSMALL;
    const uint32_t whole = static_cast<uint32_t>(sizeof(Record) + tail.size());
    const uint32_t needed = std::max(whole, neededAtLeast);
    if (total < needed) {
      header[1] = needed;
      // The used size covers just these three numbers; the rest of the caller's buffer is left as
      // it was.
      header[2] = sizeof header;
      std::memcpy(out, header, sizeof header);
      return 0;
    }
    // Relies on every Record starting with three 32-bit sizes: total, needed, used. They are set
    // last because the tail must be complete before its length is known.
    uint32_t* sizes = reinterpret_cast<uint32_t*>(&record);
    sizes[0] = total;
    sizes[1] = needed;
    sizes[2] = whole;
    std::memcpy(out, &record, sizeof record);
    // The tail must land directly behind the fixed part, since Add computed its offsets on that
    // basis.
    std::memcpy(static_cast<uint8_t*>(out) + sizeof record, tail.data(), tail.size());
    return 0;
  }
};

// Shared by lineMakeCall, lineDial and lineDrop, so scripted results and replies are used up in
// the order those calls arrive, whichever function makes them.
int32_t NewRequest(const char* function) {
  Service& s = S();
  if (!s.requestResults.empty()) {
    const int32_t r = s.requestResults.front();
    s.requestResults.pop_front();
    // Zero or a negative result goes straight back, using no request id and posting no reply. A
    // positive one only means success: the caller still gets the next id, not the scripted number.
    if (r <= 0) return r;
  }
  const int32_t id = s.nextRequest++;
  if (s.autoReply) {
    int32_t reply = 0;
    // With no scripted reply left, the request is reported as having succeeded, with 0.
    if (!s.replies.empty()) {
      reply = s.replies.front();
      s.replies.pop_front();
    }
    // Posted before the caller has received the id. A negative reply is sign-extended to pointer
    // width, so the receiver has to narrow it to 32 bits to get the error code back.
    s.Post(0, LINE_REPLY, static_cast<uintptr_t>(id), static_cast<uintptr_t>(reply));
  }
  (void)function;
  return id;
}

}  // namespace

extern "C" {

// Hands out the library's own object; the test scripts and reads it in place and must not delete
// it.
__attribute__((visibility("default"))) Service* FakeTelephonyService() { return &S(); }

__attribute__((visibility("default"))) int32_t lineInitialize(uint32_t* lineApp, void* instance,
                                                              HoraltaLineCallback callback,
                                                              const char* appName,
                                                              uint32_t* deviceCount) {
  Service& s = S();
  Note(std::string("lineInitialize ") + (appName ? appName : ""));
  int32_t r = 0;
  // One result is used per call, so a script of one error followed by 0 fails the first attempt
  // and lets the second through. An empty script succeeds.
  if (!s.initializeResults.empty()) {
    r = s.initializeResults.front();
    s.initializeResults.pop_front();
  }
  if (r == 0) {
    // The host is copied out of instance, which must therefore point to a valid HoraltaLineHost
    // whenever the call succeeds. On failure the host, the callback and the caller's outputs stay
    // untouched.
    s.host = *static_cast<HoraltaLineHost*>(instance);
    s.callback = callback;
    s.app = 7;
    *lineApp = s.app;
    *deviceCount = static_cast<uint32_t>(s.lines.size());
  }
  After("lineInitialize");
  return r;
}

__attribute__((visibility("default"))) int32_t lineShutdown(uint32_t lineApp) {
  Note("lineShutdown " + std::to_string(lineApp));
  // A scripted failure keeps the callback, as the application is then still registered. The result
  // is read again after the hook, so the hook can still change what is returned.
  if (S().shutdownResult == 0) S().callback = nullptr;
  After("lineShutdown");
  return S().shutdownResult;
}

__attribute__((visibility("default"))) int32_t lineNegotiateAPIVersion(uint32_t, uint32_t device,
                                                                       uint32_t low, uint32_t high,
                                                                       uint32_t* agreed, void*) {
  Note("lineNegotiateAPIVersion " + std::to_string(device) + " " + std::to_string(low));
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  // The two inclusive ranges must overlap, and the agreed version is the lower of their upper
  // ends. Asked for 1 to 4, a line supporting 2 to 3 agrees on 3; one supporting 5 to 6 is
  // refused.
  if (line->highVersion < low || line->lowVersion > high) return LINEERR_INCOMPATIBLEAPIVERSION;
  *agreed = std::min(high, line->highVersion);
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetDevCaps(uint32_t, uint32_t device, uint32_t,
                                                              uint32_t, HoraltaLineDevCaps* caps) {
  Offered("lineGetDevCaps", caps);
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  Image<HoraltaLineDevCaps> image;
  HoraltaLineDevCaps& c = image.record;
  // The flag separates a line without a name, with offset and size 0, from one whose name is
  // empty, with size 1 for the terminating zero alone.
  if (line->named) {
    c.lineNameOffset = image.AddText(line->name);
    c.lineNameSize = static_cast<uint32_t>(line->name.size() + 1);
  }
  if (!line->provider.empty()) {
    c.providerInfoOffset = image.AddText(line->provider);
    c.providerInfoSize = static_cast<uint32_t>(line->provider.size() + 1);
  }
  c.stringFormat = line->nameFormat;
  c.numAddresses = 1;
  c.bearerModes = line->bearerModes;
  c.mediaModes = line->mediaModes;
  c.lineFeatures = line->lineFeatures;
  c.devCapFlags = line->devCapFlags;
  c.maxRate = 9600;
  // capsNeeded can force the caller through a second, larger request even when the strings are
  // short.
  return image.WriteTo(caps, line->capsNeeded);
}

__attribute__((visibility("default"))) int32_t lineOpen(uint32_t, uint32_t device, uint32_t* handle,
                                                        uint32_t, uint32_t, uintptr_t,
                                                        uint32_t privileges, uint32_t media,
                                                        const HoraltaLineCallParams*) {
  Note("lineOpen " + std::to_string(device) + " " + std::to_string(privileges) + " " +
       std::to_string(media));
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  // A scripted failure uses up no handle and skips the hook. Handles come from the counter that
  // lineMakeCall also uses, so line and call handles do not collide.
  if (line->openResult != 0) return line->openResult;
  *handle = S().nextHandle++;
  After("lineOpen");
  return 0;
}

__attribute__((visibility("default"))) int32_t lineSetStatusMessages(uint32_t line, uint32_t states,
                                                                     uint32_t addressStates) {
  // The longest text takes 51 bytes with its terminating zero: 22 for the name and space, 10
  // digits, and two masks of up to 8 hex digits with a space before each.
  char text[64];
  std::snprintf(text, sizeof text, "lineSetStatusMessages %u %08X %03X", line, states,
                addressStates);
  Note(text);
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetAddressStatus(
    uint32_t, uint32_t address, HoraltaLineAddressStatus* status) {
  Offered("lineGetAddressStatus", status);
  Image<HoraltaLineAddressStatus> image;
  // The line handle is not looked up: the first scripted line answers for every handle, and with
  // no lines the features are 0.
  image.record.addressFeatures = S().lines.empty() ? 0 : S().lines[0].addressFeatures;
  (void)address;
  return image.WriteTo(status);
}

__attribute__((visibility("default"))) int32_t lineGetAddressCaps(uint32_t, uint32_t device,
                                                                  uint32_t, uint32_t, uint32_t,
                                                                  HoraltaLineAddressCaps* caps) {
  Offered("lineGetAddressCaps", caps);
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  Image<HoraltaLineAddressCaps> image;
  image.record.addrCapFlags = line->addrCapFlags;
  return image.WriteTo(caps);
}

__attribute__((visibility("default"))) int32_t lineSetDevConfig(uint32_t device, const void* config,
                                                                uint32_t size, const char*) {
  Note("lineSetDevConfig " + std::to_string(device));
  const uint8_t* bytes = static_cast<const uint8_t*>(config);
  // Keeps a copy for the test to inspect. The line's own config is not changed, so
  // lineGetDevConfig goes on returning the scripted bytes.
  S().setConfig.assign(bytes, bytes + size);
  S().setConfigDevice = device;
  return 0;
}

__attribute__((visibility("default"))) int32_t lineMakeCall(uint32_t, uint32_t* call,
                                                            const char* address, uint32_t,
                                                            const HoraltaLineCallParams* params) {
  Service& s = S();
  std::string display;
  // The offset counts from the start of params, and the size includes the terminating zero, which
  // is dropped here: size 5 yields the 4 characters of "1234". Without such an address the note
  // ends in "[]".
  if (params && params->displayableAddressSize > 0) {
    display.assign(reinterpret_cast<const char*>(params) + params->displayableAddressOffset,
                   params->displayableAddressSize - 1);
  }
  Note(std::string("lineMakeCall ") + address + " [" + display + "]");
  // The handle is stored and given to the caller before the request is made, so it is already set
  // when the reply is posted. It is assigned even if the request then fails, and lineGetID accepts
  // only the latest one.
  s.call = s.nextHandle++;
  *call = s.call;
  const int32_t r = NewRequest("lineMakeCall");
  After("lineMakeCall");
  return r;
}

__attribute__((visibility("default"))) int32_t lineDial(uint32_t, const char* address, uint32_t) {
  Note(std::string("lineDial ") + address);
  const int32_t r = NewRequest("lineDial");
  After("lineDial");
  return r;
}

__attribute__((visibility("default"))) int32_t lineGetCallStatus(uint32_t,
                                                                 HoraltaLineCallStatus* status) {
  Offered("lineGetCallStatus", status);
  // A scripted error returns with the caller's record untouched, though the offered size has
  // already been logged.
  if (S().callStatusResult != 0) return S().callStatusResult;
  Image<HoraltaLineCallStatus> image;
  image.record.callState = S().callState;
  image.record.callFeatures = S().callFeatures;
  return image.WriteTo(status);
}

__attribute__((visibility("default"))) int32_t lineDrop(uint32_t call, const char*, uint32_t) {
  Note("lineDrop " + std::to_string(call));
  const int32_t r = NewRequest("lineDrop");
  // The idle state follows only an accepted request, and is posted after any automatic reply that
  // NewRequest posted.
  if (r > 0 && S().dropGoesIdle) S().PostCallState(LINECALLSTATE_IDLE);
  After("lineDrop");
  return r;
}

__attribute__((visibility("default"))) int32_t lineDeallocateCall(uint32_t call) {
  // Only noted: the stored call handle stays, so lineGetID still accepts it afterwards.
  Note("lineDeallocateCall " + std::to_string(call));
  return 0;
}

__attribute__((visibility("default"))) int32_t lineClose(uint32_t line) {
  Note("lineClose " + std::to_string(line));
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetID(uint32_t line, uint32_t, uint32_t call,
                                                         uint32_t select, HoraltaVarString* id,
                                                         const char* deviceClass) {
  Offered("lineGetID", id);
  Note("lineGetID " + std::to_string(select) + " " + deviceClass);
  Service& s = S();
  Image<HoraltaVarString> image;
  int32_t fd = -1;
  uint32_t needed = 0;
  // A line query never carries a descriptor: fd stays -1. Any other select value is handled as a
  // call query and must name the latest call.
  if (select == LINECALLSELECT_LINE) {
    if (!s.lines.empty() && s.lines[0].lineIdResult != 0) return s.lines[0].lineIdResult;
  } else {
    if (call != s.call) return LINEERR_INVALCALLHANDLE;
    needed = s.callIdNeeded;
  }
  (void)line;
  uint32_t total = 0;
  std::memcpy(&total, id, sizeof total);
  const std::string path = "/dev/fake-modem";
  // The descriptor is handed out only when the record takes it.
  const uint32_t whole = static_cast<uint32_t>(sizeof(HoraltaVarString) + 4 + path.size() + 1);
  if (select == LINECALLSELECT_CALL && total >= std::max(whole, needed) && s.callFd >= 0) {
    // The caller gets its own duplicate to close, while callFd stays with the test. Duplicating on
    // a mere size query would leak one descriptor each time.
    fd = ::dup(s.callFd);
  }
  // The data is the descriptor in native byte order, then the path as zero-terminated text
  // directly behind it, at byte 4.
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &fd, 4);
  bytes += path;
  bytes += '\0';
  image.record.stringFormat = STRINGFORMAT_BINARY;
  image.record.stringOffset = image.Add(bytes);
  image.record.stringSize = static_cast<uint32_t>(bytes.size());
  return image.WriteTo(id, needed);
}

__attribute__((visibility("default"))) int32_t lineTranslateAddress(
    uint32_t, uint32_t device, uint32_t, const char* address, uint32_t card, uint32_t options,
    HoraltaLineTranslateOutput* out) {
  // Logged under the record's name, so a test has to look for "lineTranslateOutput", not the
  // function's name.
  Offered("lineTranslateOutput", out);
  Service& s = S();
  s.translated.push_back(address);
  Note("lineTranslateAddress " + std::to_string(device) + " " + std::to_string(card) + " " +
       std::to_string(options) + " " + address);
  // Runs before the scripted result and strings are read, so the hook can decide this very call's
  // outcome. The address has been recorded by then, even if translation fails.
  After("lineTranslateAddress");
  if (s.translateResult != 0) return s.translateResult;
  Image<HoraltaLineTranslateOutput> image;
  // An empty script echoes the address unchanged; the dialable and displayable forms fall back
  // separately.
  const std::string dialable = s.dialable.empty() ? address : s.dialable;
  const std::string displayable = s.displayable.empty() ? address : s.displayable;
  image.record.dialableStringOffset = image.AddText(dialable);
  image.record.dialableStringSize = static_cast<uint32_t>(dialable.size() + 1);
  image.record.displayableStringOffset = image.AddText(displayable);
  image.record.displayableStringSize = static_cast<uint32_t>(displayable.size() + 1);
  return image.WriteTo(out, s.translateNeeded);
}

__attribute__((visibility("default"))) int32_t lineTranslateDialog(uint32_t, uint32_t device,
                                                                   uint32_t version, void*,
                                                                   const char* address) {
  Note("lineTranslateDialog " + std::to_string(device) + " " + std::to_string(version) + " " +
       (address ? address : "(none)"));
  After("lineTranslateDialog");
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetTranslateCaps(
    uint32_t, uint32_t, HoraltaLineTranslateCaps* caps) {
  Offered("lineGetTranslateCaps", caps);
  Service& s = S();
  Image<HoraltaLineTranslateCaps> image;
  HoraltaLineTranslateCaps& c = image.record;
  std::vector<HoraltaLineLocationEntry> locations(s.locations.size());
  std::vector<HoraltaLineCardEntry> cards(s.cards.size());
  c.numLocations = static_cast<uint32_t>(locations.size());
  c.locationListSize = static_cast<uint32_t>(locations.size() * sizeof(HoraltaLineLocationEntry));
  // Reserves zeroed room for the entries first, because each needs name offsets that exist only
  // once the names have been added behind both lists. Fill copies the finished entries in at the
  // end.
  c.locationListOffset = image.Add(std::string(c.locationListSize, '\0'));
  c.numCards = static_cast<uint32_t>(cards.size());
  c.cardListSize = static_cast<uint32_t>(cards.size() * sizeof(HoraltaLineCardEntry));
  c.cardListOffset = image.Add(std::string(c.cardListSize, '\0'));
  c.currentLocationId = s.currentLocation;
  for (size_t i = 0; i < locations.size(); ++i) {
    const fake_telephony::Location& l = s.locations[i];
    HoraltaLineLocationEntry& e = locations[i];
    e.permanentLocationId = l.id;
    // The offset counts from the start of the whole record, not from this entry.
    e.locationNameOffset = image.AddText(l.name);
    e.locationNameSize = static_cast<uint32_t>(l.name.size() + 1);
    e.countryId = l.countryId;
    // A location without a city code leaves offset and size at 0 rather than pointing to an empty
    // string.
    if (!l.cityCode.empty()) {
      e.cityCodeOffset = image.AddText(l.cityCode);
      e.cityCodeSize = static_cast<uint32_t>(l.cityCode.size() + 1);
    }
    e.preferredCardId = l.cardId;
  }
  for (size_t i = 0; i < cards.size(); ++i) {
    cards[i].permanentCardId = s.cards[i].id;
    cards[i].cardNameOffset = image.AddText(s.cards[i].name);
    cards[i].cardNameSize = static_cast<uint32_t>(s.cards[i].name.size() + 1);
  }
  image.Fill(c.locationListOffset, locations);
  image.Fill(c.cardListOffset, cards);
  return image.WriteTo(caps, s.translateCapsNeeded);
}

__attribute__((visibility("default"))) int32_t lineSetCurrentLocation(uint32_t, uint32_t location) {
  Note("lineSetCurrentLocation " + std::to_string(location));
  // Accepts any id, listed or not; the next lineGetTranslateCaps reports it as current.
  S().currentLocation = location;
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetCountry(uint32_t, uint32_t,
                                                              HoraltaLineCountryList* list) {
  Offered("lineGetCountry", list);
  Service& s = S();
  Image<HoraltaLineCountryList> image;
  // The requested country is ignored and the full scripted list returned. Entries are built apart
  // and filled in last, as in lineGetTranslateCaps.
  std::vector<HoraltaLineCountryEntry> entries(s.countries.size());
  image.record.numCountries = static_cast<uint32_t>(entries.size());
  image.record.countryListSize =
      static_cast<uint32_t>(entries.size() * sizeof(HoraltaLineCountryEntry));
  image.record.countryListOffset = image.Add(std::string(image.record.countryListSize, '\0'));
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].countryId = s.countries[i].id;
    entries[i].countryCode = s.countries[i].code;
    entries[i].countryNameOffset = image.AddText(s.countries[i].name);
    entries[i].countryNameSize = static_cast<uint32_t>(s.countries[i].name.size() + 1);
  }
  image.Fill(image.record.countryListOffset, entries);
  return image.WriteTo(list);
}

__attribute__((visibility("default"))) int32_t lineGetIcon(uint32_t device, const char*,
                                                           void** icon) {
  // Static, so the pointer handed out stays valid after the return; the caller must not write
  // through it.
  static const char kIcon[] = "modem";
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  if (line->iconResult != 0) return line->iconResult;
  *icon = const_cast<char*>(kIcon);
  return 0;
}

__attribute__((visibility("default"))) int32_t lineGetDevConfig(uint32_t device,
                                                                HoraltaVarString* config,
                                                                const char*) {
  Offered("lineGetDevConfig", config);
  const fake_telephony::Line* line = LineOf(device);
  if (!line) return LINEERR_BADDEVICEID;
  Image<HoraltaVarString> image;
  image.record.stringFormat = STRINGFORMAT_BINARY;
  image.record.stringOffset =
      image.Add({reinterpret_cast<const char*>(line->config.data()), line->config.size()});
  // The exact byte count, with no terminating zero, as this is binary data. An empty config gives
  // size 0.
  image.record.stringSize = static_cast<uint32_t>(line->config.size());
  return image.WriteTo(config);
}

__attribute__((visibility("default"))) int32_t lineConfigDialogEdit(uint32_t device, void*,
                                                                    const char*,
                                                                    const void* configIn,
                                                                    uint32_t sizeIn,
                                                                    HoraltaVarString* out) {
  Offered("lineConfigDialogEdit", out);
  const uint8_t* in = static_cast<const uint8_t*>(configIn);
  std::string given;
  // Writes the bytes as decimal numbers, so 1, 2, 255 is noted as "1,2,255"; no input leaves the
  // text empty.
  for (uint32_t i = 0; i < sizeIn; ++i)
    given += std::to_string(in[i]) + (i + 1 < sizeIn ? "," : "");
  Note("lineConfigDialogEdit " + std::to_string(device) + " " + given);
  Service& s = S();
  Image<HoraltaVarString> image;
  image.record.stringFormat = STRINGFORMAT_BINARY;
  image.record.stringOffset =
      image.Add({reinterpret_cast<const char*>(s.editedConfig.data()), s.editedConfig.size()});
  image.record.stringSize = static_cast<uint32_t>(s.editedConfig.size());
  // Reading the demand also clears it, so it affects one call only: the first attempt may be told
  // to come back with more room, and the retry is measured by the real data alone.
  const uint32_t needed = std::exchange(s.editNeededOnce, 0);
  return image.WriteTo(out, needed);
}

}  // extern "C"
