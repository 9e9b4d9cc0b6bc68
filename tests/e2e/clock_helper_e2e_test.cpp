// The clock set through the clock helper, end to end: the real program asks
// a real horalta-clockd (on the virtual clock) for its sets and steps.
// Synchronizations and a correction land as they do when the program sets
// the clock itself; a caller outside the group, the helper's MaxStep and a
// helper gone in the middle of a run each fail the run with the notice and
// the helper's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/correction_seed.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody: in no group of ours

struct HelperSync {
  int row;
  const char* zone;
  double offsetSeconds;
};

class ThroughTheClockHelper : public testing::TestWithParam<HelperSync> {};

TEST_P(ThroughTheClockHelper, ASynchronizationLandsOnTheMark) {
  const HelperSync& c = GetParam();
  E2eHarness run("horalta-e2e-clockd-sync");
  run.Ini().Set("Country", std::to_string(c.row));
  const int64_t offset = int64_t(c.offsetSeconds * 1e9);
  ASSERT_TRUE(run.SetClockOffsetNs(offset));
  ASSERT_TRUE(run.StartClockHelper()) << run.Error();
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {std::string("TZ=") + c.zone})) << run.Error();

  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs) << "offset left " << *after << " ns";
  const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
  ASSERT_TRUE(line) << run.ReadHomeFile("ZEBW.LOG");
  EXPECT_NEAR(line->errorSeconds, -c.offsetSeconds, kErrorBoundSeconds);
  // The helper logged the step with who asked for it: one step, by the
  // program, of about the old clock's error.
  const std::string helperLog = run.ReadFile(run.ClockHelperStderr());
  const std::string who = "uid=0 pid=" + std::to_string(run.ProgramPid()) + " op=step";
  EXPECT_EQ(Occurrences(helperLog, "stepped"), 1) << helperLog;
  EXPECT_TRUE(Contains(helperLog, who)) << helperLog;
  EXPECT_FALSE(Contains(run.ProgramStderrText(), "clock: not set")) << run.ProgramStderrText();
}

INSTANTIATE_TEST_SUITE_P(NistAndEurope, ThroughTheClockHelper,
                         testing::Values(HelperSync{0, "America/Denver", 3.1},
                                         HelperSync{3, "Europe/Berlin", -2.4}));

TEST(ThroughTheClockHelperCorrection, ACorrectionStepsByTheBookedAmount) {
  E2eHarness run("horalta-e2e-clockd-correct");
  run.Ini().Set("M.M.Timer", "0").Set("Wait", "999");
  ASSERT_TRUE(run.SetClockOffsetNs(0));
  ASSERT_TRUE(run.WriteIni());
  SeedHistory(run.Home(), 237);
  ASSERT_TRUE(run.StartClockHelper()) << run.Error();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(run.WaitFor([&] { return run.RunCommand({"--correct"}).exitCode == 0; }, 20s, 200ms));
  int32_t booked = 0;
  ASSERT_TRUE(run.WaitFor([&] { return BookedFromLog(run.ReadHomeFile("ZEBW.LOG"), booked); }, 60s))
      << run.ProgramStderrText();
  EXPECT_GE(booked, 237);
  EXPECT_LE(booked, 238);
  const auto offset = run.ClockOffsetNowNs();
  ASSERT_TRUE(offset);
  EXPECT_NEAR(double(*offset), double(booked) * 1e7, 250e6)
      << "moved " << double(*offset) / 1e6 << " ms";
  EXPECT_EQ(Occurrences(run.ReadFile(run.ClockHelperStderr()), "stepped"), 1);
}

// A synchronization whose set the helper refuses: the run ends with the
// notice, the trace gives the helper's reason, and the clock stays as it was.
void ExpectRefusedRun(E2eHarness& run, const std::string& reason, int64_t offset) {
  ASSERT_TRUE(WaitForStderr(run, "Failed to change the System Time.", 90s))
      << run.ProgramStderrText();
  EXPECT_TRUE(WaitForStderr(run, "clock: not set: ", 5s));
  EXPECT_TRUE(Contains(run.ProgramStderrText(), reason)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, offset);
  EXPECT_FALSE(Contains(run.ReadHomeFile("ZEBW.LOG"), "Synchronization"));
  // The call was ended, and the program goes on.
  EXPECT_TRUE(WaitForStderr(run, "sent: ATH0", 20s)) << run.ProgramStderrText();
  EXPECT_TRUE(run.ProgramRunning());
}

TEST(ClockHelperRefusal, AStepLargerThanMaxStepFailsTheRun) {
  E2eHarness run("horalta-e2e-clockd-maxstep");
  const int64_t offset = 5'000'000'000;
  ASSERT_TRUE(run.SetClockOffsetNs(offset));
  ASSERT_TRUE(run.StartClockHelper("MaxStep=2\n")) << run.Error();
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {"TZ=UTC"})) << run.Error();
  ExpectRefusedRun(run, "MaxStep", offset);
}

TEST(ClockHelperRefusal, AHelperGoneInTheMiddleOfARunFailsItCleanly) {
  E2eHarness run("horalta-e2e-clockd-gone");
  const int64_t offset = 1'500'000'000;
  ASSERT_TRUE(run.SetClockOffsetNs(offset));
  ASSERT_TRUE(run.StartClockHelper()) << run.Error();
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {"TZ=UTC"})) << run.Error();
  // Locked on: the connection to the helper is open; then the helper ends.
  ASSERT_TRUE(WaitForStderr(run, "SYNCHR..", 60s)) << run.ProgramStderrText();
  run.StopClockHelper();
  ExpectRefusedRun(run, "clock helper", offset);
}

TEST(ClockHelperRefusal, ACallerOutsideTheGroupMayNotSetTheClock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a second user";
  // At start, the check: the socket's mode keeps the user out, the box
  // says so and how to be allowed, and the program ends.
  {
    E2eHarness run("horalta-e2e-clockd-other-start");
    ASSERT_TRUE(run.StartClockHelper()) << run.Error();
    ASSERT_TRUE(run.RunProgramAs(kOtherUser, kOtherUser)) << run.Error();
    ASSERT_TRUE(run.StartProgram()) << run.Error();
    ASSERT_TRUE(run.WaitProgram(30s)) << run.ProgramStderrText();
    const std::string err = run.ProgramStderrText();
    EXPECT_TRUE(
        Contains(err, "You do not have the proper privilege level to change the System Time."))
        << err;
    EXPECT_TRUE(Contains(err, "this user may not reach the clock helper")) << err;
    EXPECT_TRUE(Contains(err, "sudo adduser nobody horalta")) << err;
  }
  // Without the start's check (the other systems' path), with a socket
  // anyone may reach: the helper itself refuses the caller by its
  // credentials, and the run fails with the notice.
  {
    E2eHarness run("horalta-e2e-clockd-other-run");
    run.Ini().Set("OS", "95").Set("Machine", "PC98");
    const int64_t offset = 2'000'000'000;
    ASSERT_TRUE(run.SetClockOffsetNs(offset));
    ASSERT_TRUE(run.StartClockHelper()) << run.Error();
    ASSERT_TRUE(run.StartSimulator()) << run.Error();
    ASSERT_EQ(chmod(run.ClockHelperSocket().c_str(), 0666), 0);
    ASSERT_TRUE(run.RunProgramAs(kOtherUser, kOtherUser)) << run.Error();
    ASSERT_TRUE(StartAndSync(run, {"TZ=UTC"})) << run.Error();
    ExpectRefusedRun(run, "uid 65534 is not in the group", offset);
    EXPECT_TRUE(Contains(run.ReadFile(run.ClockHelperStderr()), "refused uid=65534"));
  }
}

}  // namespace
}  // namespace horalta::test
