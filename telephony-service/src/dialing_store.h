#pragma once
// The service's dialing data: the user's locations, the calling cards and
// the current location, kept in dialing.ini in the settings directory
// (mode 0600: it holds the cards' numbers). Every function reads the file
// afresh, so a change made by the dialog or by another program is seen at
// the next call; the file is created on first use.
//
//   [Dialing]
//   CurrentLocation=1         permanent id of the current location
//   NextLocation=2            the next ids to give out (never reused)
//   NextCard=3
//
//   [Location 1]              one section per location, by permanent id
//   Name=Germany              unique, not empty
//   Country=DE                ISO 3166 region code (see countries.h)
//   AreaCode=531              digits, may be empty
//   LocalAccess=0,            outside-line code for local calls
//   LongDistanceAccess=0,     ... for long-distance and international calls
//   Dialing=tone              tone or pulse
//   CallWaiting=1             1 when the line has call waiting
//   CancelCallWaiting=#43#    dialed first to disable it for the call
//   Card=0                    preferred calling card, 0 for none
//
//   [Card 1]
//   Name=...                  unique, not empty
//   Number=...                the card's number and PIN: digits, * and #
//   LocalRule=...             the rules of card_rules.h, one per kind of call
//   LongDistanceRule=...
//   InternationalRule=...
//
// Codes hold only dial characters (dial_characters.h). A file that breaks
// any of this is damaged: the functions answer LINEERR_INIFILECORRUPT and
// the program offers the dialing-properties dialog, which starts afresh and
// keeps the damaged file beside the new one.
#include <cstdint>
#include <string>
#include <vector>

namespace horalta::service {

struct Location {
  uint32_t id = 0;
  std::string name;
  std::string region;
  std::string areaCode;
  std::string localAccess;
  std::string longDistanceAccess;
  bool pulse = false;
  bool callWaiting = false;
  std::string cancelCallWaiting;
  uint32_t cardId = 0;
};

struct CallingCard {
  uint32_t id = 0;
  std::string name;
  std::string number;
  std::string localRule;
  std::string longDistanceRule;
  std::string internationalRule;
};

struct DialingData {
  std::vector<Location> locations;
  std::vector<CallingCard> cards;
  uint32_t currentLocationId = 0;
  uint32_t nextLocationId = 1;
  uint32_t nextCardId = 1;

  const Location* FindLocation(uint32_t id) const;
  Location* FindLocation(uint32_t id);
  const Location* CurrentLocation() const { return FindLocation(currentLocationId); }
  const CallingCard* FindCard(uint32_t id) const;
  CallingCard* FindCard(uint32_t id);
  // Gives the new entry the next permanent id and returns it.
  Location& AddLocation(Location location);
  CallingCard& AddCard(CallingCard card);
  // A removed card is no location's preferred card any more.
  void RemoveCard(uint32_t id);
};

// What a first use starts with: one location in the user's country
// (home_country.h), named after it, without an area code, and two kinds of
// calling card without numbers.
DialingData SeedDialingData();

// Empty when the data may be saved; otherwise why not, for the dialog.
std::string DialingDataFault(const DialingData& data);

// 0, or LINEERR_INIFILECORRUPT for a damaged or unreadable file. Without a
// settings directory the seed is given and nothing is saved.
int32_t LoadDialingData(DialingData& out);
// 0, or LINEERR_OPERATIONFAILED when the file cannot be written.
int32_t SaveDialingData(const DialingData& data);
// Moves a damaged file aside (dialing.ini.damaged) before it is replaced.
void KeepDamagedDialingFile();

}  // namespace horalta::service
