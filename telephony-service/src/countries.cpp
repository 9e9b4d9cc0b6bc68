/*
 * Builds the country table from libphonenumber's data the first time it is asked for and answers
 * look-ups from it. BuildCountries walks the regions in sorted order, which both look-ups rely on:
 * an identifier is a position plus one, and a region is found by binary search.
 * InternationalPrefix works out a region's prefix by formatting a sample number abroad, or by
 * trial parsing when that gives none.
 */
#include "countries.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <QLocale>
#include <QString>
#include <algorithm>
#include <set>

namespace horalta::service {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Where a country has no single international prefix (one per carrier),
// the first of these that its numbering plan accepts; the ITU's "00" last.
constexpr const char* kCarrierPrefixCandidates[] = {"00",  "001", "000",  "002",  "009", "011",
                                                    "010", "007", "0011", "0014", "0021"};

bool AcceptsInternationalPrefix(const PhoneNumberUtil& util, const std::string& region,
                                const std::string& prefix, int otherCode) {
  PhoneNumber parsed;
  // For "00" and 44 this is "00442079460000". Parsing alone isn't enough: the same digits could
  // pass as a national number, so the result must also say that a prefix was recognised and which
  // code followed it.
  const std::string probe = prefix + std::to_string(otherCode) + "2079460000";
  return util.ParseAndKeepRawInput(probe, region, &parsed) == PhoneNumberUtil::NO_PARSING_ERROR &&
         parsed.country_code_source() == PhoneNumber::FROM_NUMBER_WITH_IDD &&
         parsed.country_code() == otherCode;
}

std::string InternationalPrefix(const PhoneNumberUtil& util, const std::string& region,
                                int callingCode) {
  // A number abroad formatted for dialing from the region starts with the
  // region's prefix, then the other country's code.
  const int otherCode = callingCode == 44 ? 49 : 44;
  PhoneNumber abroad;
  abroad.set_country_code(otherCode);
  abroad.set_national_number(2079460000ULL);
  std::string formatted;
  util.FormatOutOfCountryCallingNumber(abroad, region, &formatted);
  // In "011 44 20 7946 0000" the marker " 44 " is at 3, which leaves "011". A leading '+' means
  // that the library had no single prefix to give.
  const std::string marker = " " + std::to_string(otherCode) + " ";
  std::string prefix;
  if (const size_t at = formatted.find(marker); at != std::string::npos && formatted[0] != '+') {
    prefix = formatted.substr(0, at);
  } else {
    prefix = "00";
    for (const char* candidate : kCarrierPrefixCandidates) {
      if (AcceptsInternationalPrefix(util, region, candidate, otherCode)) {
        prefix = candidate;
        break;
      }
    }
  }
  // libphonenumber writes '~' where the caller waits for a second dial tone.
  std::replace(prefix.begin(), prefix.end(), '~', 'W');
  // Digits and W are all that Country promises; a prefix with any other character in it, or an
  // empty one, becomes "00".
  const bool dialable = !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == 'W';
  });
  return dialable ? prefix : "00";
}

std::string EnglishName(const std::string& region) {
  const QLocale::Territory territory = QLocale::codeToTerritory(QString::fromStdString(region));
  if (territory == QLocale::AnyTerritory) return region;
  return QLocale::territoryToString(territory).toStdString();
}

std::vector<Country> BuildCountries() {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  std::set<std::string> regions;  // ordered: the identifiers follow it
  util.GetSupportedRegions(&regions);
  std::vector<Country> countries;
  countries.reserve(regions.size());
  for (const std::string& region : regions) {
    Country c;
    // Taken before push_back, so the first is 1 and CountryById can index with id - 1. Identifier
    // 0 is thus no country.
    c.id = static_cast<uint32_t>(countries.size() + 1);
    c.region = region;
    const int code = util.GetCountryCodeForRegion(region);
    c.callingCode = static_cast<uint32_t>(code);
    c.name = EnglishName(region);
    c.internationalPrefix = InternationalPrefix(util, region, code);
    util.GetNddPrefixForRegion(region, true, &c.trunkPrefix);
    countries.push_back(std::move(c));
  }
  return countries;
}

}  // namespace

const std::vector<Country>& Countries() {
  // Initialised once, even with several threads calling, and const from then on, so pointers into
  // it stay good while the service runs.
  static const std::vector<Country> countries = BuildCountries();
  return countries;
}

const Country* CountryById(uint32_t id) {
  const std::vector<Country>& all = Countries();
  return id >= 1 && id <= all.size() ? &all[id - 1] : nullptr;
}

const Country* CountryByRegion(std::string_view region) {
  const std::vector<Country>& all = Countries();
  auto it = std::lower_bound(all.begin(), all.end(), region,
                             [](const Country& c, std::string_view r) { return c.region < r; });
  return it != all.end() && it->region == region ? &*it : nullptr;
}

bool KnownCallingCode(uint32_t code) {
  static const std::set<int> codes = [] {
    std::set<int> all;
    PhoneNumberUtil::GetInstance()->GetSupportedCallingCodes(&all);
    return all;
  }();
  // The range test comes first, because a very large unsigned code would turn negative in the
  // cast. Calling codes have three digits at most.
  return code <= 999 && codes.count(static_cast<int>(code)) == 1;
}

}  // namespace horalta::service
