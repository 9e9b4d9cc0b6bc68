// The settings dialog's logic: the lines listed and checked, the saved
// choices taken up, the locations and countries, the number built and
// translated, a line's configuration, and what confirming stores.
#include "telephony/settings_form.h"

#include "telephony_fixture.h"

namespace horalta::test {
namespace {

// Fixture for the form's tests: four locations that differ in what they can add to a number, one
// card, two countries and an open service. "Cabin" has no area code, and the country id of "Boat",
// 999, is not in the country list, so nothing can be prefixed for it.
class Settings : public TelephonyTest {
 protected:
  void SetUp() override {
    TelephonyTest::SetUp();
    service->locations = {{1, "Home", 49, "531", 0},
                          {2, "Office", 1, "303", 7},
                          {3, "Cabin", 49, "", 0},
                          {4, "Boat", 999, "", 0}};
    // Makes "Home" current by its id, not by its position. Tests that save no usable location fall
    // back to its codes, 49 and 531.
    service->currentLocation = 1;
    service->cards = {{7, "Office card"}};
    service->countries = {{1, 1, "United States of America"}, {49, 49, "Germany"}};
    core.settings.Device = "Fake modem";
    // Telephony is opened once the script is filled in. A test that adds lines afterwards has to
    // set DeviceCount itself.
    ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  }
  // The hidden form of a call: what it asked the service to translate.
  std::string HiddenNumber() {
    EXPECT_EQ(ShowSettingsDialog(core, nullptr, true), 1);
    // Calling back() on an empty vector is undefined, so a form that translated nothing reads as
    // an empty number. Otherwise the last number asked for counts.
    return service->translated.empty() ? "" : service->translated.back();
  }
  // Opens the form without confirming it, so that a test can look at it, change it and confirm it
  // as a user would.
  SettingsForm Opened() {
    SettingsForm form;
    OpenSettingsForm(core, form);
    return form;
  }
};

// A stored number, the way of dialing and the saved location, with the text that must reach
// lineTranslateAddress.
struct NumberCase {
  const char* name;
  const char* host;
  int useArea;
  const char* location;
  const char* canonical;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class DialNumber : public Settings, public testing::WithParamInterface<NumberCase> {};

TEST_P(DialNumber, IsTheStoredNumberWithTheLocationsCodesWhenAsked) {
  const NumberCase& c = GetParam();
  // Stored numbers are kept by the Country setting, so the case's number goes into the slot the
  // form will read.
  core.settings.Host[core.settings.Country] = c.host;
  core.settings.UseArea = c.useArea;
  core.settings.Location = c.location;
  EXPECT_EQ(HiddenNumber(), c.canonical);
  // The call dials the translation of that number.
  EXPECT_EQ(core.telephony->DialableAddress, c.canonical);
}

// With useArea off the number passes unchanged. With it on, "555-0100" at "Home" becomes "+49
// (531) 555-0100". "49-531-512038" brings its own codes, so those of "Office" are not used, and
// only the first two hyphens split: "1-303-494-4774" keeps "494-4774" as its number. The "@" in
// "49-531@-512038" stops the split, so the whole text is taken as a local number behind the codes
// of "Home".
INSTANTIATE_TEST_SUITE_P(
    Cases, DialNumber,
    testing::Values(
        NumberCase{"AsStored", "555-0100", 0, "Home", "555-0100"},
        NumberCase{"CountryAndArea", "555-0100", 1, "Home", "+49 (531) 555-0100"},
        NumberCase{"OtherLocation", "555-0100", 1, "Office", "+1 (303) 555-0100"},
        NumberCase{"NoAreaCode", "555-0100", 1, "Cabin", "+49 555-0100"},
        // No country known for the location: nothing to prefix.
        NumberCase{"NoCountry", "555-0100", 1, "Boat", "555-0100"},
        // A number stored country first carries its own codes, from any
        // location, one with no country known included.
        NumberCase{"CountryFirst", "49-531-512038", 1, "Office", "+49 (531) 512038"},
        NumberCase{"CountryFirstAtHome", "49-531-512038", 1, "Home", "+49 (531) 512038"},
        NumberCase{"CountryFirstNoCountry", "32-2-3730320", 1, "Boat", "+32 (2) 3730320"},
        NumberCase{"CountryFirstLongNumber", "1-303-494-4774", 1, "Home", "+1 (303) 494-4774"},
        NumberCase{"CountryFirstAsStored", "49-531-512038", 0, "Office", "49-531-512038"},
        NumberCase{"Canonical", " +49 (531) 512038", 1, "Office", "+49 (531) 512038"},
        // Not country, area and number: dial modifiers in the codes, or
        // an empty number.
        NumberCase{"ModifierInTheArea", "49-531@-512038", 1, "Home", "+49 (531) 49-531@-512038"},
        NumberCase{"NoNumber", "49-531-", 1, "Home", "+49 (531) 49-531-"}),
    [](const testing::TestParamInfo<NumberCase>& p) { return p.param.name; });

// The list is sorted by name while the service gives its locations in another order, so position 3
// in the list stands for id 2 in the service. Making that id current brings its card, country and
// area code into the form.
TEST_F(Settings, TheSavedLocationBecomesCurrentWithItsCard) {
  core.settings.Location = "Office";
  const SettingsForm form = Opened();
  EXPECT_EQ(form.locations, (std::vector<std::string>{"Boat", "Cabin", "Home", "Office"}));
  EXPECT_EQ(form.locationSelection, 3);
  EXPECT_EQ(Calls("lineSetCurrentLocation"), std::vector<std::string>{"lineSetCurrentLocation 2"});
  EXPECT_EQ(form.cardText, "Office card");
  EXPECT_EQ(form.CountryText, "United States of America (1)");
  EXPECT_EQ(form.AreaCode, "303");
  EXPECT_EQ(service->offered[0], "lineGetDevCaps 1264");
  // Other records are offered in between, so these first sizes are looked for anywhere in the list
  // instead of at a fixed place.
  EXPECT_NE(std::find(service->offered.begin(), service->offered.end(), "lineGetTranslateCaps 44"),
            service->offered.end());
  EXPECT_NE(std::find(service->offered.begin(), service->offered.end(), "lineGetCountry 24"),
            service->offered.end());
}

// The search of the list matches a beginning and ignores case, so "off" lands on "Office". The
// name must then match as a whole before the service's current location is changed; here it does
// not, and "Home" stays current.
TEST_F(Settings, ASavedLocationFoundOnlyByItsBeginningIsInvalid) {
  core.settings.Location = "off";  // the list's search finds "Office"; no location is called so
  const SettingsForm form = Opened();
  EXPECT_EQ(form.cardText, "Invalid Location Selected");
  EXPECT_TRUE(Traced("lpszCurrentLocation not found"));
  EXPECT_TRUE(Calls("lineSetCurrentLocation").empty());
  EXPECT_EQ(form.CountryText, "Germany (49)");  // the current location's
}

// Empty means that no location was saved, not that one is missing: there is no trace and no
// invalid text. "Home" is selected because it is current, and its card id, 0, names no card.
TEST_F(Settings, AnEmptySavedLocationKeepsTheCurrentOne) {
  core.settings.Location = "";
  const SettingsForm form = Opened();
  EXPECT_TRUE(Calls("lineSetCurrentLocation").empty());
  EXPECT_EQ(form.cardText, "");
  EXPECT_FALSE(Traced("lpszCurrentLocation not found"));
  EXPECT_EQ(form.locations[static_cast<size_t>(form.locationSelection)], "Home");
}

TEST_F(Settings, TheLineListIsInDeviceOrderWithWhatEachLineIs) {
  // The added lines are copies of the script's default, so what is not changed below is a usable
  // line called "Fake modem".
  service->lines.resize(5);
  service->lines[1].lowVersion = service->lines[1].highVersion = 0x00020000;  // no version
  service->lines[2].named = false;
  service->lines[3].name = "";
  service->lines[4].name = "Upstairs";
  service->lines[4].nameFormat = STRINGFORMAT_BINARY;
  // The count was taken when SetUp opened the service with a single line; the form lists as many
  // lines as this says.
  core.telephony->DeviceCount = 5;
  const SettingsForm form = Opened();
  // A line without a name and one whose name is not in a text format both read "Line Unnamed",
  // whereas a name that is present but empty has its own text. Keeping an entry for every line is
  // what lets a position in the list serve as the device number.
  EXPECT_EQ(form.lines, (std::vector<std::string>{"Fake modem", "Line Unavailable", "Line Unnamed",
                                                  "Line Name is Empty", "Line Unnamed"}));
}

TEST_F(Settings, ALineNoLongerListedGivesWayToTheFirstUsableOne) {
  service->lines.resize(3);
  service->lines[0].name = "Broken modem";
  service->lines[0].mediaModes = 0;
  service->lines[1].name = "Spare modem";
  service->lines[2].name = "Good modem";
  core.telephony->DeviceCount = 3;
  service->lines[1].lowVersion = service->lines[1].highVersion = 0x00020000;
  core.settings.Device = "Gone modem";
  // The way of dialing stays the user's, ticked or not.
  for (const int useArea : {0, 1}) {
    core.settings.UseArea = useArea;
    SettingsForm form = Opened();
    EXPECT_EQ(form.lineSelection, 2);
    EXPECT_EQ(form.useArea, useArea == 1);
    EXPECT_EQ(core.telephony->DeviceId, 2);
    EXPECT_EQ(ConfirmSettings(core, form), 1);
    EXPECT_EQ(core.settings.Device, "Good modem");
    EXPECT_EQ(core.settings.UseArea, useArea);
    EXPECT_EQ(core.settings.Location, "Home");
    // Confirming stored "Good modem", so the missing name is put back for the second pass and for
    // what follows.
    core.settings.Device = "Gone modem";
  }

  // An empty saved line picks the first entry, usable or not.
  core.settings.Device = "";
  SettingsForm form = Opened();
  EXPECT_EQ(form.lineSelection, 0);
  // -1 stands for no usable line. The visible form cannot be confirmed in that state, so the
  // result is 0.
  EXPECT_EQ(core.telephony->DeviceId, -1);
  EXPECT_EQ(ConfirmSettings(core, form), 0);
}

// One way of making the line unusable and the beginning of the box it must produce. gated marks a
// refusal that shows its box only while show error is on.
struct RefusalCase {
  const char* name;
  void (*script)(fake_telephony::Line&);
  const char* text;
  bool gated;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LineCheck : public Settings, public testing::WithParamInterface<RefusalCase> {};

TEST_P(LineCheck, RefusesAnUnusableLineWithItsBox) {
  const RefusalCase& c = GetParam();
  c.script(service->lines[0]);
  // Runs the refusal with show error on and then off. The two differ only for the gated rows,
  // which must stay quiet the second time.
  for (bool showError : {true, false}) {
    FakeDesktop boxes;
    core.desktop = &boxes;
    ShowError(showError);
    SettingsForm form;
    OpenSettingsForm(core, form);
    EXPECT_EQ(core.telephony->DeviceId, -1);
    EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
    if (c.gated && !showError) {
      EXPECT_TRUE(boxes.Boxes().empty());
    } else {
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].caption, "Warning");
      // Compares the beginning only, because advice about the modem may follow the refusal in the
      // same box.
      EXPECT_EQ(boxes.Boxes()[0].text.rfind(c.text, 0), 0u) << boxes.Boxes()[0].text;
    }
    // A call confirms the hidden form anyway; the call then fails.
    form.autoConfirm = true;
    EXPECT_EQ(ConfirmSettings(core, form), 1);
    // Opening the form stored its address in core. The form ends with this pass of the loop, so
    // the pointer is cleared before it can dangle.
    core.telephony->SettingsDialog = nullptr;
  }
  core.desktop = &desktop;
}

// Only the two "already in use" refusals are gated; the others describe what the line cannot do
// and show their box whatever the setting.
INSTANTIATE_TEST_SUITE_P(
    Codes, LineCheck,
    testing::Values(
        RefusalCase{"Incompatible",
                    [](fake_telephony::Line& l) { l.lowVersion = l.highVersion = 0x00010003; },
                    "The selected line is incompatible with the Linevox sample", false},
        RefusalCase{"NoVoice", [](fake_telephony::Line& l) { l.bearerModes = 0; },
                    "The selected line doesn't support VOICE capabilities", false},
        RefusalCase{"NoDataModem", [](fake_telephony::Line& l) { l.mediaModes = 0; },
                    "The selected line doesn't support DATAMODEM capabilities", false},
        RefusalCase{"NoMakeCall", [](fake_telephony::Line& l) { l.lineFeatures = 0; },
                    "The selected line doesn't support MAKECALL capabilities", false},
        RefusalCase{"HeldByAnother",
                    [](fake_telephony::Line& l) { l.openResult = LINEERR_ALLOCATED; },
                    "The selected line is already in use by a non-TAPI application", true},
        RefusalCase{"AddressBusy", [](fake_telephony::Line& l) { l.addressFeatures = 0; },
                    "The selected line is already in use by a TAPI application", true},
        RefusalCase{"NoDataModemClass",
                    [](fake_telephony::Line& l) { l.lineIdResult = LINEERR_INVALDEVICECLASS; },
                    "The selected line doesn't support the COMM/DATAMODEM device class", false}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

// A line whose modem cannot be reached: the refusal names the device the
// line looks for, or says that it names none.
TEST_F(Settings, TheRefusalOfAnUnreachableModemSaysWhichDevice) {
  struct Case {
    const char* provider;
    const char* hint;
  } cases[] = {
      {"Hayes modem on /dev/ttyUSB3",
       "The line's modem cannot be reached (Hayes modem on /dev/ttyUSB3). Plug it in, or choose "
       "its device with \"Configure Line...\"."},
      {"Hayes modem on ",
       "The line names no modem device. Choose its device with \"Configure "
       "Line...\"."},
  };
  // The refusal stays that of the device class, but this error also brings the advice about the
  // modem's device.
  service->lines[0].lineIdResult = LINEERR_NODEVICE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // The provider text ends with the device. When nothing follows "on ", the advice is to choose
    // a device, not to plug one in.
    service->lines[0].provider = c.provider;
    // The desktop keeps its boxes from one case to the next, so the box is recognised as one more
    // than before.
    const size_t before = desktop.Boxes().size();
    Opened();
    ASSERT_EQ(desktop.Boxes().size(), before + 1);
    EXPECT_EQ(desktop.Boxes().back().text,
              std::string("The selected line doesn't support the COMM/DATAMODEM device class\n\n") +
                  c.hint);
  }
}

// Acts as the window would: a field is changed and then the handler is called, since changing the
// field alone does nothing. "Configure Line" depends on the line, while the dialing properties and
// the location also need the check box.
TEST_F(Settings, TheButtonsFollowTheLineAndTheCheckBox) {
  core.settings.UseArea = 0;
  SettingsForm form = Opened();
  EXPECT_EQ(form.iconName, "modem");
  EXPECT_TRUE(form.configureEnabled);
  EXPECT_FALSE(form.propertiesEnabled);
  EXPECT_FALSE(form.locationEnabled);
  form.useArea = true;
  UseAreaClicked(core, form);
  EXPECT_TRUE(form.propertiesEnabled);
  EXPECT_TRUE(form.locationEnabled);
  EXPECT_EQ(service->translated.back(), "+49 (531) 555-0100");

  // An incompatible line greys both buttons, and shows no icon.
  service->lines[0].lowVersion = service->lines[0].highVersion = 0x00010003;
  service->lines[0].iconResult = LINEERR_OPERATIONUNAVAIL;
  LineAccepted(core, form);
  EXPECT_FALSE(form.configureEnabled);
  EXPECT_FALSE(form.propertiesEnabled);
  // When the service has no icon to give, this text takes its place.
  EXPECT_EQ(form.iconText, "Linevox");
  // OK keeps the visible dialog open on an unusable line.
  EXPECT_EQ(ConfirmSettings(core, form), 0);
}

// Choosing a location changes the service and the card at once, but the number keeps the codes
// already in the form. Only the dialing properties read them again, so "+49 (531) 555-0100" goes
// into that dialog and "+1 (303) 555-0100" is translated after it.
TEST_F(Settings, ChoosingALocationKeepsItsCodesUntilTheDialingProperties) {
  core.settings.UseArea = 1;
  SettingsForm form = Opened();
  form.locationSelection = 3;  // "Office"
  LocationChosen(core, form);
  EXPECT_EQ(Calls("lineSetCurrentLocation").back(), "lineSetCurrentLocation 2");
  EXPECT_EQ(form.cardText, "Office card");
  EXPECT_EQ(service->translated.back(), "+49 (531) 555-0100");

  DialingProperties(core, form);
  EXPECT_EQ(Calls("lineTranslateDialog"),
            std::vector<std::string>{"lineTranslateDialog 0 65540 +49 (531) 555-0100"});
  EXPECT_EQ(service->translated.back(), "+1 (303) 555-0100");
  EXPECT_EQ(ConfirmSettings(core, form), 1);
  EXPECT_EQ(core.settings.Location, "Office");
}

TEST_F(Settings, AFailedTranslationDisablesOkAndLeavesNothingToDial) {
  // A leftover number must not survive a failed translation, or the call would dial it.
  core.telephony->DialableAddress = "an earlier call's number";
  service->translateResult = LINEERR_INVALADDRESS;
  EXPECT_EQ(ShowSettingsDialog(core, nullptr, true), 1);
  EXPECT_EQ(core.telephony->DialableAddress, "");
  // The hidden form reports the failure twice and still answers 1. A visible one disables OK, and
  // confirming it gives 0.
  EXPECT_EQ(Texts(), std::vector<std::string>(2, "Unable to translate phone number"));
  SettingsForm form = Opened();
  EXPECT_FALSE(form.okEnabled);
  EXPECT_EQ(ConfirmSettings(core, form), 0);
}

TEST_F(Settings, AnEditedLineConfigurationReachesTheLineWhenConfirmed) {
  // Stands in for the window: it opens the form, edits the line twice and confirms, all inside
  // PlaceCall.
  core.telephony->ShowVisibleSettings = [&](Core& c, SettingsForm& form, void*) {
    OpenSettingsForm(c, form);
    ConfigureLine(c, form);
    // A second edit starts from the first one's result.
    service->editedConfig = {5, 5};
    ConfigureLine(c, form);
    return ConfirmSettings(c, form);
  };
  // Makes the first edit ask for 9000 bytes. The program tries again with 18000, twice that, and
  // starts from the same 1,2,3, so two button presses lead to three service calls.
  service->editNeededOnce = 9000;
  EXPECT_EQ(PlaceCall(core, nullptr, 2), 1);
  EXPECT_EQ(
      Calls("lineConfigDialogEdit"),
      (std::vector<std::string>{"lineConfigDialogEdit 0 1,2,3", "lineConfigDialogEdit 0 1,2,3",
                                "lineConfigDialogEdit 0 9,8,7,6"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "Internal Error: Unable to set line configuration.\nPlease try again."});
  EXPECT_EQ(Captions(), std::vector<std::string>{"Oops"});
  const auto& offered = service->offered;
  for (const char* size : {"lineGetDevConfig 24", "lineConfigDialogEdit 5015",
                           "lineConfigDialogEdit 18000", "lineConfigDialogEdit 5020"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), size), offered.end()) << size;
  }
  // Only the last edit's result is set on the line, and the copy kept for it is then emptied so
  // that a later call cannot set it again.
  EXPECT_EQ(service->setConfig, (std::vector<uint8_t>{5, 5}));
  EXPECT_EQ(service->setConfigDevice, 0u);
  EXPECT_TRUE(core.telephony->DeviceConfig.empty());

  // The next call's hidden dialog has nothing of it left to set.
  service->setConfig.clear();
  EXPECT_TRUE(Dial());
  EXPECT_TRUE(service->setConfig.empty());
  EndCall(core);

  // Cancelled, an edit is dropped.
  core.telephony->ShowVisibleSettings = [&](Core& c, SettingsForm& form, void*) {
    OpenSettingsForm(c, form);
    ConfigureLine(c, form);
    // Returning 0 without calling ConfirmSettings is a cancel. The edit must neither reach the
    // line nor stay in DeviceConfig.
    return 0;
  };
  EXPECT_EQ(PlaceCall(core, nullptr, 2), 0);
  EXPECT_TRUE(service->setConfig.empty());
  EXPECT_TRUE(core.telephony->DeviceConfig.empty());
}

// Ends the call while the dialog is still up. EndCall finds the form through SettingsDialog, marks
// it cancelled and runs onCancel once; the dialog then answers 0.
TEST_F(Settings, TheEndOfACallCancelsAnOpenDialog) {
  int cancels = 0;
  core.telephony->ShowVisibleSettings = [&](Core& c, SettingsForm& form, void*) {
    form.onCancel = [&] { ++cancels; };
    OpenSettingsForm(c, form);
    EXPECT_EQ(c.telephony->SettingsDialog, &form);
    EndCall(c);
    EXPECT_TRUE(form.cancelled);
    return form.cancelled ? 0 : 1;
  };
  EXPECT_EQ(PlaceCall(core, nullptr, 2), 0);
  EXPECT_EQ(cancels, 1);
  // The form is gone once PlaceCall returns, so no pointer to it may remain for a later EndCall to
  // follow.
  EXPECT_EQ(core.telephony->SettingsDialog, nullptr);
}

}  // namespace
}  // namespace horalta::test
