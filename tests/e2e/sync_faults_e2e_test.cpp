// Synchronizations that fail: every fault ends the attempt with its notice,
// leaves the clock alone and hangs nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "horalta/common/port_lock.h"
#include "scripted_modem.h"
#include "support/test_env.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

constexpr int64_t kOffsetNs = 1'750'000'000;  // the PC clock before the call
constexpr const char* kGermany = "49-531-512038";

std::string Box(const std::string& text) { return "box: ZEB: " + text; }

constexpr const char* kGone = "The modem is gone.";

// Kills the simulator at once, as a pulled plug would; the moment it went.
std::chrono::steady_clock::time_point PullTheModem(E2eHarness& run) {
  kill(run.SimulatorPid(), SIGKILL);
  const auto pulled = std::chrono::steady_clock::now();
  run.StopSimulator();
  return pulled;
}

// What a run whose modem went shows within two seconds of it (the notice,
// the port closed); the bound leaves room for a loaded machine, and the
// figure is printed.
void ExpectSoonAfter(E2eHarness& run, std::chrono::steady_clock::time_point pulled,
                     const std::string& text, const std::string& what) {
  ASSERT_TRUE(WaitForStderr(run, text, 30s)) << run.ProgramStderrText();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pulled);
  std::printf("[ measured ] %s: \"%s\" %lld ms after the modem went\n", what.c_str(), text.c_str(),
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 10s) << what << ": " << text;
}

// A menu run against the simulator with the given options, up to its notice.
class MenuRunFault : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& simulatorArgs, int row = 3) {
    run.Ini().Set("Country", std::to_string(row));
    ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
    ASSERT_TRUE(run.StartSimulator(simulatorArgs)) << run.Error();
    ASSERT_TRUE(StartAndSync(run)) << run.Error();
  }
  // The notice's box, then the clock untouched, and at the program's end
  // the log line of a run that changed nothing.
  void ExpectEndsWith(const std::string& notice, std::chrono::milliseconds within) {
    EXPECT_TRUE(WaitForStderr(run, Box(notice), within)) << run.ProgramStderrText();
    EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
    // The port is closed once the notice is answered: the run is over.
    EXPECT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
    EXPECT_TRUE(run.ProgramRunning());
    const auto status = run.StopProgram();
    const std::string log = run.ReadHomeFile("ZEBW.LOG");
    EXPECT_TRUE(Contains(log, " " + notice + "\n"))
        << "log: " << log << "\nexit status " << status.value_or(-1) << "\n"
        << run.ProgramStderrText();
    EXPECT_FALSE(Contains(log, "Synchronization")) << log;
  }

  E2eHarness run{"horalta-e2e-fault"};
};

TEST_F(MenuRunFault, BusyLine) {
  Start({"--fault", std::string(kGermany) + "=busy"});
  ExpectEndsWith("Host busy.", 60s);
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "sent: ATH0"));
}

// The initialisation command shortens the modem's wait for a carrier.
TEST_F(MenuRunFault, NoAnswer) {
  run.Ini().Set("Command", "ATS7=5");
  Start({"--fault", std::string(kGermany) + "=noanswer"});
  ExpectEndsWith("No answer.", 90s);
}

TEST_F(MenuRunFault, NoDialTone) {
  Start({"--fault", std::string(kGermany) + "=nodialtone"});
  ExpectEndsWith("No dial-tone.", 90s);
}

TEST_F(MenuRunFault, NoCarrierBeforeConnecting) {
  run.Ini().Set("Command", "ATS7=5");
  Start({"--fault", std::string(kGermany) + "=nocarrier"});
  ExpectEndsWith("No carrier.", 90s);
}

TEST_F(MenuRunFault, ModemAnsweringError) {
  Start({"--modem", "error"});
  ExpectEndsWith("Failed to Initialize Modem.", 60s);
}

TEST_F(MenuRunFault, SilentModem) {
  Start({"--modem", "silent"});
  ExpectEndsWith("Failed to Initialize Modem.", 60s);
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "sent: ATZ"), 1);
}

TEST_F(MenuRunFault, LineDropsRightAfterConnect) {
  Start({"--fault", std::string(kGermany) + "=drop:0"});
  ExpectEndsWith("Error on requested line.", 60s);
}

// The service answers but never sends a time code: the run ends two
// minutes after "CONNECT".
TEST_F(MenuRunFault, ServiceNeverSendsAValidCode) {
  Start({"--fault", std::string(kGermany) + "=invalid"});
  ASSERT_TRUE(WaitForStderr(run, "status: CONNECT", 60s));
  const auto connected = std::chrono::steady_clock::now();
  ExpectEndsWith("Failed to Connect the host.", 180s);
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 110s);
  EXPECT_FALSE(Contains(run.ProgramStderrText(), "status: SYNCHR.."));
}

// The modem's device goes away in the middle of the run (a USB modem pulled
// out; here the simulator killed, whose pty then hangs up): the attempt
// ends at once with its notice instead of at a time-out, nothing spins, and
// the run's log line names it.
struct GonePhase {
  const char* name;
  std::vector<std::string> simulator;
  const char* pullAfter;  // the trace line after which the modem goes
};

void PrintTo(const GonePhase& phase, std::ostream* out) { *out << phase.name; }

class ModemGone : public MenuRunFault, public testing::WithParamInterface<GonePhase> {};

TEST_P(ModemGone, EndsTheMenuRunAtOnceWithItsNotice) {
  Start(GetParam().simulator);
  ASSERT_TRUE(WaitForStderr(run, GetParam().pullAfter, 60s)) << run.ProgramStderrText();
  const pid_t pid = run.ProgramPid();
  const double cpuBefore = CpuSeconds(pid);
  const auto pulled = PullTheModem(run);
  ExpectSoonAfter(run, pulled, Box(kGone), GetParam().name);
  ExpectSoonAfter(run, pulled, "serial: port closed", GetParam().name);
  // Waiting costs next to no CPU; a reader spinning on the dead device
  // would burn it.
  EXPECT_LT(CpuSeconds(pid) - cpuBefore, 5.0);
  EXPECT_FALSE(Contains(run.ProgramStderrText(), Box("Failed to Connect the host.")));
  ExpectEndsWith(kGone, 1s);
}

INSTANTIATE_TEST_SUITE_P(Phases, ModemGone,
                         testing::Values(GonePhase{"WhileTheModemIsReset", {}, "sent: ATZ"},
                                         GonePhase{"WhileDialing",
                                                   {"--fault", std::string(kGermany) + "=noanswer"},
                                                   "sent: ATDT"},
                                         GonePhase{"WhileWaitingForACode",
                                                   {"--fault", std::string(kGermany) + "=invalid"},
                                                   "status: CONNECT"}),
                         [](const testing::TestParamInfo<GonePhase>& p) { return p.param.name; });

TEST_F(MenuRunFault, TheProgramStaysUsableAfterItsModemWentAway) {
  Start({"--fault", std::string(kGermany) + "=noanswer"});
  ASSERT_TRUE(WaitForStderr(run, "sent: ATDT", 60s)) << run.ProgramStderrText();
  PullTheModem(run);
  ASSERT_TRUE(WaitForStderr(run, Box(kGone), 30s)) << run.ProgramStderrText();
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  // Plugged in again.
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_EQ(run.RunCommand({"--sync"}).exitCode, 0);
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs);
}

TEST(PortFault, MissingPort) {
  E2eHarness run("horalta-e2e-noport");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(StartAndSync(run)) << run.Error();  // no simulator: COM1 does not exist
  EXPECT_TRUE(WaitForStderr(run, Box("Can't Open a COM port."), 30s)) << run.ProgramStderrText();
  EXPECT_FALSE(run.HomeFileExists("ZEBWHOST.LOG"));
  run.StopProgram();
  EXPECT_TRUE(Contains(run.ReadHomeFile("ZEBW.LOG"), " Can't Open a COM port.\n"));
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

TEST(PortFault, PortHeldByAnotherProgram) {
  E2eHarness run("horalta-e2e-heldport");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  // Another program has the modem open and locked.
  const int holder = open(run.ComLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run, Box("Can't Open a COM port."), 30s)) << run.ProgramStderrText();
  close(holder);
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

// Another program's UUCP lock file keeps the program off the port; the
// port it holds carries its own lock until it closes it.
TEST(PortFault, ALockedPortIsLeftAloneAndTheProgramLocksThePortItHolds) {
  const std::string lockDir = LockDirectory();
  if (lockDir.empty() || access(lockDir.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no writable lock directory here";
  E2eHarness run("horalta-e2e-lockfile");
  run.Ini().Set("Country", "3");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  const std::string device = run.SimulatorDevice();
  const std::string lock = lockDir + "/LCK.." + device.substr(device.rfind('/') + 1);
  struct Cleanup {
    std::string path;
    ~Cleanup() { unlink(path.c_str()); }
  } cleanup{lock};
  {
    PausedChild holder;
    std::ofstream(lock) << LockFileText(holder.Pid());
    ASSERT_TRUE(StartAndSync(run)) << run.Error();
    EXPECT_TRUE(WaitForStderr(run, Box("Can't Open a COM port."), 30s)) << run.ProgramStderrText();
    EXPECT_TRUE(
        Contains(run.ProgramStderrText(), "locked by process " + std::to_string(holder.Pid())))
        << run.ProgramStderrText();
    EXPECT_EQ(run.ReadFile(lock), LockFileText(holder.Pid()));
  }
  // The other program has ended, leaving its lock behind: a stale lock.
  ASSERT_EQ(run.RunCommand({"--sync"}).exitCode, 0);
  EXPECT_TRUE(E2eHarness::WaitFor(
      [&] { return run.ReadFile(lock) == LockFileText(run.ProgramPid()); }, 30s))
      << run.ProgramStderrText();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << "removed at the close";
}

// Telephony chosen, with no Telephony service installed: the user is told
// what is missing and how to do without it, and the log says why.
TEST(TelephonyFault, MenuRunWithoutTheServiceSaysWhatIsMissing) {
  E2eHarness run("horalta-e2e-tapi");
  run.Ini().Set("TAPI", "1").Set("Options", "0,0,0,0,1,0,1,1,2");  // Show Error off
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  const std::vector<std::string> env{"HORALTA_TELEPHONY_LIBRARY=" + run.Root() + "/none.so"};
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error();
  EXPECT_TRUE(WaitForStderr(run, "box: Horalta: The Telephony service", 30s))
      << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "run: attempt failed: Telephony did not start", 30s));
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "status: TAPI"));
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "Untick \"Use TAPI\""));
  EXPECT_FALSE(Contains(run.ProgramStderrText(), Box("TAPI error.")));
  run.StopProgram();
  EXPECT_TRUE(Contains(run.ReadHomeFile("ZEBW.LOG"), " Telephony service not installed.\n"))
      << run.ReadHomeFile("ZEBW.LOG");
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

// A clock that cannot be set (a virtual clock whose file cannot be written)
// ends the call right after the failed set, not at the two-minute time-out:
// the call costs the caller, and the next mark would fail the same way.
TEST(ClockFault, AClockThatCannotBeSetHangsUpAtOnce) {
  E2eHarness run("horalta-e2e-noset");
  run.Ini().Set("Country", "3");
  ASSERT_TRUE(run.StartSimulator({"--season", "winter"})) << run.Error();
  const std::vector<std::string> env{"HORALTA_CLOCK=virtual:" + run.Root() + "/no-such-dir/clock"};
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "status: SYNCHR..", 60s)) << run.ProgramStderrText();
  const auto lockedOn = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForStderr(run, Box("Failed to change the System Time."), 100s))
      << run.ProgramStderrText();
  EXPECT_LT(std::chrono::steady_clock::now() - lockedOn, 60s);
  const std::string err = run.ProgramStderrText();
  const size_t box = err.find(Box("Failed to change the System Time."));
  EXPECT_LT(err.find("sent: BYE"), box) << err;
  EXPECT_LT(err.find("sent: ATH0", err.find("sent: BYE")), box) << err;
  EXPECT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  EXPECT_FALSE(Contains(run.ReadHomeFile("ZEBW.LOG"), "Synchronization"));
}

// What the service sends after the program locked on, from a scripted modem.
class AfterLockOn : public testing::Test {
 protected:
  using Line = ScriptedModem::Line;
  void Start(std::vector<Line> script, bool silentAfter) {
    ASSERT_TRUE(StartWithScriptedModem(run, modem, std::move(script), silentAfter, kOffsetNs))
        << run.Error();
  }
  E2eHarness run{"horalta-e2e-lockon"};
  std::unique_ptr<ScriptedModem> modem;
};

TEST_F(AfterLockOn, GarbageAndOverlongLinesAreToleratedUpToFour) {
  Start({Line::Valid, Line::Garbage, Line::Overlong, Line::Garbage, Line::Valid}, false);
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs);
  EXPECT_EQ(Occurrences(modem->Received(), "BYE"), 0);
  // The host log, written when the port closes, holds the call's text.
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  EXPECT_TRUE(Contains(run.ReadHomeFile("ZEBWHOST.LOG"), " MEZ "));
}

TEST_F(AfterLockOn, TheFifthUnreadableLineEndsTheAttempt) {
  Start({Line::Valid, Line::Garbage, Line::Garbage, Line::Overlong, Line::Garbage, Line::Garbage,
         Line::NoCarrier},
        true);
  ASSERT_TRUE(WaitForStderr(run, Box("Error on requested line."), 60s)) << run.ProgramStderrText();
  EXPECT_TRUE(Contains(modem->Received(), "BYE\r"));
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_FALSE(Contains(run.ReadHomeFile("ZEBW.LOG"), "Synchronization"));
}

// The call drops after a code was read and before the line that marks its
// second: the modem's "NO CARRIER" is no mark, and nothing is set.
TEST_F(AfterLockOn, NoCarrierInPlaceOfTheMarkSetsNothing) {
  Start({Line::Valid, Line::Valid, Line::NoCarrier}, true);
  ASSERT_TRUE(WaitForStderr(run, Box("Error on requested line."), 60s)) << run.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_TRUE(Contains(modem->Received(), "ATH0\r"));
}

// The modem goes after the program locked on: the run ends at once, not two
// minutes later, and the clock is left alone.
TEST_F(AfterLockOn, AModemGoneAfterLockOnEndsTheRunAtOnce) {
  Start({Line::Valid}, true);
  ASSERT_TRUE(WaitForStderr(run, "status: SYNCHR..", 60s)) << run.ProgramStderrText();
  const auto pulled = std::chrono::steady_clock::now();
  modem.reset();
  ExpectSoonAfter(run, pulled, Box(kGone), "after lock-on");
  ExpectSoonAfter(run, pulled, "serial: port closed", "after lock-on");
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  run.StopProgram();
  EXPECT_TRUE(Contains(run.ReadHomeFile("ZEBW.LOG"), std::string(" ") + kGone + "\n"));
}

// An automatic run (the start-up check) retries after its Wait and gives
// up after the third failed attempt, logging it without showing it.
TEST(AutomaticRun, GivesUpAfterTheThirdFailureWithItsLogLine) {
  E2eHarness run("horalta-e2e-retries");
  run.Ini().Set("Wait", "10").Set("Options", "0,0,0,0,1,0,1,1,2");  // Show Error off
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.StartProgram()) << run.Error();  // no simulator: COM1 does not exist
  ASSERT_TRUE(WaitForLog(run, "Can't Open a COM port.", 120s)) << run.ProgramStderrText();
  // Three attempts, each after ten good seconds of waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);
  const std::string err = run.ProgramStderrText();
  EXPECT_EQ(Occurrences(err, "run: attempt failed: the port cannot be opened"), 3) << err;
  EXPECT_FALSE(Contains(err, Box("Can't Open a COM port.")));
  std::this_thread::sleep_for(15s);  // no fourth attempt follows
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "run: attempt failed"), 3);
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  EXPECT_EQ(Occurrences(log, "\n"), 1) << log;
  EXPECT_TRUE(Contains(log, " Can't Open a COM port.\n")) << log;
}

// A modem gone while dialing is a failed attempt: the automatic run tries
// again after its wait and finds the modem plugged in again.
TEST(AutomaticRun, AModemGoneWhileDialingIsTriedAgainAfterTheWait) {
  E2eHarness run("horalta-e2e-gone-retry");
  run.Ini().Set("Country", "3").Set("Wait", "10");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator({"--fault", std::string(kGermany) + "=noanswer"})) << run.Error();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "sent: ATDT", 90s)) << run.ProgramStderrText();
  const auto pulled = PullTheModem(run);
  ExpectSoonAfter(run, pulled, "run: the modem is gone", "automatic run, while dialing");
  ExpectSoonAfter(run, pulled, "serial: port closed", "automatic run, while dialing");
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 120s)) << run.ProgramStderrText();
  EXPECT_GE(std::chrono::steady_clock::now() - pulled, 10s);
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "sent: ATDT"), 2);
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs);
}

TEST(AutomaticRun, ABusyLineIsDialedAgainAfterTheWait) {
  E2eHarness run("horalta-e2e-redial");
  run.Ini().Set("Country", "3").Set("Wait", "10");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator({"--fault", std::string(kGermany) + "=busy"})) << run.Error();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "received: BUSY", 90s)) << run.ProgramStderrText();
  const auto firstBusy = std::chrono::steady_clock::now();
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] { return Occurrences(run.ProgramStderrText(), "sent: ATDT") >= 2; }, 90s))
      << run.ProgramStderrText();
  EXPECT_GE(std::chrono::steady_clock::now() - firstBusy, 10s);
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
}

}  // namespace
}  // namespace horalta::test
