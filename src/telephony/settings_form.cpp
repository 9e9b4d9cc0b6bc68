// The settings dialog's steps: listing the lines and checking the chosen
// one, the dialing locations and their countries, the number to dial and
// its translation, and the chosen line's configuration.
#include "telephony/settings_form.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "horalta/common/serial_ports.h"
#include "sync/core.h"
#include "telephony/line_errors.h"
#include "telephony/line_queries.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

// Reading, editing and writing a line's configuration must name the same device class, since the
// bytes taken from one call are handed to the next.
constexpr const char* kDataModemClass = "comm/datamodem";
// Doubles as a marker: FillLineList compares entries with this text to leave out lines it could
// not read.
constexpr const char* kLineUnavailable = "Line Unavailable";
constexpr size_t kLocationLimit = 511;
// A device name cut to this length still finds its entry on the next opening, because the search
// there compares prefixes.
constexpr size_t kDeviceLimit = 255;

// The cast matters for bytes above 127: where char is signed they would be negative, which
// std::tolower does not accept.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The order AddLocation keeps the locations in. Names that differ just in case count as equal
// here, so neither sorts before the other.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// A list's own search: the first entry that begins with text, ignoring case.
int FindPrefix(const std::vector<std::string>& entries, const std::string& text) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    // The size test comes first because std::equal reads as many characters from the entry as text
    // has. "off" finds "Office"; an empty text matches the first entry, so callers must rule it
    // out where that is not wanted.
    if (e.size() >= text.size() &&
        std::equal(text.begin(), text.end(), e.begin(),
                   [](char x, char y) { return Lower(x) == Lower(y); })) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string Selected(const std::vector<std::string>& entries, int selection) {
  // A selection of -1 (nothing chosen) or one past the end gives an empty string, so callers can
  // pass a form's selection unchecked.
  if (selection < 0 || selection >= static_cast<int>(entries.size())) return {};
  return entries[static_cast<size_t>(selection)];
}

// The n-th entry of a record's list, copied out (the service places lists
// where it likes); none when it lies outside the list.
template <typename Entry>
std::optional<Entry> ListEntry(const TapiBuffer& record, uint32_t listSize, uint32_t listOffset,
                               uint32_t n) {
  // Part gives an empty view for a list outside the record, and the test below then refuses every
  // index. The sum is done in size_t so that a large n does not wrap in 32 bits. With 12-byte
  // entries in a 30-byte list, n = 1 needs 24 bytes and passes, n = 2 needs 36 and gives none.
  const std::string_view list = record.Part(listSize, listOffset);
  if ((size_t{n} + 1) * sizeof(Entry) > list.size()) return std::nullopt;
  Entry entry;
  // Copied rather than cast in place: the list's offset comes from the service and need not suit
  // the entry's alignment.
  std::memcpy(&entry, list.data() + size_t{n} * sizeof(Entry), sizeof entry);
  return entry;
}

void AddLocation(SettingsForm& form, const std::string& name) {
  // The insertion point is found by binary search, so the list must already be in LessNoCase
  // order. A name equal to a listed one goes in after it.
  const auto at = std::upper_bound(form.locations.begin(), form.locations.end(), name, LessNoCase);
  form.locations.insert(at, name);
}

void ShowCard(const TapiBuffer& caps, SettingsForm& form, uint32_t card) {
  const HoraltaLineTranslateCaps& c = *caps.As<HoraltaLineTranslateCaps>();
  // Looks the card up by its permanent identifier, not by its position. When no entry matches,
  // cardText keeps what it held before.
  for (uint32_t i = 0; i < c.numCards; ++i) {
    const auto entry = ListEntry<HoraltaLineCardEntry>(caps, c.cardListSize, c.cardListOffset, i);
    if (!entry) break;
    if (entry->permanentCardId == card) {
      form.cardText = caps.Text(entry->cardNameSize, entry->cardNameOffset);
      return;
    }
  }
}

std::string LineEntryText(const TapiBuffer& caps) {
  const HoraltaLineDevCaps& c = *caps.As<HoraltaLineDevCaps>();
  // The name is read as plain bytes, so a record in another string format is treated like one
  // without a name.
  if (c.lineNameSize == 0 || c.lineNameOffset == 0 || c.stringFormat != STRINGFORMAT_ASCII) {
    return "Line Unnamed";
  }
  const std::string_view name = caps.Part(c.lineNameSize, c.lineNameOffset);
  if (name.empty() || name[0] == '\0') return "Line Name is Empty";
  // The name's last byte counts as its end, whatever the service put there.
  const std::string_view shown = name.substr(0, name.size() - 1);
  // For the five bytes "COM1" plus NUL, the last byte is dropped and "COM1" is shown. A NUL
  // further forward ends the text earlier; without one, find returns npos and substr keeps the
  // rest.
  return std::string(shown.substr(0, shown.find('\0')));
}

// The configuration edited with "Con&figure Line..." reaches the line when
// the dialog is confirmed: the next call's dialog starts afresh, so keeping
// it for the call would lose it.
void ApplyLineConfiguration(Core& core, const SettingsForm& form) {
  TelephonyState& tel = *core.telephony;
  // DeviceConfig is empty unless PreConfigureDevice read or edited a configuration for the
  // selected line. A selection of -1 must stop here, as the cast below would turn it into a huge
  // device number.
  if (tel.DeviceConfig.empty() || form.lineSelection < 0) return;
  tel.binding.lineSetDevConfig(static_cast<uint32_t>(form.lineSelection), tel.DeviceConfig.data(),
                               static_cast<uint32_t>(tel.DeviceConfig.size()), kDataModemClass);
  tel.DeviceConfig.clear();
}

// The host numbers are stored country first ("49-531-512038", or written
// "+49 (531) 512038"): as such, the canonical number that dials right from
// any location. None for a number written as a local one ("555-0100").
std::optional<std::string> InternationalNumber(std::string_view stored) {
  while (!stored.empty() && stored.front() == ' ') stored.remove_prefix(1);
  if (stored.empty()) return std::nullopt;
  if (stored.front() == '+') return std::string(stored);
  // "49-531-512038" has its hyphens at 2 and 6, which gives country "49", area "531" and the rest
  // "512038", joined as "+49 (531) 512038". "555-0100" has a single hyphen and gives none.
  const size_t first = stored.find('-');
  // Without a first hyphen the second search is skipped, because npos + 1 would wrap to 0 and
  // start again at the front.
  const size_t second = first == std::string_view::npos ? first : stored.find('-', first + 1);
  // A number that ends at its second hyphen, such as "49-531-", has no subscriber part and is
  // refused too.
  if (second == std::string_view::npos || second + 1 == stored.size()) return std::nullopt;
  const std::string_view country = stored.substr(0, first);
  const std::string_view area = stored.substr(first + 1, second - first - 1);
  // The empty test is needed because find_first_not_of also returns npos for an empty text;
  // "49--512038" would otherwise pass with an empty area code.
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(country) || !digits(area)) return std::nullopt;
  return "+" + std::string(country) + " (" + std::string(area) + ") " +
         std::string(stored.substr(second + 1));
}

}  // namespace

int ShowSettingsDialog(Core& core, void* parent, bool autoConfirm) {
  TelephonyState& tel = *core.telephony;
  SettingsForm form;
  form.autoConfirm = autoConfirm;
  form.window = parent ? parent : tel.TapiWindow;
  int result = 0;
  // Both ways run the same steps. Here they follow one another without a user, and a cancel that
  // arrives during the opening is honoured before anything is saved. Without autoConfirm and
  // without a ShowVisibleSettings function the result stays 0.
  if (autoConfirm) {
    OpenSettingsForm(core, form);
    result = form.cancelled ? 0 : ConfirmSettings(core, form);
  } else if (tel.ShowVisibleSettings) {
    result = tel.ShowVisibleSettings(core, form, parent);
    // Edits to the line's configuration that were not confirmed are dropped, so they cannot reach
    // a line later. A confirmed dialog has already applied and cleared them.
    if (result != 1) tel.DeviceConfig.clear();
  }
  // The pointer leads to the local form above, so it must be gone before this function returns.
  tel.SettingsDialog = nullptr;
  tel.MessageParent = tel.TapiWindow;
  return result;
}

void OpenSettingsForm(Core& core, SettingsForm& form) {
  TelephonyState& tel = *core.telephony;
  // Registered before the first step, so that the form can be reached from outside, and its boxes
  // have their owner, while the steps below are still running.
  tel.SettingsDialog = &form;
  tel.MessageParent = form.window;
  FillLineList(core, form);
  // Bytes left from an earlier dialog may belong to another line, and PreConfigureDevice would
  // take them for this one's.
  tel.DeviceConfig.clear();
  form.LocationText = core.settings.Location;
  // Without a name this fills the list of locations, which the search for the saved one below
  // depends on. It also sets country and area code to those of the service's current location,
  // which stand if the saved one is not found.
  FillLocationInfo(core, form, nullptr, &form.country, &form.AreaCode);
  // An empty saved location keeps the current one: every entry begins with
  // the empty text, but no location is called that.
  if (!form.LocationText.empty() && FindPrefix(form.locations, form.LocationText) >= 0) {
    FillLocationInfo(core, form, &form.LocationText, &form.country, &form.AreaCode);
  }
  // Needs the country identifier from the step above, and in turn supplies the CountryText that
  // BuildDialNumber takes the country code from.
  FillCountryCodeList(core, form, form.country);
  // A saved line that is no longer listed gives way to the first usable
  // one; the way of dialing stays the user's.
  const int device = FindPrefix(form.lines, core.settings.Device);
  if (device >= 0) form.lineSelection = device;
  form.useArea = core.settings.UseArea != 0;
  EnableLocationControls(form);
  BuildDialNumber(core, form);
  CheckSelectedLine(core, form);
}

void FillLineList(Core& core, SettingsForm& form) {
  TelephonyState& tel = *core.telephony;
  // -1 asks for a search for the first usable line. A list that is being refilled keeps its
  // selected index instead, so the user's choice survives.
  int selection = -1;
  if (!form.lines.empty()) {
    selection = form.lineSelection;
    form.lines.clear();
  }
  TapiBuffer caps;
  // One entry is added per device, even for a line that cannot be read, because the rest of the
  // code uses an entry's index as the device number.
  for (uint32_t device = 0; device < tel.DeviceCount; ++device) {
    const uint32_t version = NegotiateListVersion(core, device);
    // The buffer goes round from line to line to spare allocations. For a line with version 0 it
    // still holds the previous line's record, which is why the next line tests the version again.
    if (version != 0) caps = GetLineCaps(core, std::move(caps), device, version);
    form.lines.push_back(version != 0 && caps ? LineEntryText(caps) : kLineUnavailable);
  }
  for (size_t i = 0; selection < 0 && i < form.lines.size(); ++i) {
    if (form.lines[i] != kLineUnavailable && VerifyUsableLine(core, static_cast<uint32_t>(i)) == 0)
      selection = static_cast<int>(i);
  }
  // With no usable line the first is selected, and CheckSelectedLine then tells the user what is
  // wrong with it. The selection stays -1 just when there are no lines.
  if (selection < 0 && !form.lines.empty()) selection = 0;
  form.lineSelection = selection;
}

int CheckSelectedLine(Core& core, SettingsForm& form) {
  TelephonyState& tel = *core.telephony;
  const uint32_t line = static_cast<uint32_t>(form.lineSelection);
  void* icon = nullptr;
  // The icon handle is read as a C string naming a theme icon. One of iconName and iconText is
  // cleared in either branch, since the dialog shows the text when the name is empty.
  if (tel.binding.lineGetIcon(line, "comm", &icon) == 0 && icon) {
    form.iconName = static_cast<const char*>(icon);
    form.iconText.clear();
  } else {
    form.iconName.clear();
    form.iconText = "Linevox";
  }
  const int code = VerifyUsableLine(core, line);
  if (code == 1) {
    form.configureEnabled = false;
    form.propertiesEnabled = false;
  } else {
    form.configureEnabled = true;
    // Without country and area codes the button is left as it is; EnableLocationControls is what
    // switches it off.
    if (form.useArea) form.propertiesEnabled = true;
  }
  if (code == 0) {
    tel.DeviceId = form.lineSelection;
    return 1;
  }
  struct Refusal {
    const char* text;
    bool gated;
  };
  // Indexed by VerifyUsableLine's code, so the order must follow the codes 0 to 7. Entry 0 merely
  // fills its place, as code 0 has returned above. The flag sends codes 5 and 6 through
  // GatedTapiBox instead of TapiBox.
  static constexpr Refusal kRefusals[] = {
      {"", false},
      {"The selected line is incompatible with the Linevox sample", false},
      {"The selected line doesn't support VOICE capabilities", false},
      {"The selected line doesn't support DATAMODEM capabilities", false},
      {"The selected line doesn't support MAKECALL capabilities", false},
      {"The selected line is already in use by a non-TAPI application", true},
      {"The selected line is already in use by a TAPI application", true},
      {"The selected line doesn't support the COMM/DATAMODEM device class", false},
  };
  const Refusal& refusal = kRefusals[code];
  std::string text = refusal.text;
  if (code == 5) {
    // The line's device is asked for only when there is a hint to give.
    const std::string hint =
        ModemManagerRuns() ? ModemManagerHint("/proc", LineDevice(core, line)) : std::string();
    if (!hint.empty()) {
      TapiTrace(core, hint);
      text += "\n\n" + hint;
    }
  }
  if (code == 7) {
    // The service answers so for a line whose modem is not there (not
    // plugged in, or the line names a device that does not exist): say
    // which device, the one thing the user can act on.
    const std::string modem = LineProvider(core, line);
    if (!modem.empty()) {
      // The service names the modem and its device ("Hayes modem on
      // /dev/ttyUSB0"); a line whose port maps to no device names none.
      const size_t on = modem.rfind(" on ");
      // The last " on " is taken, so a modem name may contain one itself. In "Hayes modem on
      // /dev/ttyUSB0" it stands at 11, and the path starts four characters later, at 15.
      const std::string path = on == std::string::npos ? std::string() : modem.substr(on + 4);
      const std::string advice = AccessAdvice(path);
      // The most specific hint wins: no path at all, then the advice for that path, then the
      // general text with the modem's description.
      const std::string hint =
          path.empty()      ? "The line names no modem device. Choose its device with \"Configure "
                              "Line...\"."
          : !advice.empty() ? advice
                            : "The line's modem cannot be reached (" + modem +
                                  "). Plug it in, or choose its device with \"Configure Line...\".";
      TapiTrace(core, hint);
      text += "\n\n" + hint;
    }
  }
  if (refusal.gated) {
    GatedTapiBox(core, "Warning", text, BoxIcon::Warning);
  } else {
    TapiBox(core, "Warning", text, BoxIcon::Warning);
  }
  // -1 means no usable line. BuildDialNumber reads it to switch OK off.
  tel.DeviceId = -1;
  return 0;
}

void FillLocationInfo(Core& core, SettingsForm& form, const std::string* name, uint32_t* country,
                      std::string* area) {
  TelephonyState& tel = *core.telephony;
  const TapiBuffer caps = ReadGrowingRecord(
      core, {}, sizeof(HoraltaLineTranslateCaps), "FillLocationInfo", [&](TapiBuffer& b) {
        return tel.binding.lineGetTranslateCaps(tel.LineApp, kTapiVersion,
                                                b.As<HoraltaLineTranslateCaps>());
      });
  if (!caps) return;
  const HoraltaLineTranslateCaps& c = *caps.As<HoraltaLineTranslateCaps>();
  // Copies out what the caller asked for and returns the location's card, which ShowCard looks up
  // at the end. A null country or area leaves the caller's value untouched.
  auto take = [&](const HoraltaLineLocationEntry& e) {
    if (country) *country = e.countryId;
    if (area) *area = caps.Text(e.cityCodeSize, e.cityCodeOffset);
    return e.preferredCardId;
  };
  uint32_t card = 0;
  if (name) {
    std::optional<HoraltaLineLocationEntry> found;
    for (uint32_t i = 0; i < c.numLocations && !found; ++i) {
      const auto e =
          ListEntry<HoraltaLineLocationEntry>(caps, c.locationListSize, c.locationListOffset, i);
      // The entries lie one after another, so once one falls outside the list the later ones do
      // too.
      if (!e) break;
      // The name must match exactly, case included, unlike in FindPrefix, because the match
      // changes the service's current location.
      if (caps.Text(e->locationNameSize, e->locationNameOffset) == *name) found = e;
    }
    if (!found) {
      TapiTrace(core, "lpszCurrentLocation not found");
      form.cardText = "Invalid Location Selected";
      return;
    }
    // The service translates numbers from its current location, so this must happen before the
    // caller runs BuildDialNumber again.
    tel.binding.lineSetCurrentLocation(tel.LineApp, found->permanentLocationId);
    card = take(*found);
    const int listed = FindPrefix(form.locations, *name);
    // FindPrefix may stop at a longer name or one in different case. The selection moves only if
    // the entry is the very name asked for.
    if (listed >= 0 && form.locations[static_cast<size_t>(listed)] == *name) {
      form.locationSelection = listed;
    }
  } else {
    form.locations.clear();
    form.locationSelection = -1;
    std::string current;
    for (uint32_t i = 0; i < c.numLocations; ++i) {
      const auto e =
          ListEntry<HoraltaLineLocationEntry>(caps, c.locationListSize, c.locationListOffset, i);
      if (!e) break;
      const std::string entryName = caps.Text(e->locationNameSize, e->locationNameOffset);
      AddLocation(form, entryName);
      if (e->permanentLocationId == c.currentLocationId) {
        card = take(*e);
        current = entryName;
      }
    }
    // The selection is looked up after the loop, because sorted inserts shift the entries already
    // there and an index noted earlier could go stale.
    for (size_t i = 0; i < form.locations.size(); ++i) {
      if (form.locations[i] == current) form.locationSelection = static_cast<int>(i);
    }
  }
  ShowCard(caps, form, card);
}

void FillCountryCodeList(Core& core, SettingsForm& form, uint32_t country) {
  TelephonyState& tel = *core.telephony;
  const TapiBuffer list = ReadGrowingRecord(
      core, {}, sizeof(HoraltaLineCountryList), "FillCountryCodeList", [&](TapiBuffer& b) {
        // Country identifier 0 asks the service for the whole list of countries.
        return tel.binding.lineGetCountry(0, kTapiVersion, b.As<HoraltaLineCountryList>());
      });
  if (!list) return;
  const HoraltaLineCountryList& l = *list.As<HoraltaLineCountryList>();
  for (uint32_t i = 0; i < l.numCountries; ++i) {
    const auto e =
        ListEntry<HoraltaLineCountryEntry>(list, l.countryListSize, l.countryListOffset, i);
    if (!e) break;
    // The match is by country identifier, while the text shows the dialing code, as in "Germany
    // (49)". BuildDialNumber reads the code back from between the parentheses, so this format must
    // not change on its own. With no match, CountryText keeps its former value.
    if (e->countryId == country) {
      form.CountryText = list.Text(e->countryNameSize, e->countryNameOffset) + " (" +
                         std::to_string(e->countryCode) + ")";
    }
  }
}

void EnableLocationControls(SettingsForm& form) {
  form.locationEnabled = form.useArea;
  // With configureEnabled off, CheckSelectedLine has found the line unusable and the properties
  // button must stay off, whatever the check box says.
  if (form.configureEnabled) form.propertiesEnabled = form.useArea;
}

void BuildDialNumber(Core& core, SettingsForm& form) {
  const Settings& s = core.settings;
  // An index past the host list gives an empty number instead of reading beyond the list.
  const std::string stored = s.Country < s.Host.size() ? s.Host[s.Country] : std::string();
  std::string number = stored;
  if (form.useArea) {
    if (const auto international = InternationalNumber(stored)) {
      number = *international;
    } else {
      // A local number: the location's own country and area code go in
      // front. Without a country for the location there is none to give,
      // and the number goes out as stored.
      const size_t open = form.CountryText.rfind('(');
      // Searched from the end, because a country's name may contain parentheses of its own.
      // "Germany (49)" has them at 8 and 11, which yields "49"; with area code "531" a stored
      // "555-0100" becomes "+49 (531) 555-0100".
      const size_t close =
          open == std::string::npos ? std::string::npos : form.CountryText.find(')', open);
      if (close != std::string::npos) {
        number = "+" + form.CountryText.substr(open + 1, close - open - 1);
        if (!form.AreaCode.empty()) number += " (" + form.AreaCode + ")";
        number += " " + stored;
      }
    }
  }
  const TapiBuffer out =
      TranslateNumber(core, {}, static_cast<uint32_t>(form.lineSelection), kTapiVersion, number);
  if (!out) {
    // A failed translation dials nothing: a number kept from before is
    // another service's, or another location's.
    form.okEnabled = false;
    form.TranslatedDialable.clear();
    form.TranslatedDisplayable.clear();
    return;
  }
  form.okEnabled = core.telephony->DeviceId != -1;
  // Set once the service has accepted the number. After a failed translation the last accepted one
  // remains, and DialingProperties passes that to the service.
  form.CanonicalNumber = number;
  const HoraltaLineTranslateOutput& t = *out.As<HoraltaLineTranslateOutput>();
  form.TranslatedDialable = out.Text(t.dialableStringSize, t.dialableStringOffset);
  form.TranslatedDisplayable = out.Text(t.displayableStringSize, t.displayableStringOffset);
}

void PreConfigureDevice(Core& core, SettingsForm& form, int device) {
  TelephonyState& tel = *core.telephony;
  const uint32_t line = static_cast<uint32_t>(device);
  // A configuration already edited in this dialog is the starting point for the next edit; the
  // line is asked just the first time. LineAccepted clears it when another line is chosen.
  if (tel.DeviceConfig.empty()) {
    const TapiBuffer config = ReadGrowingRecord(
        core, {}, sizeof(HoraltaVarString),
        "PreConfigureDevice - lineGetDevConfig: ", [&](TapiBuffer& b) {
          return tel.binding.lineGetDevConfig(line, b.As<HoraltaVarString>(), kDataModemClass);
        });
    if (!config) return;
    const HoraltaVarString& v = *config.As<HoraltaVarString>();
    const std::string_view bytes = config.Part(v.stringSize, v.stringOffset);
    if (bytes.empty()) return;
    tel.DeviceConfig.assign(bytes.begin(), bytes.end());
  }
  // Generous room for the edited result: 200 bytes of configuration give a buffer of 5 * (200 +
  // 1000) = 6000.
  uint32_t size = 5 * (static_cast<uint32_t>(tel.DeviceConfig.size()) + 1000);
  for (;;) {
    TapiBuffer out =
        PrepareTapiBuffer(core, {}, size, "PreConfigureDevice - lineConfigDialogEdit: ");
    if (!out) return;
    int32_t r = 0;
    do {
      r = tel.binding.lineConfigDialogEdit(
          line, form.window, kDataModemClass, tel.DeviceConfig.data(),
          static_cast<uint32_t>(tel.DeviceConfig.size()), out.As<HoraltaVarString>());
    } while (r != 0 && ReportLineError(core, r) == 1);
    if (r != 0) return;
    // The call succeeded but its result did not fit, so nothing is taken from it. After the box
    // the editor opens again with twice the needed size: 9000 bytes needed make a buffer of 18000.
    if (out.NeededSize() > out.TotalSize()) {
      GatedTapiBox(core, "Oops",
                   "Internal Error: Unable to set line configuration.\nPlease try again.",
                   BoxIcon::Warning);
      size = 2 * out.NeededSize();
      continue;
    }
    const HoraltaVarString& v = *out.As<HoraltaVarString>();
    const std::string_view bytes = out.Part(v.stringSize, v.stringOffset);
    // An empty result keeps the configuration held so far.
    if (!bytes.empty()) tel.DeviceConfig.assign(bytes.begin(), bytes.end());
    return;
  }
}

void LineAccepted(Core& core, SettingsForm& form) {
  // The edited configuration belongs to the line chosen before. Kept, it would be written to the
  // new line on OK.
  core.telephony->DeviceConfig.clear();
  BuildDialNumber(core, form);
  CheckSelectedLine(core, form);
}

void ConfigureLine(Core& core, SettingsForm& form) {
  PreConfigureDevice(core, form, form.lineSelection);
  BuildDialNumber(core, form);
}

void DialingProperties(Core& core, SettingsForm& form) {
  TelephonyState& tel = *core.telephony;
  // A copy, so that the text handed to the service stays valid while its dialog is open, even if
  // the form's number is replaced meanwhile.
  const std::string number = form.CanonicalNumber;
  tel.binding.lineTranslateDialog(tel.LineApp, static_cast<uint32_t>(form.lineSelection),
                                  kTapiVersion, form.window, number.c_str());
  // The user may have added, changed or switched locations in the service's dialog, so they are
  // read afresh. The order matters: the location gives the country, the country its code, and the
  // number needs both.
  FillLocationInfo(core, form, nullptr, &form.country, &form.AreaCode);
  FillCountryCodeList(core, form, form.country);
  BuildDialNumber(core, form);
}

void LocationChosen(Core& core, SettingsForm& form) {
  const std::string name = Selected(form.locations, form.locationSelection);
  FillLocationInfo(core, form, &name, nullptr, nullptr);
  BuildDialNumber(core, form);
}

void UseAreaClicked(Core& core, SettingsForm& form) {
  // useArea must already hold the new state of the check box, as both steps read it.
  EnableLocationControls(form);
  BuildDialNumber(core, form);
}

int ConfirmSettings(Core& core, SettingsForm& form) {
  // The visible dialog stays open if its number was not translated or its line fails a fresh
  // check. The hidden form skips both tests: OpenSettingsForm has just run the same steps, and
  // their outcome stands in DeviceId and the translated texts.
  if (!form.autoConfirm && (!form.okEnabled || !CheckSelectedLine(core, form))) return 0;
  // Translated once more so that the addresses stored below fit the line and location as they are
  // now.
  BuildDialNumber(core, form);
  TelephonyState& tel = *core.telephony;
  tel.DisplayableAddress = form.TranslatedDisplayable;
  tel.DialableAddress = form.TranslatedDialable;
  form.LocationText = Selected(form.locations, form.locationSelection).substr(0, kLocationLimit);
  Settings& s = core.settings;
  s.UseArea = form.useArea ? 1 : 0;
  s.Device = Selected(form.lines, form.lineSelection).substr(0, kDeviceLimit);
  s.Location = form.LocationText;
  // The hidden form has nothing to apply, since OpenSettingsForm cleared the configuration and no
  // one could edit it.
  if (!form.autoConfirm) ApplyLineConfiguration(core, form);
  return 1;
}

void CancelSettingsForm(SettingsForm& form) {
  // The flag serves the hidden form, which tests it between opening and confirming; the callback
  // serves the visible dialog.
  form.cancelled = true;
  if (form.onCancel) form.onCancel();
}

}  // namespace horalta
