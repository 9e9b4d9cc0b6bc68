// horalta --drift-csv through the real program, on a seeded year of log and
// history: the CSV on standard output, with no window, no lock and no file
// written, also while another Horalta runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/drift_seed.h"
#include "support/e2e_harness.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

TEST(DriftCsvE2e, TheRealProgramPrintsTheSeededYear) {
  E2eHarness run("horalta-drift-csv");
  run.Ini().Set("Country", "3");  // the seed's day-first dates
  // No synchronization or correction of its own while it runs beside.
  run.Ini().Set("Options", "0,1,1,0,1,1,1,1,2");
  ASSERT_TRUE(run.WriteIni()) << run.Error();
  DriftSeedPlan plan;
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  plan.startUtcMs = nowMs - 365LL * 86400000 - 3 * 3600000;
  const DriftSeed seed = SeedDrift(plan);
  WriteDriftSeed(seed, run.Home());

  const CommandResult r = run.RunCommand({"--drift-csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "time_utc,event,measured_error_s,predicted_error_s,residual_s,correction_s,drift_ppm");
  EXPECT_EQ(lines.size(), 1 + seed.calls.size() + size_t(seed.corrections));
  const std::regex row(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,(synchronization,-?\d+\.\d\d,-?\d+\.\d\d,-?\d+\.\d\d,,(-?\d+\.\d{3})?|correction,,-?\d+\.\d\d,,-?\d+\.\d\d,-?\d+\.\d{3})$)");
  size_t calls = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], row)) << lines[i];
    if (lines[i].find(",synchronization,") != std::string::npos) {
      // What the call found, as the seed's program measured it: the field
      // after "YYYY-MM-DDTHH:MM:SSZ,synchronization,".
      char expected[32];
      std::snprintf(expected, sizeof expected, "%.2f", seed.calls[calls].foundCs / 100.0);
      EXPECT_EQ(lines[i].substr(37, lines[i].find(',', 37) - 37), expected) << lines[i];
      ++calls;
    }
  }
  EXPECT_EQ(calls, seed.calls.size());

  // Beside a running Horalta it neither waits for it nor hands it anything,
  // and the log it reads is left as it was.
  ASSERT_TRUE(run.StartProgram({"--minimized"})) << run.Error();
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] { return run.ProgramStderrText().find("start: help pages") != std::string::npos; },
      std::chrono::seconds(30)))
      << run.ProgramStderrText();
  const CommandResult beside = run.RunCommand({"--drift-csv"});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(beside.out, r.out);
  EXPECT_TRUE(run.ProgramRunning());
  EXPECT_EQ(run.ReadHomeFile("ZEBW.LOG"), seed.log);
}

TEST(DriftCsvE2e, AnEmptyHomePrintsTheHeaderAlone) {
  E2eHarness run("horalta-drift-csv-empty");
  ASSERT_TRUE(run.WriteIni()) << run.Error();
  const CommandResult r = run.RunCommand({"--drift-csv"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "time_utc,event,measured_error_s,predicted_error_s,residual_s,correction_s,drift_ppm\n");
  EXPECT_FALSE(run.HomeFileExists("ZEBW.LOG"));
}

}  // namespace
}  // namespace horalta::test
