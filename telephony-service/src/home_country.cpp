/*
 * Guesses the user's country as a region code from the environment. HomeRegion first takes the
 * territory of the locale, then looks up the country of the time zone in the system's zone tables,
 * and settles for a fixed fallback when both fail. Locale and zone candidates are checked against
 * the country table before they are accepted, and an empty string means "not found" between the
 * steps.
 */
#include "home_country.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "countries.h"

namespace horalta::service {

namespace {

constexpr const char* kZoneinfo = "/usr/share/zoneinfo";
constexpr const char* kFallbackRegion = "US";

// An unset variable and an empty one look the same to callers; the null test is needed because
// std::string cannot be built from null.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool Known(const std::string& region) { return CountryByRegion(region) != nullptr; }

// The zone's name: TZ (":Europe/Berlin" or "Europe/Berlin"), else
// /etc/timezone, else the target of /etc/localtime below a zoneinfo folder.
std::string ZoneName() {
  std::string tz = Env("TZ");
  if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
  if (!tz.empty()) {
    const std::string prefix = std::string(kZoneinfo) + "/";
    // TZ may hold a full path: "/usr/share/zoneinfo/Europe/Berlin" becomes "Europe/Berlin", the
    // form used in the tables.
    if (tz.rfind(prefix, 0) == 0) tz.erase(0, prefix.size());
    return tz;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  std::error_code ec;
  // With the error_code overload a missing or ordinary file gives an empty path instead of an
  // exception, and so an empty zone.
  const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  const size_t at = target.find("zoneinfo/");
  // 9 is the length of "zoneinfo/".
  return at == std::string::npos ? std::string() : target.substr(at + 9);
}

// The first country of the zone in a .tab file: "CC[,CC...]<TAB>coords<TAB>zone".
std::string RegionInTab(const std::string& path, const std::string& zone) {
  std::ifstream tab(path);
  std::string line;
  while (std::getline(tab, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string codes, coordinates, name;
    if (!std::getline(fields, codes, '\t') || !std::getline(fields, coordinates, '\t') ||
        !std::getline(fields, name, '\t')) {
      continue;
    }
    if (name == zone) return codes.substr(0, codes.find(','));
  }
  return {};
}

// "de_DE.UTF-8" -> "DE"; "" without a known territory.
std::string RegionOfLocale(const std::string& locale) {
  // language[_TERRITORY][.codeset][@modifier]
  const size_t underscore = locale.find('_');
  // Locales such as "C" or "POSIX" name no territory.
  if (underscore == std::string::npos) return {};
  const size_t end = locale.find_first_of(".@", underscore);
  // For "de_DE.UTF-8" underscore is 2 and end is 5, giving two characters from position 3. Without
  // a suffix end is npos, and substr stops at the end of the string.
  std::string region = locale.substr(underscore + 1, end - underscore - 1);
  for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Known(region) ? region : std::string();
}

std::string RegionOfZone(const std::string& zone) {
  if (zone.empty()) return {};
  for (const char* tab : {"zone.tab", "zone1970.tab"}) {
    const std::string region = RegionInTab(std::string(kZoneinfo) + "/" + tab, zone);
    if (Known(region)) return region;
  }
  return {};
}

}  // namespace

std::string HomeRegion() {
  for (const char* variable : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
    const std::string locale = Env(variable);
    if (locale.empty()) continue;
    // The first variable set decides, as for the C library's categories.
    const std::string region = RegionOfLocale(locale);
    if (!region.empty()) return region;
    // A set locale without a known territory leads straight to the time zone, not to the next
    // variable.
    break;
  }
  const std::string region = RegionOfZone(ZoneName());
  return region.empty() ? kFallbackRegion : region;
}

}  // namespace horalta::service
