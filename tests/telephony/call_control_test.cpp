// Call control against the scripted service: starting and shutting down,
// placing a call and its failures, dialing in parts, the service's
// messages, the hand-over of the connected line and ending the call.
#include "telephony/call_control.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "serial/pty_fixture.h"
#include "sync/scheduler.h"
#include "telephony/settings_form.h"
#include "telephony_fixture.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

using CallControl = TelephonyTest;

// A path that names no library makes the binding fail to load, so neither OpenTelephony nor
// PlaceCall gets as far as the scripted service. LastNoticeId separates the two halves of the
// test: with the box just shown it holds the reason, and set back to 0 it stands for a later run
// that has to raise the notice itself.
TEST_F(CallControl, WithoutTheServiceTheUserIsToldOnceAndEachRunsNoticeSaysWhy) {
  core.telephony->binding = TelephonyBinding("/nonexistent/libhoralta-telephony.so.1");
  // The first run: the box says how to do without Telephony, whatever Show
  // Error says, and the run's record names the reason.
  ShowError(false);
  EXPECT_EQ(OpenTelephony(core, nullptr), 0);
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  // Both calls fail for the same cause, and one box covers them. The box replaces the notice here:
  // the id is recorded, but nothing is left waiting that would repeat the message.
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_NE(desktop.Boxes()[0].text.find("Use TAPI"), std::string::npos);
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeServiceMissing);
  EXPECT_FALSE(AnyNoticeWaiting(core));
  EXPECT_FALSE(core.telephony->CallInProgress);
  EXPECT_FALSE(core.telephony->Initialising);

  // A later run raises the notice, once however often it tries.
  core.notices.LastNoticeId = 0;
  EXPECT_EQ(OpenTelephony(core, nullptr), 0);
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  // The notice waits instead of opening a box, so the count is still the one from the first run.
  // ShowPendingNotices then turns it into a box, and its result of 1 shows that two failed tries
  // queued a single notice.
  EXPECT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_EQ(NoticeText(core, kNoticeServiceMissing), "Telephony service not installed.");
  EXPECT_EQ(ShowPendingNotices(core), 1);
  EXPECT_EQ(desktop.Boxes().back().text, "Telephony service not installed.");
  // Closing reports success even though Telephony was never started, so a caller need not know
  // whether the start worked.
  EXPECT_EQ(CloseTelephony(core), 1);
}

TEST_F(CallControl, OpenTelephonyStartsOnceRefusesReentryAndRetriesOnRequest) {
  core.telephony->Initialising = true;  // as if re-entered from a dispatched message
  EXPECT_EQ(OpenTelephony(core, nullptr), 0);
  EXPECT_EQ(service->Count("lineInitialize"), 0);
  core.telephony->Initialising = false;

  // One scripted failure, then the service's normal answer. The retry chosen in the box makes
  // OpenTelephony call lineInitialize again within the same call, which gives the two entries
  // checked below.
  service->initializeResults = {LINEERR_RESOURCEUNAVAIL};
  desktop.QueueAnswer(IDRETRY);
  EXPECT_EQ(OpenTelephony(core, nullptr), 1);
  EXPECT_EQ(Calls("lineInitialize"),
            (std::vector<std::string>{"lineInitialize Linevox", "lineInitialize Linevox"}));
  EXPECT_EQ(core.telephony->DeviceCount, 1u);
  EXPECT_TRUE(Traced("Tapi initialized."));
  // Telephony is already open, so this returns 1 without touching the service: the count stays at
  // the two calls of the retry above.
  EXPECT_EQ(OpenTelephony(core, nullptr), 1);
  EXPECT_EQ(service->Count("lineInitialize"), 2);
}

TEST_F(CallControl, AReinitIsWaitedOutOnceWhileTheLoopRuns) {
  // Two results are needed: the first starts the pause, the second is met by the one repeat after
  // it. With a single entry the repeat would succeed and the giving up would go untested.
  service->initializeResults = {LINEERR_REINIT, LINEERR_REINIT};
  bool ticked = false;
  // Queued before the call, this task can run only if OpenTelephony dispatches the loop during its
  // pause. A plain sleep would leave ticked false.
  desktop.PostTask([&] { ticked = true; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenTelephony(core, nullptr), 0);
  // The bound sits a little under five seconds, so the test really takes that long to run.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_TRUE(ticked);  // the pause dispatched what came meanwhile
  EXPECT_EQ(service->Count("lineInitialize"), 2);
  // Both refusals together lead to one box, and the failure is recorded as the run's last notice.
  ASSERT_EQ(Captions(), std::vector<std::string>{"Warning"});
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
}

// Two ways to have no lines: lineInitialize refuses with LINEERR_NODEVICE, or it succeeds and
// reports none. Both ask whether to open the modem setup, and the queued IDYES accepts.
TEST_F(CallControl, NoLineDevicesOffersTheModemSetup) {
  service->initializeResults = {LINEERR_NODEVICE};
  desktop.QueueAnswer(IDYES);
  int opened = 0;
  // The hook counts how often it is opened and reports success, as the count is above 0 after the
  // increment.
  core.telephony->OpenModemSetup = [&] { return ++opened > 0; };
  EXPECT_EQ(OpenTelephony(core, nullptr), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(Traced("No devices installed."));

  // Started, but without lines: the call gives up, and no setup can be
  // opened this time.
  service->lines.clear();
  // With no hook there is nothing to launch, so accepting the question leads to a further box,
  // which is why the last text is the one checked.
  core.telephony->OpenModemSetup = nullptr;
  desktop.QueueAnswer(IDYES);
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  EXPECT_EQ(Texts().back(), "Unable to launch the Modem Control Panel");
  EXPECT_FALSE(core.telephony->CallInProgress);
}

// A shutdown that the service refuses still counts as closed: the result is 1 and the handle is
// cleared. The box comes although Show Error is off.
TEST_F(CallControl, CloseTelephonyShutsDownAndReportsAFailedShutdown) {
  service->shutdownResult = LINEERR_OPERATIONFAILED;
  ShowError(false);
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  EXPECT_EQ(CloseTelephony(core), 1);
  EXPECT_EQ(core.telephony->LineApp, 0u);
  ASSERT_EQ(Captions(), std::vector<std::string>{"Unable to Use Line"});
  EXPECT_EQ(Texts()[0], "lineShutdown unhandled error: ");
  EXPECT_TRUE(Traced("TAPI uninitialized."));
  // LineApp is 0 by now, so the second close returns 1 without another lineShutdown. Had the
  // failed shutdown kept the handle, the count would be 2.
  EXPECT_EQ(CloseTelephony(core), 1);
  EXPECT_EQ(service->Count("lineShutdown"), 1);
}

// A call that is placed, connects, hands its line over and is hung up.
TEST_F(CallControl, AConnectedCallHandsItsLineToTheReaderAndIsDroppedAtItsEnd) {
  // The test writes to one end of the pseudo-terminal as the modem would, and the service hands
  // the other end to the program as the connected line.
  PtyPair modem;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int slave = open(modem.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  // Raw mode turns off echo, line editing and the translation of carriage returns, so the reader
  // gets the bytes as they were sent.
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);  // as the service leaves a connected line
  service->callFd = slave;
  service->callIdNeeded = 2000;  // the call's id record asks for more than 1048 bytes
  // An arbitrary value that is easy to recognise: the connection must copy it into
  // TeljjyCountdown, which is checked for 17 below.
  core.settings.TdkWait = 17;
  core.run.StopListening = 0;  // as the run's start leaves it
  // The hook runs after a scripted function. The states it posts stay queued until the loop runs,
  // so Dial returns with the call in progress but not yet connected, and the two stages can be
  // checked apart.
  service->after = [&](const std::string& function) {
    if (function == "lineMakeCall") {
      service->PostCallState(LINECALLSTATE_DIALING);
      service->PostCallState(LINECALLSTATE_CONNECTED);
    }
  };
  ASSERT_TRUE(Dial());
  EXPECT_TRUE(core.telephony->CallInProgress);
  EXPECT_TRUE(Traced("DialCallInParts succeeded."));
  EXPECT_EQ(Calls("lineSetStatusMessages").size(), 1u);
  EXPECT_NE(Calls("lineSetStatusMessages")[0].find("00BFFFFF 1FF"), std::string::npos);
  EXPECT_EQ(Calls("lineMakeCall"), std::vector<std::string>{"lineMakeCall 555-0100 [555-0100]"});

  desktop.RunPendingTasks();  // the call's states arrive
  EXPECT_TRUE(Traced("Dialing"));
  EXPECT_TRUE(Traced("Connected!  Starting communications!"));
  EXPECT_TRUE(core.telephony->CommStarted);
  EXPECT_TRUE(core.serial.connected);
  EXPECT_EQ(core.run.TeljjyCountdown, 17);
  // The service notes the size of each buffer it is offered. The first offer of 1048 bytes is too
  // small for the 2000 asked for, so a second lineGetID with a buffer of that size must follow.
  const auto& offered = service->offered;
  EXPECT_NE(std::find(offered.begin(), offered.end(), "lineGetID 1048"), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), "lineGetID 2000"), offered.end());

  // The serial reader reads the handed-over line.
  modem.Send("07 12 01 10 00 00 0 MEZ\r\n");
  // The reader delivers the line in its own time, so the test waits for it instead of looking
  // once.
  ASSERT_TRUE(WaitFor([&] { return !Lines().empty(); }));
  EXPECT_EQ(Lines()[0], "07 12 01 10 00 00 0 MEZ");

  // A second connected message does nothing more.
  service->PostCallState(LINECALLSTATE_CONNECTED);
  desktop.RunPendingTasks();
  // The two entries are the short offer and the larger one after it. Handling the repeated message
  // as a new connection would add more and hand the line over again.
  EXPECT_EQ(Calls("lineGetID 4").size(), 2u);

  // The hang-up: the line back from the reader, the call dropped until
  // idle, deallocated, the line closed; its idle state is no failure.
  service->callState = LINECALLSTATE_CONNECTED;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_FALSE(core.serial.connected);
  EXPECT_EQ(service->Count("lineDrop"), 1);
  EXPECT_EQ(service->Count("lineDeallocateCall"), 1);
  EXPECT_EQ(Calls("lineClose").size(), 3u);  // two checks of the line, and the call's
  for (const char* trace : {"Stopping Call in progress", "Call Dropped.", "Call Deallocated.",
                            "Line Closed.", "Call stopped"})
    EXPECT_TRUE(Traced(trace)) << trace;
  EXPECT_FALSE(AnyNoticeWaiting(core));
  EXPECT_EQ(core.run.CallEnded, 1);
  EXPECT_FALSE(core.telephony->CallInProgress);
  // The handle goes back to 0 with the call, so later messages that carry the old handle no longer
  // match a call.
  EXPECT_EQ(core.telephony->CallHandle, 0u);
  close(slave);
}

TEST_F(CallControl, ALineThatCannotBeHandedOverEndsTheCall) {
  service->callFd = -1;  // the service hands over no descriptor
  service->after = [&](const std::string& function) {
    if (function == "lineMakeCall") service->PostCallState(LINECALLSTATE_CONNECTED);
  };
  // Dialing itself succeeds. The failure shows up when the connected message is dispatched and the
  // line's descriptor is asked for, so it has to end the call from inside the message handling.
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  EXPECT_FALSE(core.telephony->CallInProgress);
  EXPECT_FALSE(core.serial.connected);
  EXPECT_FALSE(Traced("Connected!  Starting communications!"));
  EXPECT_EQ(core.run.CallEnded, 1);
}

// One way for a line to change after the dialog accepted it, and the box that PlaceCall must
// answer with. The script is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct PlaceFailure {
  const char* name;
  void (*script)(fake_telephony::Line& line);
  bool showError;
  const char* caption;  // the last box; "" when none
  const char* text;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the bytes of the struct.
void PrintTo(const PlaceFailure& f, std::ostream* os) { *os << f.name; }

class PlaceCallFailure : public TelephonyTest, public testing::WithParamInterface<PlaceFailure> {};

// The line passes the dialog's check and then changes under the call: each
// check of PlaceCall ends the call with its box.
TEST_P(PlaceCallFailure, EndsTheCallWithItsBox) {
  // The script must not run before the dialog's second translation. Earlier, the dialog itself
  // would refuse the line, and PlaceCall's own checks would not be reached.
  const PlaceFailure& f = GetParam();
  ShowError(f.showError);
  service->after = [&](const std::string& function) {
    // The hidden dialog translates twice: when it opens and when it confirms.
    if (function == "lineTranslateAddress" && service->translated.size() == 2)
      f.script(service->lines[0]);
  };
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  EXPECT_FALSE(core.telephony->CallInProgress);
  EXPECT_EQ(service->Count("lineMakeCall"), 0);
  // The failure is recorded for the run whether or not a box was allowed, as the HeldQuietly case
  // shows.
  EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
  if (f.caption[0] == '\0') {
    // The text after the macro is evaluated only when the expectation fails, and then there is at
    // least one box, so taking element 0 is valid.
    EXPECT_TRUE(desktop.Boxes().empty()) << Texts()[0];
  } else {
    ASSERT_FALSE(desktop.Boxes().empty());
    // The last box is the one compared, and its text only by its beginning.
    EXPECT_EQ(desktop.Boxes().back().caption, f.caption);
    // A running ModemManager adds its hint after the text.
    EXPECT_EQ(desktop.Boxes().back().text.rfind(f.text, 0), 0u) << desktop.Boxes().back().text;
  }
  EXPECT_EQ(core.run.CallEnded, 1);
}

// The three missing capabilities give their box even with Show Error off; for them the caption
// names the capability and the text is the general sentence. Held and HeldQuietly share one script
// and differ in Show Error alone, which decides between a box and none. The last argument supplies
// the test names, so the names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EachCheck, PlaceCallFailure,
    testing::Values(
        PlaceFailure{"NoVoice", [](fake_telephony::Line& l) { l.bearerModes = 0; }, false,
                     "The selected line doesn't support VOICE capabilities",
                     "Error on Requested line"},
        PlaceFailure{"NoDataModem", [](fake_telephony::Line& l) { l.mediaModes = 0; }, false,
                     "The selected line doesn't support DATAMODEM capabilities",
                     "Error on Requested line"},
        PlaceFailure{"NoMakeCall", [](fake_telephony::Line& l) { l.lineFeatures = 0; }, false,
                     "The selected line doesn't support MAKECALL capabilities",
                     "Error on Requested line"},
        PlaceFailure{"Held", [](fake_telephony::Line& l) { l.openResult = LINEERR_ALLOCATED; },
                     true, "Unable to Use Line",
                     "Line is already in use by a non-TAPI application or by another TAPI "
                     "Service Provider."},
        PlaceFailure{"HeldQuietly",
                     [](fake_telephony::Line& l) { l.openResult = LINEERR_ALLOCATED; }, false, "",
                     ""},
        PlaceFailure{"OpenFails",
                     [](fake_telephony::Line& l) { l.openResult = LINEERR_OPERATIONFAILED; }, true,
                     "Unable to Use Line", "Error on Requested line"},
        PlaceFailure{"AddressBusy", [](fake_telephony::Line& l) { l.addressFeatures = 0; }, true,
                     "Unable to Use Line", "Requested line is already in use"},
        PlaceFailure{"NoVersion",
                     [](fake_telephony::Line& l) { l.lowVersion = l.highVersion = 0x00020000; },
                     true, "Unable to Use Line", "Line Version unsupported by this Sample"}),
    [](const testing::TestParamInfo<PlaceFailure>& p) { return p.param.name; });

// The dialog's check refuses the saved line with the box that says why;
// the call ends there, without blaming the line's version as well.
TEST_F(CallControl, AnUnusableSavedLineEndsTheCallWithItsRefusalAlone) {
  // Each script spoils the line before the dialog looks at it, unlike the PlaceCallFailure cases,
  // where the line changes after the dialog's check.
  struct Case {
    const char* name;
    void (*script)(fake_telephony::Line& line);
    const char* refusal;
  } cases[] = {
      {"no data modem", [](fake_telephony::Line& l) { l.mediaModes = 0; },
       "The selected line doesn't support DATAMODEM capabilities"},
      {"held", [](fake_telephony::Line& l) { l.openResult = LINEERR_ALLOCATED; },
       "The selected line is already in use by a non-TAPI application"},
      {"modem missing", [](fake_telephony::Line& l) { l.lineIdResult = LINEERR_NODEVICE; },
       "The selected line doesn't support the COMM/DATAMODEM device class"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one service. A fresh line undoes the change of the case before, which would
    // otherwise be refused first and hide the new cause.
    service->lines[0] = fake_telephony::Line{};
    c.script(service->lines[0]);
    // Boxes pile up over the cases, so the count is taken before the call and must grow by exactly
    // one: the refusal, with no second box about the version.
    const size_t before = desktop.Boxes().size();
    EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
    // A refused line leaves no device selected, which is what -1 stands for here.
    EXPECT_EQ(core.telephony->DeviceId, -1);
    ASSERT_EQ(desktop.Boxes().size(), before + 1);
    // A search with rfind from position 0 can match at the start only, so comparing its result
    // with 0 tests for a prefix.
    EXPECT_EQ(desktop.Boxes().back().text.rfind(c.refusal, 0), 0u) << desktop.Boxes().back().text;
    EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
    EXPECT_EQ(service->Count("lineMakeCall"), 0);
    EXPECT_FALSE(core.telephony->CallInProgress);
    EXPECT_EQ(core.run.CallEnded, 1);
    // Cleared by hand, so that the 1 expected in the next case comes from that case's own call.
    core.run.CallEnded = 0;
  }
}

// A cause met again in the same run (at each step of an attempt, or in each
// of its attempts) is told once: its box, or its question, whose repeat
// counts as declined. The next run tells it again.
TEST_F(CallControl, EachBoxIsShownOnceARun) {
  // The box is compared by its beginning, and the script acts on the whole service because the
  // causes lie in different functions.
  struct Case {
    const char* name;
    void (*script)(fake_telephony::Service& s);
    const char* text;  // how the box begins
  } cases[] = {
      {"no line devices",
       [](fake_telephony::Service& s) { s.initializeResults.assign(8, LINEERR_NODEVICE); },
       "There are no devices configured for Telephony use."},
      {"damaged dialing settings",
       [](fake_telephony::Service& s) { s.translateResult = LINEERR_INIFILECORRUPT; },
       "Configuration information relating to Telephony services appears to be corrupt."},
      {"a number that cannot be translated",
       [](fake_telephony::Service& s) { s.translateResult = LINEERR_INVALADDRESS; },
       "Unable to translate phone number"},
  };
  core.settings.TAPI = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Telephony left open by the previous cause would make OpenTelephony return 1 at once, and the
    // results scripted for the next cause would not be met. It is therefore closed before the
    // service is replaced.
    CloseTelephony(core);
    *service = fake_telephony::Service{};
    // The script is applied once and has to last for both runs. Two runs of two attempts, each
    // with an OpenTelephony and a PlaceCall that may try to start, come to 2 x 2 x 2 = 8, the
    // number of LINEERR_NODEVICE results in the first case.
    c.script(*service);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const size_t before = desktop.Boxes().size();
      // Arming a run is what lets a cause be told again; without it the second pass would find no
      // new box.
      ArmMenuRun(core);
      // Two attempts, each starting Telephony and placing the call.
      for (int attempt = 0; attempt < 2; ++attempt) {
        OpenTelephony(core, nullptr);
        EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
      }
      // Only this run's boxes count, from index before on, and of those the ones that begin with
      // the cause's text, as a run may show others too.
      std::vector<std::string> shown;
      for (size_t i = before; i < desktop.Boxes().size(); ++i) {
        if (desktop.Boxes()[i].text.rfind(c.text, 0) == 0) shown.push_back(desktop.Boxes()[i].text);
      }
      EXPECT_EQ(shown.size(), 1u) << testing::PrintToString(Texts());
      EXPECT_EQ(core.notices.LastNoticeId, kNoticeTapiError);
      EXPECT_EQ(service->Count("lineMakeCall"), 0);
      SwitchTickMode(core, core.settings.DisplayPeriod);  // the run ends
    }
  }
}

TEST_F(CallControl, PlaceCallDuringACallOnlyTraces) {
  // The flag alone stands for a running call. PlaceCall must look at it before anything else: the
  // service is not even started, and the one trace is all that happens.
  core.telephony->CallInProgress = true;
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  EXPECT_EQ(service->Count("lineInitialize"), 0);
  EXPECT_EQ(desktop.Traces(), std::vector<std::string>{"A call is already being handled"});
  // No call was made that the flag could belong to, so it is taken back before the fixture is torn
  // down.
  core.telephony->CallInProgress = false;
}

TEST_F(CallControl, TheSettingsModeNeverDials) {
  int shown = 0;
  int answer = 1;
  // The hook plays the visible dialog: it opens the form and then confirms or cancels it,
  // depending on answer. It holds answer by reference, so the assignment between the two calls
  // changes what the second one does.
  core.telephony->ShowVisibleSettings = [&](Core& c, SettingsForm& form, void*) {
    ++shown;
    // The in-progress flag is up while the dialog is shown, which keeps a second PlaceCall out
    // during that time.
    EXPECT_TRUE(c.telephony->CallInProgress);
    OpenSettingsForm(c, form);
    return answer == 1 ? ConfirmSettings(c, form) : 0;
  };
  // In mode 2 the result is the dialog's own: 1 when confirmed, 0 when cancelled. Neither leads to
  // lineMakeCall.
  EXPECT_EQ(PlaceCall(core, nullptr, 2), 1);
  answer = 0;
  EXPECT_EQ(PlaceCall(core, nullptr, 2), 0);
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(core.telephony->CallInProgress);
  EXPECT_EQ(service->Count("lineMakeCall"), 0);
  // The form has gone by the time PlaceCall returns, so the pointer to it must not remain.
  EXPECT_EQ(core.telephony->SettingsDialog, nullptr);
}

// A number, what the line claims to manage by itself, and the parts in which the number must then
// reach the service.
struct SplitCase {
  const char* name;
  const char* number;
  // Each flag set here lets one character stay in the number: dial tone for "W", quiet for "@",
  // billing for "$". A character whose flag is missing splits the number there.
  uint32_t devCapFlags;
  // Whether the address accepts a number in parts. Without it a number that needs a split is
  // refused before anything is dialed.
  bool partialDial;
  bool showError;
  std::vector<int32_t> replies;         // the service's replies to the dial requests
  // A part ending in ";" tells Telephony that more digits follow, so the last part has none.
  std::vector<std::string> dialed;      // lineMakeCall's number, then lineDial's
  std::vector<std::string> pauseTexts;  // the boxes
  bool dialing;                         // still dialing afterwards
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class DialInParts : public TelephonyTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(DialInParts, SplitsWhereTheLineCannotDialItself) {
  const SplitCase& c = GetParam();
  ShowError(c.showError);
  // The number dialed is the Host entry of the chosen country.
  core.settings.Host[core.settings.Country] = c.number;
  service->lines[0].devCapFlags = c.devCapFlags;
  service->lines[0].addrCapFlags = c.partialDial ? LINEADDRCAPFLAGS_PARTIALDIAL : 0;
  service->replies.assign(c.replies.begin(), c.replies.end());
  core.telephony->InRun = true;  // a run's call, where other boxes are told once
  EXPECT_EQ(Dial(), c.dialing);
  std::vector<std::string> dialed;
  for (const std::string& call : service->calls) {
    // The prefix is 13 characters long and the part after " [" is cut off, so "lineMakeCall
    // 555-0100 [555-0100]" yields "555-0100".
    if (call.rfind("lineMakeCall ", 0) == 0)
      dialed.push_back(call.substr(13, call.find(" [") - 13));
    if (call.rfind("lineDial ", 0) == 0) dialed.push_back(call.substr(9));
  }
  EXPECT_EQ(dialed, c.dialed);
  EXPECT_EQ(Texts(), c.pauseTexts);
  // Each box that asks the user to wait has the same caption. The refusal of partial dialing, told
  // by how it begins, is left out of the check.
  for (const BoxCall& b : desktop.Boxes()) {
    if (b.text.rfind("This line", 0) != 0) {
      EXPECT_EQ(b.caption, "Dialing Paused");
    }
  }
}

// With all three flags the line handles "W", "@" and "$" itself, and "?" is the one mark left that
// splits a number.
constexpr uint32_t kAllFlags =
    LINEDEVCAPFLAGS_DIALBILLING | LINEDEVCAPFLAGS_DIALQUIET | LINEDEVCAPFLAGS_DIALDIALTONE;

// In TheSamePauseTwice the quiet flag does not cover "W", so "0W555W0100" goes out as "0;" with
// lineMakeCall, then "555;" and "0100" with lineDial. A box comes before each of the last two, and
// the second is shown although its text is the same. PausesGatedOff splits in the same way without
// boxes, as Show Error is off.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DialInParts,
    testing::Values(
        SplitCase{
            "WDialedByTheLine", "0W5550100", kAllFlags, true, true, {}, {"0W5550100"}, {}, true},
        SplitCase{"WInParts",
                  "0W5550100",
                  LINEDEVCAPFLAGS_DIALQUIET,
                  true,
                  true,
                  {},
                  {"0;", "5550100"},
                  {"Wait for the second dial tone"},
                  true},
        SplitCase{"TheSamePauseTwice",
                  "0W555W0100",
                  LINEDEVCAPFLAGS_DIALQUIET,
                  true,
                  true,
                  {},
                  {"0;", "555;", "0100"},
                  {"Wait for the second dial tone", "Wait for the second dial tone"},
                  true},
        SplitCase{
            "PausesGatedOff", "0w555@0100", 0, true, false, {}, {"0;", "555;", "0100"}, {}, true},
        SplitCase{"QuestionMarkAlwaysSplits",
                  "12?34",
                  kAllFlags,
                  true,
                  true,
                  {},
                  {"12;", "34"},
                  {"Press OK when you are ready to continue dialing"},
                  true},
        SplitCase{"CardBong",
                  "1$2",
                  LINEDEVCAPFLAGS_DIALDIALTONE,
                  true,
                  true,
                  {},
                  {"1;", "2"},
                  {"Wait for the credit card bong tone"},
                  true},
        SplitCase{"NoPartialDialing",
                  "12@3",
                  LINEDEVCAPFLAGS_DIALDIALTONE,
                  false,
                  false,
                  {},
                  {},
                  {"This line doesn't support partial dialing.\n"},
                  false},
        // The line said it dials "W" itself and then refuses it: the part
        // is split at it and dialed anew, whole.
        SplitCase{"ServiceRefusesAFlagItClaimed",
                  "12W34",
                  kAllFlags,
                  true,
                  false,
                  {LINEERR_DIALDIALTONE},
                  {"12W34", "12;", "34"},
                  {},
                  true},
        SplitCase{"DialFails",
                  "5550100",
                  kAllFlags,
                  true,
                  false,
                  {LINEERR_CALLUNAVAIL},
                  {"5550100"},
                  {},
                  false}),
    [](const testing::TestParamInfo<SplitCase>& p) { return p.param.name; });

TEST_F(CallControl, APausedNumberWaitsUntilTheCallMayDialOn) {
  core.settings.Host[core.settings.Country] = "0W5550100";
  service->lines[0].devCapFlags = 0;
  // The call reports that it may not dial yet, so the second part has to wait. With the device
  // flags at 0 the "W" splits the number into "0;" and "5550100".
  service->callFeatures = 0;
  service->after = [&](const std::string& function) {
    if (function != "lineMakeCall") return;
    // Later, the second dial tone: dialing is allowed again.
    desktop.PostTask([&] {
      // The feature is set before the state is posted, so that the handling of the dial tone
      // already finds dialing allowed.
      service->callFeatures = LINECALLFEATURE_DIAL;
      service->PostCallState(LINECALLSTATE_DIALTONE);
    });
  };
  // Dial runs the loop while it waits, so the posted task and the dial tone are both handled
  // inside this one call.
  ASSERT_TRUE(Dial());
  EXPECT_TRUE(Traced("Waiting for dialing to be enabled."));
  EXPECT_TRUE(Traced("Dial Tone"));
  EXPECT_TRUE(Traced("Ok to continue dialing."));
  EXPECT_EQ(Calls("lineDial"), std::vector<std::string>{"lineDial 5550100"});
}

// The service opens the modem only when the call is made: another program
// holding it for itself alone is found then, and said as at the line's open.
TEST_F(CallControl, AModemHeldWhenTheCallIsMadeIsSaidSo) {
  // A service can refuse in two ways: lineMakeCall returns the error at once, or it accepts the
  // request and the error comes with the reply. Both must lead to the same box.
  for (const bool replied : {false, true}) {
    SCOPED_TRACE(replied ? "in the reply" : "at once");
    (replied ? service->replies : service->requestResults).push_back(LINEERR_ALLOCATED);
    const size_t before = desktop.Boxes().size();
    EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
    ASSERT_EQ(desktop.Boxes().size(), before + 1);
    EXPECT_EQ(desktop.Boxes().back().text.rfind(
                  "Line is already in use by a non-TAPI application or by another TAPI", 0),
              0u)
        << desktop.Boxes().back().text;
    EXPECT_FALSE(core.telephony->CallInProgress);
    // Reset for the second pass, which places a call of its own.
    core.run.CallEnded = 0;
  }
}

// An empty number gets through the dialog and is found when the number is to be dialed, so the
// attempt ends with two traces and without a lineMakeCall.
TEST_F(CallControl, NothingToDialPlacesNoCall) {
  core.settings.Host[core.settings.Country] = "";
  EXPECT_EQ(PlaceCall(core, nullptr, 1), 0);
  EXPECT_TRUE(Traced("No number to dial."));
  EXPECT_TRUE(Traced("DialCallInParts failed."));
  EXPECT_EQ(service->Count("lineMakeCall"), 0);
  EXPECT_FALSE(core.telephony->CallInProgress);
}

// A call state as the service would post it, with the notice it must raise and whether the call
// ends. The mode matters for LINECALLSTATE_DISCONNECTED, where it tells why.
struct StateCase {
  const char* name;
  uint32_t state;
  uint32_t mode;
  int notice;  // 0: none
  bool ends;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class CallStates : public TelephonyTest, public testing::WithParamInterface<StateCase> {};

TEST_P(CallStates, RaiseTheirNoticeAndEndTheCall) {
  const StateCase& c = GetParam();
  // The call is placed and its first messages are handled before the state under test is posted,
  // so what follows results from that state.
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  service->PostCallState(c.state, c.mode);
  desktop.RunPendingTasks();
  EXPECT_EQ(core.telephony->CallInProgress, !c.ends);
  if (c.notice != 0) {
    EXPECT_EQ(core.notices.LastNoticeId, c.notice);
    // Only the failure's own notice: the hang-up that follows adds none.
    EXPECT_EQ(ShowPendingNotices(core), 1);
  } else {
    EXPECT_FALSE(AnyNoticeWaiting(core));
  }
  if (!c.ends) {
    // Checked for the calls that go on; the table's other states end the call.
    EXPECT_EQ(core.telephony->LastCallState, c.state);
  }
  // Hangs up the calls that are still going. For the ended ones it finds no call and changes
  // nothing.
  EndCall(core);
}

// An idle state that nobody asked for is a lost carrier, whereas the one that follows a hang-up
// raises no notice. A disconnection with the normal mode is a line error too, since the other side
// ended a call that was still wanted. The last three states are steps of a call and only get
// recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, CallStates,
    testing::Values(StateCase{"Idle", LINECALLSTATE_IDLE, 0, kNoticeNoCarrier, true},
                    StateCase{"Busy", LINECALLSTATE_BUSY, 0, kNoticeBusy, true},
                    StateCase{"SpecialInfo", LINECALLSTATE_SPECIALINFO, 0, kNoticeNoDialTone, true},
                    StateCase{"DisconnectedBusy", LINECALLSTATE_DISCONNECTED,
                              LINEDISCONNECTMODE_BUSY, kNoticeBusy, true},
                    StateCase{"DisconnectedNoAnswer", LINECALLSTATE_DISCONNECTED,
                              LINEDISCONNECTMODE_NOANSWER, kNoticeNoAnswer, true},
                    StateCase{"DisconnectedNoDialTone", LINECALLSTATE_DISCONNECTED,
                              LINEDISCONNECTMODE_NODIALTONE, kNoticeNoDialTone, true},
                    StateCase{"DisconnectedNormally", LINECALLSTATE_DISCONNECTED,
                              LINEDISCONNECTMODE_NORMAL, kNoticeLineError, true},
                    StateCase{"RingBack", LINECALLSTATE_RINGBACK, 0, 0, false},
                    StateCase{"Proceeding", LINECALLSTATE_PROCEEDING, 0, 0, false},
                    StateCase{"OnHold", LINECALLSTATE_ONHOLD, 0, 0, false}),
    [](const testing::TestParamInfo<StateCase>& p) { return p.param.name; });

TEST_F(CallControl, MessagesForOtherCallsAndRequestsChangeNothing) {
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  // Cleared so that the check below can tell whether the reply to request 999, which nobody made,
  // was wrongly taken for an awaited one.
  core.telephony->ReplySeen = false;
  service->Post(service->call + 50, LINE_CALLSTATE, LINECALLSTATE_BUSY);
  service->Post(0, LINE_REPLY, 999, LINEERR_OPERATIONFAILED);
  service->Post(0, 77, 0);
  desktop.RunPendingTasks();
  EXPECT_TRUE(core.telephony->CallInProgress);
  EXPECT_FALSE(core.telephony->ReplySeen);
  EXPECT_FALSE(AnyNoticeWaiting(core));
  EXPECT_TRUE(Traced("lineCallbackFunc message ignored"));

  // A monitor privilege on our call ends it.
  service->Post(service->call, LINE_CALLSTATE, LINECALLSTATE_DIALING, 0, LINECALLPRIVILEGE_MONITOR);
  // The same state with a privilege of 0 would leave the call alone; it is the monitor privilege
  // that ends it.
  desktop.RunPendingTasks();
  EXPECT_TRUE(Traced("line given monitor privilege; closing"));
  EXPECT_FALSE(core.telephony->CallInProgress);
}

// A line device message with its three values, the box it must show, whether the call ends and a
// trace to look for, where an empty trace means none is checked.
struct DeviceStateCase {
  const char* name;
  // Pointer-sized, as the message carries it, so that the table can pass values that do not fit in
  // 32 bits.
  uintptr_t state;
  // Used with LINEDEVSTATE_REINIT: second names the message that the soft reinit stands for, or is
  // 0 for a full one, and third is that message's first value.
  uintptr_t second, third;
  const char* box;  // "" for none
  bool ends;
  const char* trace;
};

void PrintTo(const DeviceStateCase& c, std::ostream* os) { *os << c.name; }

// A bit above the 32 that a state or a device number has.
constexpr uintptr_t kHigh = uintptr_t{1} << 32;

class LineDeviceStates : public TelephonyTest,
                         public testing::WithParamInterface<DeviceStateCase> {};

TEST_P(LineDeviceStates, WarnAndEndTheCallOrOnlyTrace) {
  const DeviceStateCase& c = GetParam();
  core.settings.Options[6] = 1;  // Show Dialog
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  service->Post(0, LINE_LINEDEVSTATE, c.state, c.second, c.third);
  desktop.RunPendingTasks();
  if (c.box[0] == '\0') {
    EXPECT_TRUE(desktop.Boxes().empty());
  } else {
    // Exactly one box, also when closing the call or all of Telephony follows from the message.
    ASSERT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_EQ(desktop.Boxes()[0].text, c.box);
    EXPECT_EQ(desktop.Boxes()[0].caption, "Warning");
  }
  EXPECT_EQ(core.telephony->CallInProgress, !c.ends);
  if (c.trace[0] != '\0') {
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
  EndCall(core);
}

// A full reinit closes Telephony as a whole. A soft one is handled as the message it names, so the
// one carrying LINEDEVSTATE_OUTOFSERVICE gives the same box as that state alone. In the last two
// cases a cut to 32 bits would turn the value into a real state and end the call.
INSTANTIATE_TEST_SUITE_P(
    Table, LineDeviceStates,
    testing::Values(
        DeviceStateCase{"Disconnected", LINEDEVSTATE_DISCONNECTED, 0, 0,
                        "Line selected is now disconnected.\nClosing existing call.", true,
                        "Line selected is now disconnected."},
        DeviceStateCase{"OutOfService", LINEDEVSTATE_OUTOFSERVICE, 0, 0,
                        "Line selected is now Out of Service.\nClosing existing call.", true, ""},
        DeviceStateCase{"Maintenance", LINEDEVSTATE_MAINTENANCE, 0, 0,
                        "Line selected is now out for maintenance.\nClosing existing call.", true,
                        ""},
        DeviceStateCase{"Ringing", LINEDEVSTATE_RINGING, 0, 0, "", false, "Line Ringing."},
        DeviceStateCase{"FullReinit", LINEDEVSTATE_REINIT, 0, 0,
                        "Tapi line configuration has changed.", true, "TAPI uninitialized."},
        DeviceStateCase{"SoftReinitOfAState", LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE,
                        LINEDEVSTATE_OUTOFSERVICE,
                        "Line selected is now Out of Service.\nClosing existing call.", true,
                        "Soft REINIT: LINE_LINEDEVSTATE."},
        DeviceStateCase{"OtherSoftReinit", LINEDEVSTATE_REINIT, LINE_REPLY, 0, "", false,
                        "Ignoring soft REINIT"},
        DeviceStateCase{"Removed", LINEDEVSTATE_REMOVED, 0, 0, "", false,
                        "A Line device has been removed; no action taken."},
        DeviceStateCase{"TranslateChange", LINEDEVSTATE_TRANSLATECHANGE, 0, 0, "", false, ""},
        DeviceStateCase{"Other", LINEDEVSTATE_OTHER, 0, 0, "", false,
                        "Unhandled LINEDEVSTATE message"},
        // A state beyond 32 bits is none, whatever its low half says.
        DeviceStateCase{"Beyond32Bits", kHigh | LINEDEVSTATE_DISCONNECTED, 0, 0, "", false,
                        "Unhandled LINEDEVSTATE message"},
        DeviceStateCase{"SoftReinitOfAStateBeyond32Bits", LINEDEVSTATE_REINIT, LINE_LINEDEVSTATE,
                        kHigh | LINEDEVSTATE_REINIT, "", false, "Unhandled LINEDEVSTATE message"}),
    [](const testing::TestParamInfo<DeviceStateCase>& p) { return p.param.name; });

TEST_F(CallControl, NewLinesAndAClosedLineAreTakenInto) {
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  // The count becomes the highest device number plus one: 4 gives 5, and 6 by way of the soft
  // reinit gives 7. Number 2 lies below that and must not lower it.
  service->Post(0, LINE_CREATE, 4);
  service->Post(0, LINE_LINEDEVSTATE, LINEDEVSTATE_REINIT, LINE_CREATE, 6);
  service->Post(0, LINE_CREATE, 2);
  // No device numbers beyond 32 bits, and the last one would wrap the count.
  service->Post(0, LINE_CREATE, kHigh | 9);
  service->Post(0, LINE_LINEDEVSTATE, LINEDEVSTATE_REINIT, LINE_CREATE, kHigh | 9);
  service->Post(0, LINE_CREATE, UINT32_MAX);
  desktop.RunPendingTasks();
  // Cut to 32 bits, the number with the high bit would be 9 and make the count 10, and UINT32_MAX
  // plus one would make it 0. It stays at 7.
  EXPECT_EQ(core.telephony->DeviceCount, 7u);
  EXPECT_TRUE(Traced("Soft REINIT: LINE_CREATE."));

  service->Post(core.telephony->LineHandle, LINE_CLOSE, 0);
  desktop.RunPendingTasks();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Call was shut down."});
  EXPECT_FALSE(core.telephony->CallInProgress);
  EXPECT_EQ(service->Count("lineDrop"), 0);  // the line is gone already
}

TEST_F(CallControl, WaitForReplyBlocksOnTheLoopUntilItsReply) {
  // A wait gives up once no call is in progress, so the flag has to be set although nothing was
  // dialed.
  core.telephony->CallInProgress = true;
  // What a request returned decides the rest: 0 is done already and a negative value is an error
  // passed back as it is, both without waiting. A positive value is the id of a request whose
  // reply is still to come.
  EXPECT_EQ(WaitForReply(core, 0), 0);
  EXPECT_EQ(WaitForReply(core, LINEERR_INVALCALLSTATE), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(desktop.Waits(), 0);

  // The reply comes from another thread after a while: the wait sleeps on
  // the loop meanwhile instead of spinning.
  ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  std::thread replier([&] {
    std::this_thread::sleep_for(300ms);
    service->Post(0, LINE_REPLY, 41, LINEERR_OPERATIONFAILED);
    std::this_thread::sleep_for(100ms);
    service->Post(0, LINE_REPLY, 42, LINEERR_DIALPROMPT);
  });
  // The reply to request 41 arrives first, with a different error, and must not end the wait. The
  // result has to be the one sent for 42.
  EXPECT_EQ(WaitForReply(core, 42), LINEERR_DIALPROMPT);
  // The thread uses the fixture through references, so it must have finished before the test goes
  // on.
  replier.join();
  // The two replies take about 400 ms. A loop that polled would count far more waits than six in
  // that time.
  EXPECT_LE(desktop.Waits(), 6);

  // The call ending under the wait abandons it.
  desktop.PostTask([&] { core.telephony->CallInProgress = false; });
  // An abandoned wait returns 1, which is neither success nor one of the negative error codes.
  EXPECT_EQ(WaitForReply(core, 43), 1);
  EXPECT_TRUE(core.telephony->ReplyWaitDone);
}

TEST_F(CallControl, AwaitCallStateEndsAtItsStateOrWhenAbandoned) {
  ASSERT_TRUE(Dial());
  desktop.RunPendingTasks();
  service->PostCallState(LINECALLSTATE_RINGBACK);
  // State 0 names no particular state to wait for; with the ring-back posted the wait comes back
  // with 0.
  EXPECT_EQ(AwaitCallState(core, 0), 0);
  service->PostCallState(LINECALLSTATE_DIALTONE);
  // The awaited state is queued behind a dial tone, so a state that is not the wanted one comes
  // first.
  service->PostCallState(LINECALLSTATE_PROCEEDING);
  EXPECT_EQ(AwaitCallState(core, LINECALLSTATE_PROCEEDING), 0);
  // The flag is also set after a wait that succeeded, so it does not tell the two ends apart. The
  // result does: 0 when the state came, 1 when the wait was abandoned.
  EXPECT_TRUE(core.telephony->StateWaitAbort);
  desktop.PostTask([&] { core.telephony->StateWaitAbort = true; });
  EXPECT_EQ(AwaitCallState(core, LINECALLSTATE_CONNECTED), 1);
  EXPECT_TRUE(Traced("WAITABORTED"));
}

TEST_F(CallControl, EndCallGuardsAndItsTwoEnds) {
  // No call: nothing changes.
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 0);
  EXPECT_TRUE(desktop.Traces().empty());

  // A nested end while one is under way returns at once.
  ASSERT_TRUE(Dial());
  // Set by hand, as if EndCall were entered again from a message dispatched during a hang-up. The
  // inner call returns 1 but leaves the call to the outer one.
  core.telephony->StoppingCall = true;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_TRUE(core.telephony->CallInProgress);
  // Left set, it would make the real hang-up below return at once as well.
  core.telephony->StoppingCall = false;

  // Before the clock was set the run's time-out ends the attempt.
  service->callState = LINECALLSTATE_DIALING;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 1);

  // After it, the timer goes idle at once.
  core.run.CallEnded = 0;
  ASSERT_TRUE(Dial());
  // This mode and result mark a run that has already set the clock. EndCall then puts the timer
  // back to the display period itself and leaves CallEnded at 0, since there is no attempt left to
  // end.
  core.run.TickMode = kModeSyncConnected;
  core.run.RunResult = 2;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 0);
  EXPECT_EQ(core.run.TickMode, core.settings.DisplayPeriod);
}

TEST_F(CallControl, ACallWhoseStatusCannotBeReadShutsTelephonyDown) {
  ASSERT_TRUE(Dial());
  // EndCall asks for the call's state before dropping it. When that fails it cannot tell what is
  // left to hang up, so it closes Telephony altogether and returns 0.
  service->callStatusResult = LINEERR_INVALCALLHANDLE;
  EXPECT_EQ(EndCall(core), 0);
  EXPECT_EQ(core.telephony->LineApp, 0u);
  // Both flags must be down even on this path: StoppingCall would turn later hang-ups into no-ops,
  // and CallInProgress would make PlaceCall refuse the next call.
  EXPECT_FALSE(core.telephony->StoppingCall);
  EXPECT_FALSE(core.telephony->CallInProgress);
}

TEST_F(CallControl, DroppingEndsOnItsRepliesAndRetriesOnRequest) {
  ASSERT_TRUE(Dial());
  service->callState = LINECALLSTATE_CONNECTED;
  // The service no longer goes idle by itself after a drop, so the idle state has to come from the
  // hook below, and the replies alone steer the hang-up until then.
  service->dropGoesIdle = false;
  // Refused for want of a resource (retried), then not in a state to drop.
  service->replies = {LINEERR_RESOURCEUNAVAIL, LINEERR_INVALCALLSTATE};
  desktop.QueueAnswer(IDRETRY);
  // The first drop is refused for want of a resource, and the queued IDRETRY leads to the second.
  // That one is told the call is in no state to be dropped, and the idle state posted here lets
  // the hang-up finish.
  service->after = [&](const std::string& function) {
    if (function == "lineDrop" && service->Count("lineDrop") == 2)
      service->PostCallState(LINECALLSTATE_IDLE);
  };
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(service->Count("lineDrop"), 2);
  EXPECT_TRUE(Traced("Call Dropped."));
  EXPECT_FALSE(AnyNoticeWaiting(core));
}

TEST_F(CallControl, CreateCallParamsIsTheFixedRecordAndTheDisplayText) {
  TapiBuffer params = CreateCallParams(core, {}, "+49 531 512038");
  ASSERT_TRUE(params);
  // The fixed record takes 112 bytes and the text 14 characters and its terminating zero, 15 in
  // all, which makes 127. An empty text still needs the zero, hence 113 below.
  EXPECT_EQ(params.Size(), 112u + 15u);
  const HoraltaLineCallParams& p = *params.As<HoraltaLineCallParams>();
  EXPECT_EQ(p.totalSize, 127u);
  EXPECT_EQ(p.bearerMode, LINEBEARERMODE_VOICE);
  EXPECT_EQ(p.mediaMode, LINEMEDIAMODE_DATAMODEM);
  EXPECT_EQ(p.callParamFlags, LINECALLPARAMFLAGS_IDLE);
  EXPECT_EQ(p.addressMode, LINEADDRESSMODE_ADDRESSID);
  EXPECT_EQ(p.addressId, 0u);
  EXPECT_EQ(p.minRate + p.maxRate + p.dialPause + p.dialSpeed + p.origAddressSize, 0u);
  // The text starts right behind the fixed record, and its place is given as an offset from the
  // start of the buffer, not as a pointer.
  EXPECT_EQ(p.displayableAddressOffset, 112u);
  EXPECT_EQ(params.Text(p.displayableAddressSize, p.displayableAddressOffset), "+49 531 512038");
  // An absent text is an empty one.
  EXPECT_EQ(CreateCallParams(core, {}, "").Size(), 113u);
}

}  // namespace
}  // namespace horalta::test
