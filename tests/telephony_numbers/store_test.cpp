// The dialing store through lineGetTranslateCaps, lineSetCurrentLocation and
// lineGetCountry: what a first use creates, what the records hold and how
// they grow, the current location and its message, and a damaged file.
#include <algorithm>

#include "numbers_fixture.h"

namespace horalta::test {
namespace {

class DialingStore : public NumbersTest {
 protected:
  std::vector<uint8_t> Caps(int32_t* result = nullptr) {
    return ReadGrowing<HoraltaLineTranslateCaps>(
        [&](HoraltaLineTranslateCaps* caps) {
          return lineGetTranslateCaps(app_, HORALTA_TAPI_VERSION_1_4, caps);
        },
        result);
  }
  std::vector<uint8_t> CountryList(uint32_t id, int32_t* result = nullptr) {
    return ReadGrowing<HoraltaLineCountryList>(
        [&](HoraltaLineCountryList* list) {
          return lineGetCountry(id, HORALTA_TAPI_VERSION_1_4, list);
        },
        result);
  }
  static const HoraltaLineTranslateCaps& CapsOf(const std::vector<uint8_t>& r) {
    return *reinterpret_cast<const HoraltaLineTranslateCaps*>(r.data());
  }
  static std::vector<HoraltaLineLocationEntry> Locations(const std::vector<uint8_t>& r) {
    const auto& caps = CapsOf(r);
    std::vector<HoraltaLineLocationEntry> list(caps.numLocations);
    std::memcpy(list.data(), r.data() + caps.locationListOffset, caps.locationListSize);
    return list;
  }
  static std::vector<HoraltaLineCountryEntry> Entries(const std::vector<uint8_t>& r) {
    const auto& head = *reinterpret_cast<const HoraltaLineCountryList*>(r.data());
    std::vector<HoraltaLineCountryEntry> list(head.numCountries);
    std::memcpy(list.data(), r.data() + head.countryListOffset, head.countryListSize);
    return list;
  }
  // The region code of a location's country, through lineGetCountry.
  std::string RegionOf(const HoraltaLineLocationEntry& location) {
    const auto record = CountryList(location.countryId);
    const auto entries = Entries(record);
    if (entries.size() != 1) return "<none>";
    return Text(record, entries[0].regionCodeSize, entries[0].regionCodeOffset);
  }
};

TEST_F(DialingStore, FirstUseCreatesALocationInTheUsersCountry) {
  struct Case {
    const char *all, *telephone, *lang, *tz, *region, *name;
  };
  const Case cases[] = {
      {"", "", "de_DE.UTF-8", "", "DE", "Germany"},
      {"fr_FR.UTF-8", "", "de_DE.UTF-8", "", "FR", "France"},
      {"", "it_IT", "en_GB.UTF-8", "", "IT", "Italy"},
      // A locale without a territory leaves it to the time zone.
      {"C", "", "de_DE.UTF-8", "Europe/Vienna", "AT", "Austria"},
      {"", "", "C.UTF-8", ":Europe/Zurich", "CH", "Switzerland"},
      {"", "", "C.UTF-8", "UTC", "US", "United States"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(StorePath().c_str());
    SetLocale(c.all, c.telephone, c.lang, c.tz);
    const auto record = Caps();
    ASSERT_FALSE(record.empty());
    const auto locations = Locations(record);
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(Text(record, locations[0].locationNameSize, locations[0].locationNameOffset), c.name);
    EXPECT_EQ(RegionOf(locations[0]), c.region);
    EXPECT_EQ(Text(record, locations[0].cityCodeSize, locations[0].cityCodeOffset), "");
    EXPECT_EQ(CapsOf(record).currentLocationId, locations[0].permanentLocationId);
    EXPECT_EQ(locations[0].preferredCardId, 0u);
  }
  // Kept for the user alone: card numbers are secrets.
  struct stat st {};
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CapsOf(Caps()).numCards, 2u);
}

TEST_F(DialingStore, CapsListLocationsAndCardsButNoCardNumbers) {
  WriteStore(kSampleStore);
  const auto record = Caps();
  ASSERT_FALSE(record.empty());
  const auto& caps = CapsOf(record);
  EXPECT_EQ(caps.currentLocationId, 1u);
  EXPECT_EQ(caps.currentPreferredCardId, 0u);
  const auto locations = Locations(record);
  ASSERT_EQ(locations.size(), 4u);
  const HoraltaLineLocationEntry& office = locations[2];
  EXPECT_EQ(office.permanentLocationId, 3u);
  EXPECT_EQ(Text(record, office.locationNameSize, office.locationNameOffset), "Office");
  EXPECT_EQ(Text(record, office.cityCodeSize, office.cityCodeOffset), "531");
  EXPECT_EQ(office.countryCode, 49u);
  EXPECT_EQ(RegionOf(office), "DE");
  EXPECT_EQ(Text(record, office.localAccessCodeSize, office.localAccessCodeOffset), "0");
  EXPECT_EQ(Text(record, office.longDistanceAccessCodeSize, office.longDistanceAccessCodeOffset),
            "0W");
  EXPECT_EQ(Text(record, office.cancelCallWaitingSize, office.cancelCallWaitingOffset), "#43#");
  EXPECT_EQ(office.options, HORALTA_LOCATION_PULSE | HORALTA_LOCATION_CALLWAITING);
  EXPECT_EQ(locations[3].preferredCardId, 1u);
  EXPECT_EQ(locations[1].countryCode, 1u);
  ASSERT_EQ(caps.numCards, 2u);
  HoraltaLineCardEntry cards[2];
  std::memcpy(cards, record.data() + caps.cardListOffset, sizeof cards);
  EXPECT_EQ(cards[0].permanentCardId, 1u);
  EXPECT_EQ(Text(record, cards[0].cardNameSize, cards[0].cardNameOffset), "Telekarte");
  EXPECT_EQ(Text(record, cards[1].cardNameSize, cards[1].cardNameOffset), "No number yet");
  const std::string bytes(record.begin(), record.end());
  EXPECT_EQ(bytes.find("12345678"), std::string::npos);
}

TEST_F(DialingStore, RecordsTooSmallAskForTheirSize) {
  WriteStore(kSampleStore);
  // The fixed part alone: filled, with the size of the whole answer.
  HoraltaLineTranslateCaps caps{};
  caps.totalSize = sizeof caps;
  ASSERT_EQ(lineGetTranslateCaps(app_, HORALTA_TAPI_VERSION_1_4, &caps), 0);
  EXPECT_GT(caps.neededSize, caps.totalSize);
  EXPECT_EQ(caps.usedSize, sizeof caps);
  EXPECT_EQ(caps.numLocations, 4u);
  EXPECT_EQ(caps.locationListSize, 0u);
  EXPECT_EQ(Caps().size(), caps.neededSize);

  HoraltaLineCountryList list{};
  list.totalSize = sizeof list;
  ASSERT_EQ(lineGetCountry(0, HORALTA_TAPI_VERSION_1_4, &list), 0);
  EXPECT_GT(list.neededSize, 5000u);
  EXPECT_EQ(list.countryListSize, 0u);
  EXPECT_EQ(CountryList(0).size(), list.neededSize);

  // Shorter than the sizes themselves, or no record at all.
  caps.totalSize = 11;
  EXPECT_EQ(lineGetTranslateCaps(app_, HORALTA_TAPI_VERSION_1_4, &caps), LINEERR_STRUCTURETOOSMALL);
  list.totalSize = 4;
  EXPECT_EQ(lineGetCountry(0, HORALTA_TAPI_VERSION_1_4, &list), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(lineGetTranslateCaps(app_, HORALTA_TAPI_VERSION_1_4, nullptr), LINEERR_INVALPOINTER);
  EXPECT_EQ(lineGetCountry(0, HORALTA_TAPI_VERSION_1_4, nullptr), LINEERR_INVALPOINTER);
  caps.totalSize = sizeof caps;
  EXPECT_EQ(lineGetTranslateCaps(app_ + 100, HORALTA_TAPI_VERSION_1_4, &caps),
            LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineGetTranslateCaps(app_, 0x00020000, &caps), LINEERR_INCOMPATIBLEAPIVERSION);
}

TEST_F(DialingStore, CountriesAreEveryRegionInRegionOrder) {
  const auto record = CountryList(0);
  const auto entries = Entries(record);
  ASSERT_GT(entries.size(), 240u);
  std::string previous;
  for (size_t i = 0; i < entries.size(); ++i) {
    const HoraltaLineCountryEntry& e = entries[i];
    const std::string region = Text(record, e.regionCodeSize, e.regionCodeOffset);
    EXPECT_EQ(e.countryId, i + 1) << region;
    EXPECT_EQ(e.nextCountryId, i + 1 < entries.size() ? i + 2 : 0) << region;
    EXPECT_LT(previous, region);
    EXPECT_NE(Text(record, e.countryNameSize, e.countryNameOffset), "<absent>");
    previous = region;
  }
  auto find = [&](const char* region) {
    return *std::find_if(entries.begin(), entries.end(), [&](const HoraltaLineCountryEntry& e) {
      return Text(record, e.regionCodeSize, e.regionCodeOffset) == region;
    });
  };
  const HoraltaLineCountryEntry germany = find("DE");
  EXPECT_EQ(germany.countryCode, 49u);
  EXPECT_EQ(Text(record, germany.countryNameSize, germany.countryNameOffset), "Germany");
  EXPECT_EQ(find("US").countryCode, 1u);
  EXPECT_EQ(find("CA").countryCode, 1u);

  // One country by its id, with the chain to the next.
  const auto one = CountryList(germany.countryId);
  const auto only = Entries(one);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].countryCode, 49u);
  EXPECT_EQ(only[0].nextCountryId, germany.countryId + 1);
  EXPECT_EQ(Text(one, only[0].countryNameSize, only[0].countryNameOffset), "Germany");
  int32_t result = 0;
  CountryList(static_cast<uint32_t>(entries.size() + 1), &result);
  EXPECT_EQ(result, LINEERR_INVALCOUNTRYCODE);
}

TEST_F(DialingStore, SettingTheLocationSavesItAndTellsEveryApplication) {
  WriteStore(kSampleStore);
  uint32_t second = 0, devices = 0;
  HoraltaLineHost host{sizeof(HoraltaLineHost),
                       [](void*, void (*task)(void*), void* arg) {
                         task(arg);  // delivered at once, to the fixture's callback
                       },
                       nullptr};
  static int secondHeard;
  secondHeard = 0;
  auto heard = [](uint32_t device, uint32_t message, uintptr_t, uintptr_t first, uintptr_t,
                  uintptr_t) {
    secondHeard +=
        device == 0 && message == LINE_LINEDEVSTATE && first == LINEDEVSTATE_TRANSLATECHANGE;
  };
  ASSERT_EQ(lineInitialize(&second, &host, heard, "second", &devices), 0);

  EXPECT_EQ(lineSetCurrentLocation(app_, 9), LINEERR_INVALLOCATION);
  EXPECT_EQ(lineSetCurrentLocation(app_ + 100, 2), LINEERR_INVALAPPHANDLE);
  EXPECT_TRUE(Deliver().empty());
  EXPECT_EQ(CapsOf(Caps()).currentLocationId, 1u);

  ASSERT_EQ(lineSetCurrentLocation(second, 2), 0);
  EXPECT_EQ(CapsOf(Caps()).currentLocationId, 2u);
  EXPECT_NE(ReadStore().find("CurrentLocation=2"), std::string::npos);
  const std::vector<Message> expected{{0, LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE, 0, 0}};
  EXPECT_EQ(Deliver(), expected);
  EXPECT_EQ(secondHeard, 1);
  // Already current: nothing to save or tell.
  ASSERT_EQ(lineSetCurrentLocation(app_, 2), 0);
  EXPECT_TRUE(Deliver().empty());
  lineShutdown(second);
}

TEST_F(DialingStore, ADamagedFileIsReportedAndLeftAsItIs) {
  auto edited = [](const char* from, const char* to) {
    std::string text = kSampleStore;
    text.replace(text.find(from), std::strlen(from), to);
    return text;
  };
  const std::string damaged[] = {
      "",
      "\x01\x02\xff garbage\n",
      edited("[Dialing]", "[Dial]"),
      edited("CurrentLocation=1", "CurrentLocation=7"),
      edited("Country=US", "Country=ZZ"),
      edited("AreaCode=303", "AreaCode=30x"),
      edited("LocalAccess=0", "LocalAccess=0;ATZ"),
      edited("Name=Boulder", "Name=Braunschweig"),
      edited("Name=Boulder", "Name="),
      edited("Dialing=pulse", "Dialing=rotary"),
      edited("CallWaiting=1", "CallWaiting=yes"),
      edited("CancelCallWaiting=#43#", "CancelCallWaiting="),
      edited("Number=12345678", "Number=1234x"),
      edited("LocalRule={number}", "LocalRule={number} {pin}"),
      edited("LocalRule={number}", "LocalRule=0800 {card"),
      edited("LocalRule={number}", "LocalRule={card} #"),
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(testing::Message() << "case " << (&text - damaged));
    WriteStore(text);
    int32_t result = 0;
    Caps(&result);
    EXPECT_EQ(result, LINEERR_INIFILECORRUPT);
    EXPECT_EQ(lineSetCurrentLocation(app_, 1), LINEERR_INIFILECORRUPT);
    HoraltaLineTranslateOutput out{};
    out.totalSize = sizeof out;
    EXPECT_EQ(
        lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, "+49 (531) 512038", 0, 0, &out),
        LINEERR_INIFILECORRUPT);
    EXPECT_EQ(ReadStore(), text);
  }
}

}  // namespace
}  // namespace horalta::test
