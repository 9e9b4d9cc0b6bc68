#pragma once
// The countries a location can be in and a number can be dialed to: every
// region libphonenumber knows, with its calling code, its English name and
// the prefixes dialed from there for an international call and for a call
// to another area of the same country. Built once; the identifiers follow
// the region codes' order, so they stay the same from run to run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace horalta::service {

struct Country {
  uint32_t id = 0;           // 1.. in region-code order
  std::string region;        // ISO 3166 code, "DE"
  uint32_t callingCode = 0;  // 49
  std::string name;          // "Germany"
  // Dial characters: digits, and 'W' where a second dial tone is awaited.
  std::string internationalPrefix;  // "00"
  std::string trunkPrefix;          // "0"; empty where there is none
};

const std::vector<Country>& Countries();
const Country* CountryById(uint32_t id);
const Country* CountryByRegion(std::string_view region);
// Any calling code libphonenumber knows, the non-geographic ones included.
bool KnownCallingCode(uint32_t code);

}  // namespace horalta::service
