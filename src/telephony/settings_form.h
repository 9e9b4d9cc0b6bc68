#pragma once
// The "TAPI Settings" dialog's logic: the line, the dialing location, the
// use of country and area codes, and the number a call dials. It works on
// the dialog's controls as plain values, so that the same steps serve the
// dialog the user sees (tapi_settings_dialog.cpp mirrors the values into
// its widgets after each step) and the hidden form every call goes through.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace horalta {

struct Core;

struct SettingsForm {
  // "TAPI &Line:" (1001): entry n is line device n.
  std::vector<std::string> lines;
  int lineSelection = -1;
  // "&Your Location:" (1009), kept sorted.
  std::vector<std::string> locations;
  int locationSelection = -1;
  bool useArea = false;  // "&Use Country Code and Area Code" (1008)
  std::string cardText;  // "Calling Card: " (1007)
  // The line's icon (1022): a name of the desktop's icon theme, or the text
  // shown in its place when the line has none.
  std::string iconName;
  std::string iconText;
  bool configureEnabled = true;   // "Con&figure Line..." (1002)
  bool propertiesEnabled = true;  // "Dialing P&roperties..." (1003)
  bool okEnabled = true;          // "OK" (1005)
  bool locationEnabled = true;    // 1016, 1009, 1017 and 1007

  // The hidden form of a call confirms itself as soon as it has opened.
  bool autoConfirm = false;
  // The dialog (a QWidget*, opaque here): the owner of its boxes and of the
  // service's dialogs. The hidden form has its parent's.
  void* window = nullptr;
  // Cancel was asked for from outside (the call ended): onCancel ends the
  // visible dialog; the hidden one ends before it confirms.
  bool cancelled = false;
  std::function<void()> onCancel;
  // A line device was added (a modem plugged in): the visible dialog lists
  // the lines again.
  std::function<void()> onLinesChanged;

  // The working texts: the location's name, its area code, its country as
  // "Name (code)", the number before and after translation.
  std::string LocationText;
  std::string AreaCode;
  std::string CountryText;
  uint32_t country = 0;  // the country identifier taken from the location
  std::string CanonicalNumber;
  std::string TranslatedDialable;
  std::string TranslatedDisplayable;
};

// Shows the dialog over parent (hidden with autoConfirm, for a call); 1
// when it was confirmed. Afterwards no dialog is open and the link's boxes
// belong to the window Telephony was started for again.
int ShowSettingsDialog(Core& core, void* parent, bool autoConfirm);

// The steps of opening the dialog, in order.
void OpenSettingsForm(Core& core, SettingsForm& form);
void FillLineList(Core& core, SettingsForm& form);
// 1 when the selected line can be used; otherwise its box, and no line.
int CheckSelectedLine(Core& core, SettingsForm& form);
// With a name: that location becomes the current one. Without: the list of
// locations is filled and the current one selected. Where given, country
// and area receive the location's country identifier and area code.
void FillLocationInfo(Core& core, SettingsForm& form, const std::string* name, uint32_t* country,
                      std::string* area);
void FillCountryCodeList(Core& core, SettingsForm& form, uint32_t country);
void EnableLocationControls(SettingsForm& form);
void BuildDialNumber(Core& core, SettingsForm& form);
void PreConfigureDevice(Core& core, SettingsForm& form, int device);

// The dialog's commands.
void LineAccepted(Core& core, SettingsForm& form);       // a line chosen in the list
void ConfigureLine(Core& core, SettingsForm& form);      // "Con&figure Line..."
void DialingProperties(Core& core, SettingsForm& form);  // "Dialing P&roperties..."
void LocationChosen(Core& core, SettingsForm& form);     // the location list closed
void UseAreaClicked(Core& core, SettingsForm& form);     // the check box
// OK: 1 when the dialog ends confirmed; 0 keeps it open.
int ConfirmSettings(Core& core, SettingsForm& form);
// What the end of a call does to an open dialog.
void CancelSettingsForm(SettingsForm& form);

}  // namespace horalta
