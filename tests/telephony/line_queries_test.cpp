// Line errors and queries: the judging of every result, the growing
// buffers, the version agreed with a line and the check of a line.
#include "telephony/line_queries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/recorded_ports.h"
#include "telephony_fixture.h"

namespace horalta::test {
namespace {

using LineQueries = TelephonyTest;

// One row of the ReportLineError table. The code, the show-error setting and the button to press
// are the inputs; the other fields are what must be seen afterwards. opensDialog defaults to
// false, so a row spells it out only where lineTranslateDialog is expected.
struct LineErrorCase {
  int32_t code;
  bool showError;
  int answer;  // the button pressed, when a box shows
  int expected;
  const char* caption;  // "" when no box shows
  bool setsTapiNotice;
  bool opensDialog = false;  // the dialing properties
};

// The rows share one core, so whatever a row leaves behind has to be reset or measured as a
// difference. An answer of 1 lets the caller go on or try again and 0 makes it give up:
// LINEERR_RESOURCEUNAVAIL gives 1 for Retry, but 0 for Cancel, and 0 without a box when show error
// is off.
TEST_F(LineQueries, ReportLineErrorJudgesEveryCode) {
  // Row order matters near the end: LINEERR_REINIT shuts Telephony down, so the row after it runs
  // on a closed service.
  const LineErrorCase cases[] = {
      {0, true, IDOK, 1, "", false},
      {17, true, IDOK, 0, "", false},  // a request identifier
      {LINEERR_OPERATIONUNAVAIL, true, IDOK, 0, "", false},
      {LINEERR_ALLOCATED, true, IDOK, 0, "", false},
      {LINEERR_INIFILECORRUPT, false, IDCANCEL, 0, "Warning", true},
      {LINEERR_INVALLOCATION, false, IDOK, 1, "Warning", true, true},
      {LINEERR_INVALCARD, false, IDOK, 1, "Warning", true, true},
      {LINEERR_NODRIVER, false, IDOK, 0, "Warning", true},
      {LINEERR_NOMEM, false, IDOK, 0, "Error", true},
      {LINEERR_OPERATIONFAILED, false, IDOK, 0, "", true},
      {LINEERR_OPERATIONFAILED, true, IDOK, 0, "Error", true},
      {LINEERR_RESOURCEUNAVAIL, false, IDRETRY, 0, "", true},
      {LINEERR_RESOURCEUNAVAIL, true, IDRETRY, 1, "Warning", true},
      {LINEERR_RESOURCEUNAVAIL, true, IDCANCEL, 0, "Warning", true},
      {LINEERR_REINIT, true, IDOK, 0, "", false},
      {LINEERR_NOMULTIPLEINSTANCE, false, IDOK, 0, "Warning", true},
  };
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  for (const LineErrorCase& c : cases) {
    // With a fresh desktop for the row, Boxes() holds nothing from earlier rows, and an answer
    // queued for a box that does not show is dropped here instead of answering a later one.
    FakeDesktop boxes;
    core.desktop = &boxes;
    // Without this reset a row that expects 0, such as LINEERR_REINIT, would still see the notice
    // set by the row before it.
    core.notices.LastNoticeId = 0;
    ShowError(c.showError);
    boxes.QueueAnswer(c.answer);
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " show error " << c.showError);
    // The service's record of calls keeps growing through the loop, so the row is judged by how
    // many dialogs it adds: one for LINEERR_INVALLOCATION and LINEERR_INVALCARD, none for the
    // others.
    const size_t dialogs = Calls("lineTranslateDialog").size();
    EXPECT_EQ(ReportLineError(core, c.code), c.expected);
    const auto shown = boxes.Boxes();
    if (c.caption[0] == '\0') {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].caption, c.caption);
    }
    EXPECT_EQ(core.notices.LastNoticeId, c.setsTapiNotice ? kNoticeTapiError : 0);
    EXPECT_EQ(Calls("lineTranslateDialog").size(), dialogs + (c.opensDialog ? 1 : 0));
  }
  // The last row's desktop ended with the loop, so core must point at the fixture's own again
  // before anything else shows a box or writes a trace.
  core.desktop = &desktop;
  // The re-initialisation shut Telephony down.
  EXPECT_EQ(core.telephony->LineApp, 0u);
  // 65540 is 0x00010004, version 1.4. No number is at hand when an error opens the dialog, hence
  // "(none)"; the settings form passes its number instead.
  EXPECT_EQ(Calls("lineTranslateDialog")[0], "lineTranslateDialog 0 65540 (none)");
}

TEST_F(LineQueries, PrepareTapiBufferReusesAGivenBufferLargeEnough) {
  TapiBuffer first = PrepareTapiBuffer(core, {}, 100, "label");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.TotalSize(), 100u);
  // Marks a byte inside the 60 bytes asked for next, so that the check below can tell a cleared
  // record from one still holding old contents.
  first.Data()[50] = 0x5A;
  const uint8_t* storage = first.Data();
  // The buffer is handed over by move and comes back as the result. 60 fits in the 100 already
  // there, so the storage stays the same and is zeroed for its next use.
  TapiBuffer again = PrepareTapiBuffer(core, std::move(first), 60, "label");
  EXPECT_EQ(again.Data(), storage);
  EXPECT_EQ(again.TotalSize(), 100u);  // its real size, not the size asked for
  EXPECT_EQ(again.Data()[50], 0);
  EXPECT_TRUE(desktop.Traces().empty());

  // 300 does not fit in 100, so the storage is replaced. This is the first step to leave a trace:
  // the label given by the caller, then the reason.
  TapiBuffer larger = PrepareTapiBuffer(core, std::move(again), 300, "lineGetDevCaps");
  EXPECT_EQ(larger.TotalSize(), 300u);
  EXPECT_EQ(desktop.Traces(),
            (std::vector<std::string>{"lineGetDevCaps", "Reallocating structure"}));

  // More than a record can take: the out-of-memory box, and no buffer.
  EXPECT_FALSE(PrepareTapiBuffer(core, {}, 0xFFFFFFF0u, "huge"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Out of Memory error, canceling action."});
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
}

TEST_F(LineQueries, RecordsGrowToTheSizeTheServiceNeeds) {
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  // The first offer of 1264 bytes is too small for this, so the reader must ask again with the
  // 3000 the service names. That is why lineGetDevCaps is recorded twice below.
  service->lines[0].capsNeeded = 3000;
  TapiBuffer caps = GetLineCaps(core, {}, 0, kTapiVersion);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps.TotalSize(), 3000u);
  EXPECT_EQ(caps.As<HoraltaLineDevCaps>()->mediaModes, LINEMEDIAMODE_DATAMODEM);
  EXPECT_EQ(caps.Text(caps.As<HoraltaLineDevCaps>()->lineNameSize,
                      caps.As<HoraltaLineDevCaps>()->lineNameOffset),
            "Fake modem");

  // Each reader's first size.
  EXPECT_TRUE(GetAddressStatus(core, {}, 1, 0));
  EXPECT_TRUE(GetCallStatus(core, {}, 1));
  EXPECT_TRUE(GetAddressCaps(core, {}, 0, 0, kTapiVersion, 0));
  service->translateNeeded = 1500;
  const TapiBuffer translated = TranslateNumber(core, {}, 0, kTapiVersion, "+49 (531) 512038");
  ASSERT_TRUE(translated);
  // This refers into the memory of translated, which must outlive it. The string is found by the
  // size and offset stored in the record itself.
  const auto& out = *translated.As<HoraltaLineTranslateOutput>();
  EXPECT_EQ(translated.Text(out.dialableStringSize, out.dialableStringOffset), "+49 (531) 512038");
  // The full order of offers: the device caps and the translation grow once, to 3000 and 1500,
  // while the three records between them fit at their first size.
  EXPECT_EQ(service->offered,
            (std::vector<std::string>{"lineGetDevCaps 1264", "lineGetDevCaps 3000",
                                      "lineGetAddressStatus 1088", "lineGetCallStatus 1060",
                                      "lineGetAddressCaps 1204", "lineTranslateOutput 1064",
                                      "lineTranslateOutput 1500"}));
  EXPECT_EQ(Calls("lineTranslateAddress")[0],
            "lineTranslateAddress 0 0 2 +49 (531) 512038");  // card 0, cancel call waiting
}

// The warning shows although show error is off, so it does not depend on that setting. The single
// lineTranslateAddress call shows that a refused number is not tried again.
TEST_F(LineQueries, AnUntranslatableNumberSaysSoAndGivesUp) {
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  ShowError(false);
  service->translateResult = LINEERR_INVALADDRESS;
  EXPECT_FALSE(TranslateNumber(core, {}, 0, kTapiVersion, "12#"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Unable to translate phone number"});
  EXPECT_EQ(Captions(), std::vector<std::string>{"Warning"});
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
  EXPECT_EQ(Calls("lineTranslateAddress").size(), 1u);
}

TEST_F(LineQueries, VersionsAreAgreedForCallsAndForTheList) {
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  service->lines.push_back(fake_telephony::Line{});
  service->lines[1].lowVersion = service->lines[1].highVersion = HORALTA_TAPI_VERSION_1_3;
  EXPECT_EQ(NegotiateLineVersion(core, 0), HORALTA_TAPI_VERSION_1_4);
  EXPECT_EQ(NegotiateLineVersion(core, 1), 0u);
  EXPECT_TRUE(Traced("lineNegotiateAPIVersion, INCOMPATIBLEAPIVERSION."));
  EXPECT_EQ(NegotiateListVersion(core, 1), HORALTA_TAPI_VERSION_1_3);
  EXPECT_EQ(NegotiateListVersion(core, 5), 0u);  // no such line: given up silently
  service->lines[1].lowVersion = service->lines[1].highVersion = 0x00020000;
  EXPECT_EQ(NegotiateListVersion(core, 1), 0u);
  EXPECT_TRUE(Traced("INCOMPATIBLEAPIVERSION in Dial Dialog."));
  EXPECT_TRUE(desktop.Boxes().empty());
}

// One way of spoiling a usable line and what VerifyUsableLine must make of it. An empty trace
// means that none is checked. opened says whether lineOpen is attempted, even when the attempt
// fails.
struct UsableCase {
  const char* name;
  void (*script)(fake_telephony::Line&);
  int code;
  const char* trace;
  bool opened;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const UsableCase& c, std::ostream* os) { *os << c.name; }

class VerifyLine : public TelephonyTest, public testing::WithParamInterface<UsableCase> {};

TEST_P(VerifyLine, GivesItsCode) {
  const UsableCase& c = GetParam();
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  ShowError(false);
  c.script(service->lines[0]);
  EXPECT_EQ(VerifyUsableLine(core, 0), c.code);
  if (c.trace[0] != '\0') {
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
  // Codes 2, 3 and 4 are settled from the line's capabilities without opening it. Code 1 comes up
  // both ways: without an open when no version is agreed, and after an open that fails.
  EXPECT_EQ(service->Count("lineOpen"), c.opened ? 1 : 0);
  // A line opened for the check is closed again.
  const bool wasOpen = c.code == 0 || c.code == 6 || c.code == 7;
  // A close is owed only for an open that succeeded. The "Held" row, for example, attempts one
  // lineOpen, gets LINEERR_ALLOCATED and must not call lineClose.
  EXPECT_EQ(service->Count("lineClose"), wasOpen ? 1 : 0);
}

// A row changes one property and leaves the rest usable, so the code can come from nothing else.
// The names become part of the test names, where GoogleTest allows no spaces and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Codes, VerifyLine,
    testing::Values(
        UsableCase{"Usable", [](fake_telephony::Line&) {}, 0,
                   "Line is suitable and available for use.", true},
        UsableCase{"NoVersion",
                   [](fake_telephony::Line& l) { l.lowVersion = l.highVersion = 0x00010003; }, 1,
                   "", false},
        UsableCase{"NoVoice", [](fake_telephony::Line& l) { l.bearerModes = 0; }, 2,
                   "LINEBEARERMODE_VOICE not supported", false},
        UsableCase{"NoDataModem", [](fake_telephony::Line& l) { l.mediaModes = 0; }, 3,
                   "LINEMEDIAMODE_DATAMODEM not supported", false},
        UsableCase{"NoMakeCall", [](fake_telephony::Line& l) { l.lineFeatures = 0; }, 4,
                   "LINEFEATURE_MAKECALL not supported", false},
        UsableCase{"Held", [](fake_telephony::Line& l) { l.openResult = LINEERR_ALLOCATED; }, 5,
                   "Line is already in use by a non-TAPI app or another Service Provider.", true},
        UsableCase{"OpenFails",
                   [](fake_telephony::Line& l) { l.openResult = LINEERR_OPERATIONFAILED; }, 1, "",
                   true},
        UsableCase{"AddressBusy", [](fake_telephony::Line& l) { l.addressFeatures = 0; }, 6,
                   "LINEADDRFEATURE_MAKECALL not available", true},
        UsableCase{"NoDataModemClass",
                   [](fake_telephony::Line& l) { l.lineIdResult = LINEERR_INVALDEVICECLASS; }, 7,
                   "", true}),
    [](const testing::TestParamInfo<UsableCase>& p) { return p.param.name; });

TEST_F(LineQueries, GeneralMessages) {
  // A line warning says a call is being closed only while there is one.
  ShowLineWarning(core, "Line selected is now disconnected.");
  // Any handle other than 0 counts as a call in progress. The box then gains the second line,
  // while the trace keeps the plain text.
  core.telephony->CallHandle = 5;
  ShowLineWarning(core, "Line selected is now disconnected.");
  core.telephony->CallHandle = 0;
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Line selected is now disconnected.",
                         "Line selected is now disconnected.\nClosing existing call."}));
  EXPECT_EQ(desktop.Traces(), (std::vector<std::string>{"Line selected is now disconnected.",
                                                        "Line selected is now disconnected."}));
  EXPECT_EQ(core.notices.LastNoticeId, 0);

  // The modem setup: 0 whether it was opened, refused or unavailable.
  int opened = 0;
  // Succeeds on the first launch and fails on the next. The answers Yes, No, Yes therefore cover
  // opened, refused and unavailable, and leave opened at 2 because No launches nothing.
  core.telephony->OpenModemSetup = [&] { return ++opened == 1; };
  desktop.QueueAnswer(IDYES);
  EXPECT_EQ(OfferModemSetup(core), 0);
  desktop.QueueAnswer(IDNO);
  EXPECT_EQ(OfferModemSetup(core), 0);
  desktop.QueueAnswer(IDYES);
  EXPECT_EQ(OfferModemSetup(core), 0);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(Texts().back(), "Unable to launch the Modem Control Panel");
  // Boxes 0 and 1 are the two line warnings above, so index 2 is the first offer of the modem
  // setup.
  EXPECT_EQ(desktop.Boxes()[2].buttons, BoxButtons::YesNo);
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
}

TEST(ModemManager, TheHintNamesTheUdevVariableOnlyWhenItRuns) {
  const std::string proc = MakeTempDir("horalta-proc");
  // Lays out a process as /proc does: a directory named by its id, with the command name and a
  // newline in comm. The reader has to cope with that newline to match the name.
  auto process = [&](const std::string& pid, const std::string& command) {
    mkdir((proc + "/" + pid).c_str(), 0755);
    std::ofstream(proc + "/" + pid + "/comm") << command << "\n";
  };
  process("1", "systemd");
  // Begins with the right name but is another program, so the hint must compare the whole name.
  // The "self" directory below has no comm and must not upset the search.
  process("812", "ModemManagerX");
  mkdir((proc + "/self").c_str(), 0755);
  EXPECT_EQ(ModemManagerHint(proc), "");
  process("904", "ModemManager");
  const std::string hint = ModemManagerHint(proc);
  EXPECT_NE(hint.find("ModemManager"), std::string::npos);
  EXPECT_NE(hint.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos);
  EXPECT_NE(hint.find("(with the modem's device name)"), std::string::npos);
  // Given the line's device, the rule names it: by its USB ids when udev
  // knows the modem, which hold whatever number the device gets.
  EXPECT_NE(ModemManagerHint(proc, "/dev/ttyACM3").find("KERNEL==\"ttyACM3\""), std::string::npos);
  std::ofstream(proc + "/serial-devices") << test::kUsbModem;
  // The variable holds for the whole process, so it is pointed elsewhere as soon as the hint is
  // built, before RemoveTree deletes the file it names.
  setenv("HORALTA_SERIAL_DEVICES", (proc + "/serial-devices").c_str(), 1);
  const std::string byIds =
      ModemManagerHint(proc, "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00");
  setenv("HORALTA_SERIAL_DEVICES", "/nonexistent/horalta-serial-devices", 1);
  EXPECT_NE(byIds.find("ATTRS{idVendor}==\"0baf\", ATTRS{idProduct}==\"0303\""), std::string::npos)
      << byIds;
  EXPECT_EQ(byIds.find("(with the modem's device name)"), std::string::npos) << byIds;
  // A process directory that cannot be read gives no hint, the same as when ModemManager is not
  // running.
  EXPECT_EQ(ModemManagerHint("/nonexistent/proc"), "");
  RemoveTree(proc);
}

TEST(TelephonyLibrary, TheVariableNamesAnotherFileAndTheSonameIsTheDefault) {
  // A value inherited from the environment would hide the default. An empty value, tried further
  // down, counts as none.
  unsetenv("HORALTA_TELEPHONY_LIBRARY");
  EXPECT_EQ(TelephonyLibraryPath(), "libhoralta-telephony.so.1");
  setenv("HORALTA_TELEPHONY_LIBRARY", "/tmp/other.so", 1);
  EXPECT_EQ(TelephonyLibraryPath(), "/tmp/other.so");
  setenv("HORALTA_TELEPHONY_LIBRARY", "", 1);
  EXPECT_EQ(TelephonyLibraryPath(), "libhoralta-telephony.so.1");
  unsetenv("HORALTA_TELEPHONY_LIBRARY");
}

}  // namespace
}  // namespace horalta::test
