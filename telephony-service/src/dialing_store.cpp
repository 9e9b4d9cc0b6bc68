/*
 * Turns dialing.ini into DialingData and back, and decides which data is fit to use. A load passes
 * through FromIni, which checks the shape of the file (sections, ids, flags), then
 * DialingDataFault, which checks what the values mean; a failure in either gives the same corrupt
 * code. A save goes through ToIni and checks nothing, so the caller has to test DialingDataFault
 * first. Id 0 stands for "none", which lets the parsing helpers return it for bad text. No state
 * is kept between calls.
 */
#include "dialing_store.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "card_rules.h"
#include "countries.h"
#include "dial_characters.h"
#include "home_country.h"
#include "horalta/common/profile.h"
#include "horalta/common/whole_files.h"
#include "horalta/telephony_abi.h"
#include "paths.h"

namespace horalta::service {

namespace {

constexpr const char* kFileName = "dialing.ini";
constexpr const char* kLocationSection = "Location ";
constexpr const char* kCardSection = "Card ";

// A strictly decimal, positive 32-bit id; 0 for anything else.
uint32_t ParseId(const std::string& text) {
  // Nine digits at most keep the value under 1000000000, so std::stoul cannot go out of range and
  // the id + 1 in FromIni cannot wrap. Leading zeros pass: "01" gives 1.
  if (text.empty() || text.size() > 9 || !IsDigits(text)) return 0;
  return static_cast<uint32_t>(std::stoul(text));
}

// The id of a section named prefix + id, 0 for another section.
uint32_t SectionId(const std::string& name, const std::string& prefix) {
  // A name equal to the bare prefix has no id and is refused by the size test; "Location 12"
  // leaves "12" for ParseId.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  return ParseId(name.substr(prefix.size()));
}

bool ParseFlag(const std::string& text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

// One section of the file, read as its keys give it.
struct SectionReader {
  const Profile& file;
  std::string name;
  std::string Get(std::string_view key, const std::string& fallback = "") const {
    return file.Find(name, key).value_or(fallback);
  }
};

// Missing text keys become empty strings and are left for DialingDataFault to judge. False is
// returned just for the values converted here: the dialing mode, the card id and the call-waiting
// flag.
bool ParseLocation(const SectionReader& s, uint32_t id, Location& out) {
  out.id = id;
  out.name = s.Get("Name");
  out.region = s.Get("Country");
  out.areaCode = s.Get("AreaCode");
  out.localAccess = s.Get("LocalAccess");
  out.longDistanceAccess = s.Get("LongDistanceAccess");
  out.cancelCallWaiting = s.Get("CancelCallWaiting");
  const std::string dialing = s.Get("Dialing", "tone");
  if (dialing != "tone" && dialing != "pulse") return false;
  out.pulse = dialing == "pulse";
  const std::string card = s.Get("Card", "0");
  out.cardId = ParseId(card);
  // ParseId gives 0 both for "0" and for bad text, so the text itself tells them apart: "0" means
  // no card, while "x" or "00" makes the file damaged.
  if (out.cardId == 0 && card != "0") return false;
  return ParseFlag(s.Get("CallWaiting", "0"), out.callWaiting);
}

// Cannot fail, since the fields are plain text; CardFault checks the number and the rules later.
void ParseCard(const SectionReader& s, uint32_t id, CallingCard& out) {
  out.id = id;
  out.name = s.Get("Name");
  out.number = s.Get("Number");
  out.localRule = s.Get("LocalRule");
  out.longDistanceRule = s.Get("LongDistanceRule");
  out.internationalRule = s.Get("InternationalRule");
}

bool HasSection(const Profile& ini, const std::string& name) {
  for (const std::string& s : ini.Sections())
    if (s.size() == name.size() && ::strncasecmp(s.data(), name.data(), s.size()) == 0) return true;
  return false;
}

bool FromIni(const Profile& ini, DialingData& out) {
  const SectionReader head{ini, "Dialing"};
  // A file without the head section, an empty one included, counts as damaged and not as a first
  // use.
  if (!HasSection(ini, head.name)) return false;
  // A missing or malformed value gives 0, which no location read below can have, so
  // DialingDataFault then reports the current location as missing.
  out.currentLocationId = ParseId(head.Get("CurrentLocation"));
  for (const std::string& name : ini.Sections()) {
    const SectionReader s{ini, name};
    // Sections that are neither a location nor a card are skipped, and the next save drops them
    // because ToIni writes from the data alone.
    if (const uint32_t id = SectionId(name, kLocationSection)) {
      // Different section names can carry the same id: "Location 1" and "Location 01" both give 1,
      // and the second makes the file damaged.
      if (out.FindLocation(id)) return false;
      Location l;
      if (!ParseLocation(s, id, l)) return false;
      out.locations.push_back(std::move(l));
    } else if (const uint32_t cardId = SectionId(name, kCardSection)) {
      if (out.FindCard(cardId)) return false;
      CallingCard c;
      ParseCard(s, cardId, c);
      out.cards.push_back(std::move(c));
    }
  }
  // The next ids stay past every id in use, whatever the file says.
  uint32_t nextLocation = ParseId(head.Get("NextLocation"));
  uint32_t nextCard = ParseId(head.Get("NextCard"));
  // With NextLocation=2 and a location 5 in the file, the next id becomes 6.
  for (const Location& l : out.locations) nextLocation = std::max(nextLocation, l.id + 1);
  for (const CallingCard& c : out.cards) nextCard = std::max(nextCard, c.id + 1);
  // Without entries or a usable key the value would still be 0, the id that means none, so
  // numbering starts at 1.
  out.nextLocationId = std::max(nextLocation, 1u);
  out.nextCardId = std::max(nextCard, 1u);
  return true;
}

// Writes the exact words the parsers accept: tone or pulse, 0 or 1, and "0" for no card. A new
// field needs a line here and one in ParseLocation or ParseCard, or it is lost on the next load.
Profile ToIni(const DialingData& data) {
  Profile ini;
  const std::string head = "Dialing";
  ini.Set(head, "CurrentLocation", std::to_string(data.currentLocationId));
  ini.Set(head, "NextLocation", std::to_string(data.nextLocationId));
  ini.Set(head, "NextCard", std::to_string(data.nextCardId));
  for (const Location& l : data.locations) {
    const std::string s = kLocationSection + std::to_string(l.id);
    ini.Set(s, "Name", l.name);
    ini.Set(s, "Country", l.region);
    ini.Set(s, "AreaCode", l.areaCode);
    ini.Set(s, "LocalAccess", l.localAccess);
    ini.Set(s, "LongDistanceAccess", l.longDistanceAccess);
    ini.Set(s, "Dialing", l.pulse ? "pulse" : "tone");
    ini.Set(s, "CallWaiting", l.callWaiting ? "1" : "0");
    ini.Set(s, "CancelCallWaiting", l.cancelCallWaiting);
    ini.Set(s, "Card", std::to_string(l.cardId));
  }
  for (const CallingCard& c : data.cards) {
    const std::string s = kCardSection + std::to_string(c.id);
    ini.Set(s, "Name", c.name);
    ini.Set(s, "Number", c.number);
    ini.Set(s, "LocalRule", c.localRule);
    ini.Set(s, "LongDistanceRule", c.longDistanceRule);
    ini.Set(s, "InternationalRule", c.internationalRule);
  }
  return ini;
}

// Names are written on one line of the file and compared whole.
bool NameUsable(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
  // signed and being taken for control characters.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Returns the first fault as a sentence for the user, or an empty string when there is none.
std::string LocationFault(const Location& l) {
  const std::string n = Quoted(l.name);
  if (!CountryByRegion(l.region)) return "The country of " + n + " is not known.";
  if (!IsDigits(l.areaCode)) return "The area code of " + n + " may hold digits only.";
  if (!IsDialCode(l.localAccess) || !IsDialCode(l.longDistanceAccess)) {
    return "The outside-line codes of " + n + " may hold only digits, *, # and W , @ $ ? !";
  }
  if (!IsDialCode(l.cancelCallWaiting)) {
    return "The call-waiting code of " + n + " may hold only digits, *, # and W , @ $ ? !";
  }
  if (l.callWaiting && l.cancelCallWaiting.empty()) {
    return n + " has call waiting: give the code that disables it.";
  }
  return {};
}

// An empty number passes, as std::all_of is true for an empty range; the seeded cards depend on
// this.
std::string CardFault(const CallingCard& c) {
  const std::string n = Quoted(c.name);
  if (!std::all_of(c.number.begin(), c.number.end(), IsDialDigit)) {
    return "The number of card " + n + " may hold only digits, * and #.";
  }
  for (const std::string* rule : {&c.localRule, &c.longDistanceRule, &c.internationalRule}) {
    if (!RuleValid(*rule)) {
      return "A dialing rule of card " + n + " is not valid.";
    }
  }
  return {};
}

// Serves locations and cards alike; insert reports false in its second member when the name is
// already there. The comparison is exact, so "Home" and "home" may stand side by side.
template <typename Entry>
std::string NamesFault(const std::vector<Entry>& entries, const char* what) {
  std::set<std::string> names;
  for (const Entry& e : entries) {
    if (!NameUsable(e.name)) return std::string("A ") + what + " needs a name.";
    if (!names.insert(e.name).second)
      return std::string("Two ") + what + "s are named " + Quoted(e.name) + ".";
  }
  return {};
}

}  // namespace

// The pointer leads into the vector, so adding or removing entries can invalidate it. Null when
// the id is not found.
const Location* DialingData::FindLocation(uint32_t id) const {
  for (const Location& l : locations)
    if (l.id == id) return &l;
  return nullptr;
}

// Reuses the const search; casting const away is allowed because this object is itself not const.
Location* DialingData::FindLocation(uint32_t id) {
  return const_cast<Location*>(std::as_const(*this).FindLocation(id));
}

const CallingCard* DialingData::FindCard(uint32_t id) const {
  for (const CallingCard& c : cards)
    if (c.id == id) return &c;
  return nullptr;
}

CallingCard* DialingData::FindCard(uint32_t id) {
  return const_cast<CallingCard*>(std::as_const(*this).FindCard(id));
}

// Overwrites whatever id the caller filled in. The returned reference holds only until the vector
// next changes.
Location& DialingData::AddLocation(Location location) {
  location.id = nextLocationId++;
  locations.push_back(std::move(location));
  return locations.back();
}

CallingCard& DialingData::AddCard(CallingCard card) {
  card.id = nextCardId++;
  cards.push_back(std::move(card));
  return cards.back();
}

// Clears the references as well, so that no location keeps the id of a card that is gone.
// nextCardId stays as it is, so the id is not given out again.
void DialingData::RemoveCard(uint32_t id) {
  std::erase_if(cards, [id](const CallingCard& c) { return c.id == id; });
  for (Location& l : locations)
    if (l.cardId == id) l.cardId = 0;
}

DialingData SeedDialingData() {
  DialingData data;
  Location home;
  home.region = HomeRegion();
  // Dereferenced without a test: this relies on HomeRegion returning a region that CountryByRegion
  // knows, its fallback included.
  home.name = CountryByRegion(home.region)->name;
  // The location gets id 1 and the two cards below get 1 and 2, leaving 2 and 3 as the next ids.
  data.currentLocationId = data.AddLocation(std::move(home)).id;
  // Two common kinds; the user fills in the number.
  data.AddCard({0, "Card number after the tone", "", "{number} $ {card}",
                "{trunk} {area} {number} $ {card}", "{intl} {country} {area} {number} $ {card}"});
  data.AddCard({0, "Card number first", "", "{card} # {number}", "{card} # {trunk} {area} {number}",
                "{card} # {intl} {country} {area} {number}"});
  return data;
}

// Names are checked before the contents, so a later message that quotes a name points to exactly
// one entry of its kind.
std::string DialingDataFault(const DialingData& data) {
  if (data.locations.empty()) return "There must be at least one location.";
  if (std::string f = NamesFault(data.locations, "location"); !f.empty()) return f;
  if (std::string f = NamesFault(data.cards, "calling card"); !f.empty()) return f;
  for (const Location& l : data.locations)
    if (std::string f = LocationFault(l); !f.empty()) return f;
  for (const CallingCard& c : data.cards)
    if (std::string f = CardFault(c); !f.empty()) return f;
  if (!data.CurrentLocation()) return "The current location is missing.";
  return {};
}

int32_t LoadDialingData(DialingData& out) {
  const std::string path = SettingsFile(kFileName);
  struct stat st {};
  // Only a file that does not exist leads to the seed. Any other stat error goes on to the read
  // below, so a file that is there but cannot be reached is not replaced by fresh data.
  if (path.empty() || (::stat(path.c_str(), &st) != 0 && errno == ENOENT)) {
    out = SeedDialingData();
    // The result is ignored on purpose of the return value: the seed is usable even when it cannot
    // be written, and the next load then seeds again.
    if (!path.empty()) SaveDialingData(out);
    return 0;
  }
  const std::optional<Profile> ini = Profile::Read(path);
  // Parsed into a local first, so out stays untouched when the file turns out to be damaged.
  DialingData data;
  if (!ini || !FromIni(*ini, data) || !DialingDataFault(data).empty()) {
    return LINEERR_INIFILECORRUPT;
  }
  out = std::move(data);
  return 0;
}

int32_t SaveDialingData(const DialingData& data) {
  const std::string path = SettingsFile(kFileName);
  if (path.empty() || !ReplaceFileWhole(path, ToIni(data).Text(), 0600))
    return LINEERR_OPERATIONFAILED;
  return 0;
}

// std::rename replaces an earlier .damaged file, so one copy is kept. Once the file is moved,
// LoadDialingData finds none and seeds afresh.
void KeepDamagedDialingFile() {
  const std::string path = SettingsFile(kFileName);
  if (!path.empty()) std::rename(path.c_str(), (path + ".damaged").c_str());
}

}  // namespace horalta::service
