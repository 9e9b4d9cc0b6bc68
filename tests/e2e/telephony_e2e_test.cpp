// Synchronizations through the Telephony service: the real program, the
// real service library and the simulated modem on COM1, judged by the
// virtual clock, the files the program writes and the simulator's
// transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "sync_run.h"

namespace horalta::test {
namespace {

constexpr int64_t kOffsetNs = -2'150'000'000;  // the PC clock before a failed call
constexpr const char* kGermany = "49-531-512038";

std::string Box(const std::string& caption, const std::string& text) {
  return "box: " + caption + ": " + text;
}

// The service's line file, for a test that needs other line settings than
// the ones it makes from the COM ports.
void WriteLine(E2eHarness& run, const std::string& settings) {
  std::ofstream(run.Home() + "/lines.ini") << "[Line1]\nName=Test modem\nPort=COM1\nSpeed=9600\n"
                                           << settings;
}

void UseTelephony(E2eHarness& run, int row) {
  run.Ini().Set("TAPI", "1").Set("Country", std::to_string(row));
}

// A synchronization whose call went through the service, was handed over
// and dropped, on the simulator of COM port com.
void ExpectSynchronizedThroughTheService(E2eHarness& run, double offsetSeconds, int com = 1) {
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs) << "offset left " << *after << " ns";
  const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
  ASSERT_TRUE(line) << run.ReadHomeFile("ZEBW.LOG");
  EXPECT_NEAR(line->errorSeconds, -offsetSeconds, kErrorBoundSeconds);
  ASSERT_TRUE(WaitForStderr(run, "Call stopped", 20s)) << run.ProgramStderrText();
  const std::string err = run.ProgramStderrText();
  EXPECT_TRUE(Contains(err, "Tapi initialized."));
  EXPECT_TRUE(Contains(err, "Connected!  Starting communications!"));
  EXPECT_TRUE(Contains(err, "serial: call line open"));
  EXPECT_TRUE(Contains(err, "Call Dropped."));
  EXPECT_FALSE(Contains(err, "sent: ATZ"));  // the program never drove the modem itself
  // The service hung the modem up (online, or after the far end had).
  EXPECT_TRUE(E2eHarness::WaitFor(
      [&] { return Contains(run.ReadFile(run.SimulatorLog(com)), "< \"ATH0\\r\""); }, 10s))
      << run.ReadFile(run.SimulatorLog(com));
}

// The dial command the simulator of COM port com received, as sent;
// empty when none came within the time.
std::string DialCommand(E2eHarness& run, std::chrono::milliseconds timeout, int com = 1) {
  std::string command;
  E2eHarness::WaitFor(
      [&] {
        const std::string log = run.ReadFile(run.SimulatorLog(com));
        const size_t at = log.find("< \"ATD");
        const size_t end = at == std::string::npos ? at : log.find("\\r\"", at);
        if (end == std::string::npos) return false;
        command = log.substr(at + 3, end - at - 3);
        return true;
      },
      timeout);
  return command;
}

// With every default (Telephony on, the USA service, Quick hangup off) but
// the kind of PC, which the first start's dialog asks for: the start-up
// check calls through the service and NIST's hang-up ends the call.
TEST(TelephonyDefaults, AFirstStartSynchronizesThroughTheService) {
  E2eHarness run("horalta-e2e-tapi-defaults");
  for (const char* key : ZebIni::KeyOrder()) {
    if (std::string(key) != "Machine") run.Ini().Remove(key);
  }
  ASSERT_TRUE(run.SetClockOffsetNs(3'100'000'000));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 150s)) << run.ProgramStderrText();
  ExpectSynchronizedThroughTheService(run, 3.1);
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "box: Configuration: OK"));
  // The line the service made from COM1, and the choices the call took.
  const auto lines = ReadIniFile(run.Home() + "/lines.ini");
  ASSERT_TRUE(lines.count("Line1"));
  EXPECT_EQ(lines.at("Line1").at("Port"), "COM1");
  run.StopProgram();
  const auto ini = ReadIniFile(run.Home() + "/ZEB.INI").at("ZEB");
  EXPECT_EQ(ini.at("TAPI"), "1");
  EXPECT_EQ(ini.at("Device"), lines.at("Line1").at("Name"));
  EXPECT_EQ(ini.at("UseArea"), "0");
}

struct RowCase {
  int row;
  bool quickHangup;
  int mmTimer;
  double offsetSeconds;
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << "row " << c.row << (c.quickHangup ? ", quick hang-up" : "") << ", M.M.Timer " << c.mmTimer;
}

std::string RowName(const testing::TestParamInfo<RowCase>& info) {
  return "Row" + std::to_string(info.param.row) + (info.param.quickHangup ? "_Quick" : "_Slow");
}

class EveryServiceRow : public testing::TestWithParam<RowCase> {};

TEST_P(EveryServiceRow, IsSynchronizedThroughTheService) {
  const RowCase& c = GetParam();
  E2eHarness run("horalta-e2e-tapi-row");
  UseTelephony(run, c.row);
  run.Ini()
      .Set("Options", c.quickHangup ? "0,0,0,1,1,1,1,1,2" : "0,0,0,0,1,1,1,1,2")
      .Set("M.M.Timer", std::to_string(c.mmTimer));
  ASSERT_TRUE(run.SetClockOffsetNs(int64_t(c.offsetSeconds * 1e9)));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {"TZ=Europe/Berlin"})) << run.Error();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  ExpectSynchronizedThroughTheService(run, c.offsetSeconds);
  // The host log holds what the service sent after the hand-over.
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "serial: call line closed"));
  EXPECT_FALSE(run.ReadHomeFile("ZEBWHOST.LOG").empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryServiceRow,
                         testing::Values(RowCase{0, true, 1, 1.9}, RowCase{1, false, 0, -2.4},
                                         RowCase{2, true, 1, 0.7}, RowCase{3, false, 1, 4.2},
                                         RowCase{4, true, 0, -1.1}),
                         RowName);

struct FaultCase {
  const char* name;
  const char* fault;   // the simulator's --fault kind for the German number
  const char* notice;  // the notice that ends the run
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CallFault : public testing::TestWithParam<FaultCase> {};

// The modem waits five seconds for a carrier, not fifty.
TEST_P(CallFault, EndsTheRunWithItsNotice) {
  const FaultCase& c = GetParam();
  E2eHarness run("horalta-e2e-tapi-fault");
  UseTelephony(run, 3);
  WriteLine(run, "Init=ATE0Q0V1X4S7=5\n");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator({"--fault", std::string(kGermany) + "=" + c.fault}))
      << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run, Box("ZEB", c.notice), 60s)) << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "Call stopped", 10s));
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_TRUE(run.ProgramRunning());
  run.StopProgram();
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  EXPECT_TRUE(Contains(log, " " + std::string(c.notice) + "\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, CallFault,
                         testing::Values(FaultCase{"Busy", "busy", "Host busy."},
                                         FaultCase{"NoAnswer", "noanswer", "No answer."},
                                         FaultCase{"NoDialTone", "nodialtone", "No dial-tone."},
                                         FaultCase{"NoCarrier", "nocarrier", "No carrier."},
                                         FaultCase{"DropsAfterConnecting", "drop:0",
                                                   "Error on requested line."}),
                         [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// An automatic run (the start-up check) whose calls fail gives up after the
// third failed attempt, as a run on the serial port does: the first two
// failures are shown (Show Error on) or only logged, the third ends the run
// with one log line and no box, and no fourth call follows.
struct GiveUpCase {
  const char* name;
  const char* fault;   // the simulator's fault for the German number; "" kills it
  const char* notice;  // the notice of the first failure
  const char* logged;  // the notice the log line ends with
  bool showError;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class AutomaticCall : public testing::TestWithParam<GiveUpCase> {};

TEST_P(AutomaticCall, GivesUpAfterTheThirdFailure) {
  const GiveUpCase& c = GetParam();
  E2eHarness run("horalta-e2e-tapi-giveup");
  UseTelephony(run, 3);
  run.Ini()
      .Set("Wait", "5")
      .Set("Options", c.showError ? "0,0,0,0,1,1,1,1,2" : "0,0,0,0,1,0,1,1,2");
  // Five seconds of ringing before NO ANSWER; the European services send
  // until hung up, so a modem killed while dialing is still dialing.
  WriteLine(run, "Init=ATE0Q0V1X4S7=5\n");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  const bool gone = *c.fault == 0;
  ASSERT_TRUE(
      run.StartSimulator({"--fault", std::string(kGermany) + "=" + (gone ? "noanswer" : c.fault)}))
      << run.Error();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  if (gone) {
    ASSERT_TRUE(WaitForStderr(run, "DialCallInParts succeeded.", 60s)) << run.ProgramStderrText();
    kill(run.SimulatorPid(), SIGKILL);
    run.StopSimulator();
    // Its device goes with it, as a USB modem's does: the link it leaves
    // would otherwise reach whichever simulator gets its pty next.
    std::remove(run.ComLink().c_str());
  }
  ASSERT_TRUE(WaitForStderr(run, "run: given up after the third failed attempt", 150s))
      << run.ProgramStderrText();
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("[ measured ] %s: given up %.1f s after the start\n", c.name,
              std::chrono::duration<double>(took).count());
  // Two waits of five good seconds between the three attempts.
  EXPECT_GE(took, 10s);
  EXPECT_TRUE(E2eHarness::WaitFor([&] { return run.HomeFileExists("ZEBW.LOG"); }, 10s));
  std::this_thread::sleep_for(15s);  // no fourth attempt follows
  const std::string err = run.ProgramStderrText();
  EXPECT_EQ(Occurrences(err, "run: attempt"), 3) << err;
  EXPECT_EQ(Occurrences(err, "run: given up"), 1) << err;
  EXPECT_EQ(Occurrences(err, "DialCallInParts succeeded."), gone ? 1 : 3) << err;
  // Only the first attempt of a modem gone reaches it; the others are
  // refused at the line check.
  const int shown = !c.showError ? 0 : gone ? 1 : 2;
  EXPECT_EQ(Occurrences(err, Box("ZEB", c.notice)), shown) << err;
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_TRUE(run.ProgramRunning());
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  EXPECT_EQ(Occurrences(log, "\n"), 1) << log;
  EXPECT_TRUE(Contains(log, " " + std::string(c.logged) + "\n")) << log;
  run.StopProgram();
  EXPECT_EQ(Occurrences(run.ReadHomeFile("ZEBW.LOG"), "\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AutomaticCall,
    testing::Values(GiveUpCase{"Busy", "busy", "Host busy.", "Host busy.", true},
                    GiveUpCase{"BusyQuietly", "busy", "Host busy.", "Host busy.", false},
                    GiveUpCase{"NoAnswer", "noanswer", "No answer.", "No answer.", true},
                    GiveUpCase{"ModemGone", "", "Error on requested line.", "TAPI error.", true}),
    [](const testing::TestParamInfo<GiveUpCase>& p) { return p.param.name; });

TEST(TelephonyLine, HeldByAnotherProgramIsRefused) {
  E2eHarness run("horalta-e2e-tapi-held");
  UseTelephony(run, 3);
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  const int holder = open(run.ComLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(
      run, Box("Warning", "The selected line is already in use by a non-TAPI application"), 30s))
      << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "run: attempt failed: Telephony did not start", 30s));
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "box: "), 1) << run.ProgramStderrText();
  close(holder);
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  run.StopProgram();
  EXPECT_TRUE(Contains(run.ReadHomeFile("ZEBW.LOG"), " TAPI error.\n"));
}

// The chosen line is COM2. COM1 has a device too (a console, or another
// program's serial device, stands there on a real PC): listing the lines
// and checking them never opens it, and the call on COM2 sets the clock.
TEST(TelephonyLine, OnlyTheChosenLinesDeviceIsOpened) {
  E2eHarness run("horalta-e2e-tapi-com2");
  UseTelephony(run, 3);
  run.Ini().Set("Device", "Modem on COM2");
  ASSERT_TRUE(run.SetClockOffsetNs(1'700'000'000));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();  // COM1, not to be touched
  ASSERT_TRUE(run.StartSimulatorOn(2)) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  ExpectSynchronizedThroughTheService(run, 1.7, 2);
  EXPECT_EQ(DialCommand(run, 1s, 2), "ATDT 49531512038");
  run.StopProgram();
  const std::string com1 = run.ReadFile(run.SimulatorLog());
  EXPECT_FALSE(Contains(com1, "the caller opened the device")) << com1;
  EXPECT_FALSE(Contains(com1, "< ")) << com1;
  EXPECT_EQ(ReadIniFile(run.Home() + "/ZEB.INI").at("ZEB").at("Device"), "Modem on COM2");
}

// No modem at the line's device (nothing plugged in): the refusal says which
// device the line looked for, and the run ends without a call.
TEST(TelephonyLine, AModemThatIsNotThereIsNamed) {
  E2eHarness run("horalta-e2e-tapi-absent");
  UseTelephony(run, 3);
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run,
                            Box("Warning",
                                "The selected line doesn't support the COMM/DATAMODEM device "
                                "class\n\nThe line's modem cannot be reached (Hayes modem on " +
                                    run.Root() + "/"),
                            30s))
      << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "run: attempt failed: Telephony did not start", 30s));
  // The refusal says what is wrong; nothing follows that blames another cause.
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "box: "), 1) << run.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

// Damaged dialing settings with nobody at the screen: the run offers to set
// them up once, however many of its steps meet them, and fails instead of
// offering it for ever.
TEST(TelephonyNumber, DamagedDialingSettingsFailTheRun) {
  E2eHarness run("horalta-e2e-tapi-damaged");
  UseTelephony(run, 3);
  std::ofstream(run.Home() + "/dialing.ini") << "[Dialing]\nCurrentLocation=3\n";
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run, "run: attempt failed", 30s)) << run.ProgramStderrText();
  const std::string err = run.ProgramStderrText();
  EXPECT_EQ(Occurrences(err, "box: Dialing Properties: the dialing settings are damaged"), 1)
      << err;
  EXPECT_EQ(Occurrences(err, "box: Warning: Configuration information relating to Telephony"), 1)
      << err;
  EXPECT_FALSE(Contains(run.ReadFile(run.SimulatorLog()), "dialing "));
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

// Dialing locations in and around the default numbers' areas. New York
// dials 9 for an outside line.
constexpr const char* kLocations =
    "[Dialing]\nCurrentLocation=1\nNextLocation=7\nNextCard=1\n"
    "[Location 1]\nName=Braunschweig\nCountry=DE\nAreaCode=531\n"
    "[Location 2]\nName=Berlin\nCountry=DE\nAreaCode=30\n"
    "[Location 3]\nName=Boulder\nCountry=US\nAreaCode=303\n"
    "[Location 4]\nName=New York\nCountry=US\nAreaCode=212\nLocalAccess=9,\n"
    "LongDistanceAccess=9,\n"
    "[Location 5]\nName=Brussels\nCountry=BE\nAreaCode=2\n"
    "[Location 6]\nName=Antwerp\nCountry=BE\nAreaCode=3\n";

struct DialCase {
  const char* name;
  int row;  // the service, and its default number
  const char* location;
  const char* command;  // what the modem is sent
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class DefaultNumber : public testing::TestWithParam<DialCase> {};

// With "Use Country Code and Area Code" ticked, each default number is a
// local call in its own area, a trunk call elsewhere in its country and an
// international call from abroad.
TEST_P(DefaultNumber, DialsRightWithCountryAndAreaCode) {
  const DialCase& c = GetParam();
  E2eHarness run("horalta-e2e-tapi-dial");
  UseTelephony(run, c.row);
  run.Ini().Set("UseArea", "1").Set("Location", c.location);
  std::ofstream(run.Home() + "/dialing.ini") << kLocations;
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_EQ(DialCommand(run, 60s), c.command) << run.ProgramStderrText();
  run.StopProgram();
  const auto ini = ReadIniFile(run.Home() + "/ZEB.INI").at("ZEB");
  EXPECT_EQ(ini.at("UseArea"), "1");
  EXPECT_EQ(ini.at("Location"), c.location);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, DefaultNumber,
    testing::Values(DialCase{"GermanyLocal", 3, "Braunschweig", "ATDT 512038"},
                    DialCase{"GermanyNational", 3, "Berlin", "ATDT 0 531 512038"},
                    DialCase{"GermanyFromAbroad", 3, "New York", "ATDT 9, 011 49 531 512038"},
                    DialCase{"UsaLocal", 0, "Boulder", "ATDT 4944774"},
                    DialCase{"UsaNational", 0, "New York", "ATDT 9, 1 303 4944774"},
                    DialCase{"UsaFromAbroad", 0, "Berlin", "ATDT 00 1 303 4944774"},
                    DialCase{"BelgiumLocal", 2, "Brussels", "ATDT 3730320"},
                    DialCase{"BelgiumNational", 2, "Antwerp", "ATDT 0 2 3730320"},
                    DialCase{"BelgiumFromAbroad", 2, "Boulder", "ATDT 011 32 2 3730320"}),
    [](const testing::TestParamInfo<DialCase>& p) { return p.param.name; });

// A number the line dials in parts: the program stops at each character
// the line does not dial itself, tells what it waits for, and dials on.
TEST(TelephonyNumber, IsDialedInPartsWhereTheLineCannotDialACharacter) {
  E2eHarness run("horalta-e2e-tapi-parts");
  UseTelephony(run, 3);
  run.Ini().Set("Host4", "49@531?51W2038");
  WriteLine(run, "DialQuiet=0\nDialDialTone=0\nPartialDial=1\n");
  ASSERT_TRUE(run.SetClockOffsetNs(1'300'000'000));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  ExpectSynchronizedThroughTheService(run, 1.3);
  const std::string err = run.ProgramStderrText();
  const size_t quiet = err.find(Box("Dialing Paused", "Wait for the remote end to answer"));
  const size_t prompt = err.find(Box("Dialing Paused", "Press OK when you are ready"));
  const size_t tone = err.find(Box("Dialing Paused", "Wait for the second dial tone"));
  ASSERT_NE(quiet, std::string::npos) << err;
  ASSERT_NE(prompt, std::string::npos) << err;
  ASSERT_NE(tone, std::string::npos) << err;
  EXPECT_LT(quiet, prompt);
  EXPECT_LT(prompt, tone);
  const std::string sim = run.ReadFile(run.SimulatorLog());
  EXPECT_TRUE(Contains(sim, "dialing 49 and back to command state")) << sim;
  EXPECT_TRUE(Contains(sim, "dialing 4953151 and back to command state")) << sim;
}

TEST(TelephonyNumber, APauseOnALineThatCannotDialInPartsEndsTheCall) {
  E2eHarness run("horalta-e2e-tapi-nopartial");
  UseTelephony(run, 3);
  run.Ini().Set("Host4", "49-531@512038").Set("Options", "0,0,0,0,1,0,1,1,2");  // Show Error off
  WriteLine(run, "DialQuiet=0\nPartialDial=0\n");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run, Box("Warning", "This line doesn't support partial dialing."), 30s))
      << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "DialCallInParts failed.", 10s));
  EXPECT_FALSE(Contains(run.ReadFile(run.SimulatorLog()), "dialing "));
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

// The modem goes away in the middle of the call: the run ends within
// seconds with its notice, and the program goes on.
TEST(TelephonyLine, TheSimulatorKilledMidCallEndsTheRunPromptly) {
  E2eHarness run("horalta-e2e-tapi-killed");
  UseTelephony(run, 3);
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "Connected!  Starting communications!", 60s))
      << run.ProgramStderrText();
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(run.SimulatorPid(), SIGKILL), 0);
  ASSERT_TRUE(WaitForStderr(run, "Call stopped", 20s)) << run.ProgramStderrText();
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 15s);
  EXPECT_TRUE(WaitForStderr(run, Box("ZEB", "Error on requested line."), 10s))
      << run.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_TRUE(run.ProgramRunning());
  EXPECT_EQ(run.RunCommand({"--quit"}).exitCode, 0);
  EXPECT_TRUE(run.WaitProgram(20s));
}

}  // namespace
}  // namespace horalta::test
