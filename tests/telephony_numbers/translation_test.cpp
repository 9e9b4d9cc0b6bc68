// lineTranslateAddress from each sample location: the kinds of call, the
// outside-line codes, call waiting, calling cards, modifiers, addresses
// that are not canonical, and the addresses refused.
#include "numbers_fixture.h"

namespace horalta::test {
namespace {

// Runs phone numbers through lineTranslateAddress at the sample locations and compares the dialing
// string, the string for display, the countries and the result flags. A test first makes a
// location current, then calls Translate, which copies the reply out of its variable-size record
// into a Translated for comparing. The location supplies the rules: its own country and area, tone
// or pulse, outside-line codes and card. The last test bypasses Translate and passes its own
// buffers, so that argument errors and short records can be seen.
constexpr uint32_t kCanonical = LINETRANSLATERESULT_CANONICAL;
constexpr uint32_t kLocal = LINETRANSLATERESULT_LOCAL;
constexpr uint32_t kLong = LINETRANSLATERESULT_LONGDISTANCE;
constexpr uint32_t kIntl = LINETRANSLATERESULT_INTERNATIONAL;
constexpr uint32_t kCancel = LINETRANSLATEOPTION_CANCELCALLWAITING;
constexpr uint32_t kOverride = LINETRANSLATEOPTION_CARDOVERRIDE;

// On a failed call only result is set. The other members keep their zero or empty defaults, so
// check result before reading meaning into a destCountry of 0.
struct Translated {
  int32_t result = 0;
  std::string dialable, displayable;
  uint32_t currentCountry = 0, destCountry = 0, results = 0;
};

class AddressTranslation : public NumbersTest {
 protected:
  // The lambda is the call ReadGrowing makes on the record it supplies; the API's return value
  // comes back through t.result.
  Translated Translate(const char* address, uint32_t card = 0, uint32_t options = 0) {
    Translated t;
    const auto record = ReadGrowing<HoraltaLineTranslateOutput>(
        [&](HoraltaLineTranslateOutput* out) {
          return lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, address, card, options,
                                      out);
        },
        &t.result);
    // The cast below needs a filled header, so a refused call or an empty record must leave here.
    if (t.result != 0 || record.empty()) return t;
    const auto* out = reinterpret_cast<const HoraltaLineTranslateOutput*>(record.data());
    // Both strings lie in the record's variable part and are found by size and offset, so they are
    // copied out while the record is still alive.
    t.dialable = Text(record, out->dialableStringSize, out->dialableStringOffset);
    t.displayable = Text(record, out->displayableStringSize, out->displayableStringOffset);
    t.currentCountry = out->currentCountry;
    t.destCountry = out->destCountry;
    t.results = out->translateResults;
    return t;
  }
};

// One translation and its exact outcome. The dialable string starts with T or P and loses the
// punctuation; the displayable one has no such letter and keeps it, as in "T 4944774" against
// "494-4774".
struct Case {
  int location;
  const char* address;
  uint32_t card, options;
  const char* dialable;
  const char* displayable;
  uint32_t results;
};

// Only a parenthesized area code is compared with the location's: "+4930 1234567" has none, so
// 301234567 counts as a local number. A number without a plus sign gets the outside-line code but
// no area or card rules, and lacks the canonical flag. With the override option the card argument
// replaces the location's card: 0 dials without one from location 4, and 1 adds one at location 1.
TEST_F(AddressTranslation, DialsEachKindOfCallFromEachLocation) {
  const Case cases[] = {
      // Braunschweig, Germany (531): same area, another area, abroad.
      {1, "+49 (531) 512038", 0, 0, "T 512038", "512038", kCanonical | kLocal},
      {1, "+49 (30) 123-4567", 0, 0, "T 0 30 1234567", "0 30 123-4567", kCanonical | kLong},
      {1, "+1 (303) 4944774", 0, 0, "T 00 1 303 4944774", "00 1 303 4944774", kCanonical | kIntl},
      {1, "+49 512038", 0, 0, "T 512038", "512038", kCanonical | kLocal},
      {1, "+49-(531)-512038", 0, 0, "T 512038", "512038", kCanonical | kLocal},
      {1, "+4930 1234567", 0, 0, "T 301234567", "30 1234567", kCanonical | kLocal},
      // Boulder, USA (303): the NANP shares code 1 with Canada.
      {2, "+49 (531) 512038", 0, 0, "T 011 49 531 512038", "011 49 531 512038", kCanonical | kIntl},
      {2, "+1 (303) 494-4774", 0, 0, "T 4944774", "494-4774", kCanonical | kLocal},
      {2, "+1 (416) 5550123", 0, 0, "T 1 416 5550123", "1 416 5550123", kCanonical | kLong},
      // Office: outside line 0 (local) and 0W (long distance), pulse, call waiting.
      {3, "+49 (531) 512038", 0, 0, "P 0 512038", "0 512038", kCanonical | kLocal},
      {3, "+49 (531) 512038", 0, kCancel, "P #43# 0 512038", "#43# 0 512038", kCanonical | kLocal},
      {3, "+49 (30) 1234567", 0, 0, "P 0W 0 30 1234567", "0W 0 30 1234567",
       kCanonical | kLong | LINETRANSLATERESULT_DIALDIALTONE},
      {3, "+1 (303) 4944774", 0, 0, "P 0W 00 1 303 4944774", "0W 00 1 303 4944774",
       kCanonical | kIntl | LINETRANSLATERESULT_DIALDIALTONE},
      {3, "0531-512038", 0, 0, "P 0 0531512038", "0 0531-512038", kLocal},
      {3, " (0531) 51 20 38 ", 0, 0, "P 0 0531512038", "0 (0531) 51 20 38", kLocal},
      // Berlin with card: its rules per kind, the number masked on display.
      {4, "+49 (30) 1234567", 0, 0, "T 1234567", "1234567", kCanonical | kLocal},
      {4, "+49 (531) 512038", 0, 0, "T 0 531 512038 $ 12345678", "0 531 512038 $ [card number]",
       kCanonical | kLong | LINETRANSLATERESULT_DIALBILLING},
      {4, "+1 (303) 4944774", 0, 0, "T 0800 555 000 $ 12345678 # 00 1 303 4944774",
       "0800 555 000 $ [card number] # 00 1 303 4944774",
       kCanonical | kIntl | LINETRANSLATERESULT_DIALBILLING},
      {4, "+49 (531) 512038", 0, kOverride, "T 0 531 512038", "0 531 512038", kCanonical | kLong},
      {1, "+49 (30) 1234567", 1, kOverride, "T 0 30 1234567 $ 12345678",
       "0 30 1234567 $ [card number]", kCanonical | kLong | LINETRANSLATERESULT_DIALBILLING},
      // A card is not applied to a number dialed as given.
      {4, "0531 512038", 0, 0, "T 0531512038", "0531 512038", kLocal},
      // Modifiers in the number are kept and reported.
      {1, "+49 (531) 512038W12,3@4$5?6!7w", 0, 0, "T 512038W12,3@4$5?6!7w", "512038W12,3@4$5?6!7w",
       kCanonical | kLocal | LINETRANSLATERESULT_DIALDIALTONE | LINETRANSLATERESULT_DIALQUIET |
           LINETRANSLATERESULT_DIALBILLING | LINETRANSLATERESULT_DIALPROMPT},
      {1, "+49 (531) *31#512038", 0, 0, "T *31#512038", "*31#512038", kCanonical | kLocal},
  };
  for (const Case& c : cases) {
    // The same address recurs at several locations, so a failure has to name both.
    SCOPED_TRACE(testing::Message() << "location " << c.location << ", " << c.address);
    UseLocation(c.location);
    const Translated t = Translate(c.address, c.card, c.options);
    // A refused translation ends the whole test here, since its empty strings would only add
    // noise; a mere mismatch below lets the remaining cases run.
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(t.dialable, c.dialable);
    EXPECT_EQ(t.displayable, c.displayable);
    // Compared as a whole, so a flag too many fails as well as one missing. The W in the 0W
    // prefix, for instance, must add the dial tone flag.
    EXPECT_EQ(t.results, c.results);
  }
}

TEST_F(AddressTranslation, ReportsBothCountries) {
  UseLocation(2);
  Translated t = Translate("+49 (531) 512038");
  EXPECT_EQ(t.currentCountry, 1u);
  EXPECT_EQ(t.destCountry, 49u);
  // The number has no country code, so the destination is 0 and is not filled in from the
  // location's country 1.
  t = Translate("0531 512038");
  EXPECT_EQ(t.currentCountry, 1u);
  EXPECT_EQ(t.destCountry, 0u);
}

TEST_F(AddressTranslation, RefusesWhatIsNotANumber) {
  UseLocation(1);
  // "+49 (531) 512038" translates from this location, so in the entries that only append to it the
  // tail alone causes the refusal. Letters are refused even though W, w and some punctuation pass
  // as modifiers.
  const char* bad[] = {
      "",
      "   ",
      "+",
      "+ (531) 512038",
      "+999 (531) 512038",  // no country has it
      "+49 (531)",
      "+49 (531",
      "+49 (5a1) 512038",
      "+49 (531) 5120;38",
      "+49 (531) 512038;ATH0",
      "+49 (531) 512038 ATZ",
      "+49 (531) 512038|sub",
      "0531 51T2038",
      "0531\r\nATZ",
      "+49 (531) (512) 038",
  };
  for (const char* address : bad) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Translate(address).result, LINEERR_INVALADDRESS);
  }
}

TEST_F(AddressTranslation, RefusesACardItCannotDialWith) {
  UseLocation(1);
  // The same number translates from location 1 with card 1, so these refusals come from the card
  // and not from the address.
  EXPECT_EQ(Translate("+49 (30) 1234567", 2, kOverride).result, LINEERR_INVALCARD);
  EXPECT_EQ(Translate("+49 (30) 1234567", 99, kOverride).result, LINEERR_INVALCARD);
  // A location whose card has gone.
  std::string text = kSampleStore;
  // Both searches must find their text: replace throws when given npos. The lengths 6 and 17 cover
  // exactly the strings searched for, and only the first match of each is changed.
  text.replace(text.find("Card=1"), 6, "Card=7");
  text.replace(text.find("CurrentLocation=1"), 17, "CurrentLocation=4");
  WriteStore(text);
  // No override here, so the location's own card is looked up. From Berlin this is a long distance
  // call, a kind that dials with the card.
  EXPECT_EQ(Translate("+49 (531) 512038").result, LINEERR_INVALCARD);
}

TEST_F(AddressTranslation, ChecksItsArguments) {
  UseLocation(1);
  HoraltaLineTranslateOutput out{};
  // A full-size record, so the next calls fail for the one bad argument each has and not for lack
  // of room.
  out.totalSize = sizeof out;
  EXPECT_EQ(
      lineTranslateAddress(app_ + 100, 0, HORALTA_TAPI_VERSION_1_4, "+49 (531) 512038", 0, 0, &out),
      LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineTranslateAddress(app_, 0, 0x00020000, "+49 (531) 512038", 0, 0, &out),
            LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, nullptr, 0, 0, &out),
            LINEERR_INVALPOINTER);
  EXPECT_EQ(
      lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, "+49 (531) 512038", 0, 0, nullptr),
      LINEERR_INVALPOINTER);
  // Eight bytes cannot hold the three leading sizes, which take 12, so not even the size needed
  // could be reported.
  out.totalSize = 8;
  EXPECT_EQ(lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, "+49 (531) 512038", 0, 0, &out),
            LINEERR_STRUCTURETOOSMALL);
  // Room for the three sizes only: the size needed, and nothing written past them.
  uint8_t small[16];
  // The fill makes a write past the declared 12 bytes visible.
  std::memset(small, 0xAB, sizeof small);
  const uint32_t twelve = 12;
  std::memcpy(small, &twelve, sizeof twelve);
  ASSERT_EQ(lineTranslateAddress(app_, 0, HORALTA_TAPI_VERSION_1_4, "+49 (531) 512038", 0, 0,
                                 reinterpret_cast<HoraltaLineTranslateOutput*>(small)),
            0);
  uint32_t sizes[3];
  std::memcpy(sizes, small, sizeof sizes);
  // The sizes are total, needed and used, in that order. Each sizeof of a literal counts its
  // terminator, so the strings need 9 + 7 = 16 bytes beyond the fixed part.
  EXPECT_EQ(sizes[1], sizeof(HoraltaLineTranslateOutput) + sizeof("T 512038") + sizeof("512038"));
  EXPECT_EQ(sizes[2], 12u);
  // Byte 12 is the first one past the declared size.
  EXPECT_EQ(small[12], 0xAB);
}

}  // namespace
}  // namespace horalta::test
