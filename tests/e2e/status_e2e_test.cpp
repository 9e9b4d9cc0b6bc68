// `horalta --status` through the real programs: what the running copy says
// of the clock after a synchronization, and the answer when none runs.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

TEST(StatusE2e, NoRunningCopyIsSaidAndExitsOne) {
  E2eHarness run("horalta-e2e-status-none");
  ASSERT_TRUE(run.WriteIni());
  const CommandResult r = run.RunCommand({"--status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "horalta: Horalta is not running.\n");
}

TEST(StatusE2e, AfterASynchronizationItsErrorAndTheNextCallAreTold) {
  E2eHarness run("horalta-e2e-status");
  run.Ini().Set("Country", "3");  // Germany: day/month/year
  ASSERT_TRUE(run.SetClockOffsetNs(2'500'000'000));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error() << run.ProgramStderrText();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  // The run's end (the log line is written there) is behind us.
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 30s)) << run.ProgramStderrText();

  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  std::smatch logged;
  ASSERT_TRUE(std::regex_search(
      log, logged,
      std::regex(R"((\d\d)/(\d\d)/(\d\d) \d\d:\d\d:\d\d  ([+-]\d+\.\d\d) Synchronization)")))
      << log;
  const CommandResult r = run.RunCommand({"--status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;

  std::smatch last;
  ASSERT_TRUE(std::regex_match(
      lines[0], last,
      std::regex(
          R"(Last synchronization: (\d\d/\d\d/\d\d) \d\d:\d\d:\d\d, error ([+-]\d+\.\d\d) s)")))
      << lines[0];
  EXPECT_EQ(last[1].str(), logged[1].str() + "/" + logged[2].str() + "/" + logged[3].str());
  EXPECT_EQ(last[2].str(), logged[4].str());
  // The clock was ahead; how closely the error is measured (slower under a
  // sanitizer or on a loaded machine) is bench/sync_accuracy's figure.
  EXPECT_NEAR(std::stod(last[2].str()), -2.5, 0.5);
  // One synchronization gives no rate; the next call is Interval (7) days on.
  EXPECT_EQ(lines[1], "Predicted error now: unknown: no drift rate yet");
  const int day = std::stoi(logged[1].str()), month = std::stoi(logged[2].str()),
            year = 2000 + std::stoi(logged[3].str());
  const DateKey due = DateKeyOfDay(DayNumberOf(year * 10000 + month * 100 + day) + 7);
  char dueText[16];
  std::snprintf(dueText, sizeof dueText, "%02d/%02d/%02d ", due % 100, due / 100 % 100,
                due / 10000 % 100);
  EXPECT_TRUE(lines[2].starts_with(std::string("Next call: ") + dueText)) << lines[2];
  EXPECT_EQ(lines[3], "Next correction: none: no drift rate yet");
  run.StopProgram();
}

}  // namespace
}  // namespace horalta::test
