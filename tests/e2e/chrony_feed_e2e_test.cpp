// A call that feeds chronyd: a chronyd of the test's own (-x: it never
// touches the clock) with a SOCK reference clock in a private directory,
// the real program against the simulator on the virtual clock, and then
// chronyc asked what chronyd made of the samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "e2e/correction_seed.h"
#include "support/chrony_daemon.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

// The PC clock this far behind the true time: chronyd takes a sample only
// when its timestamp is not in its own future, and the program stamps each
// sample with the PC clock's reading.
constexpr int64_t kPcBehindNs = -3'000'000'000;
constexpr double kOffsetBoundSeconds = 0.2;

struct RefclockRow {
  int reach = 0;               // the reach register (printed in octal)
  double measuredSeconds = 0;  // the last sample: local clock minus the source
};

// `chronyc -c sources`, the DIAL row: "#,?,DIAL,0,4,377,14,-3.0,-3.0,0.00001".
std::optional<RefclockRow> DialRow(const std::string& csv) {
  for (const std::vector<std::string>& fields : CsvRows(csv)) {
    if (fields.size() < 10 || fields[2] != "DIAL") continue;
    RefclockRow row;
    row.reach = std::stoi(fields[5], nullptr, 8);
    row.measuredSeconds = std::stod(fields[8]);
    return row;
  }
  return std::nullopt;
}

TEST(ChronyFeed, NistCallFeedsChronydAndLeavesTheClockAndHistory) {
  const std::string chronyd = FindChronyProgram("chronyd");
  const std::string chronyc = FindChronyProgram("chronyc");
  if (chronyd.empty() || chronyc.empty()) GTEST_SKIP() << "chrony is not installed";

  E2eHarness run("horalta-e2e-chrony");
  TestChronyd daemon(run.Root() + "/chrony");
  std::string error;
  ASSERT_TRUE(daemon.Start(chronyd, {daemon.RefclockLine()}, error)) << error;

  run.Ini().Set("FeedChrony", "1").Set("ChronySocket", daemon.RefclockSocket());
  ASSERT_TRUE(run.SetClockOffsetNs(kPcBehindNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {"TZ=UTC"})) << run.Error();

  // NIST's call: the marks of its 40 s, then the line.
  ASSERT_TRUE(WaitForLog(run, "Fed to chrony", 120s))
      << run.ReadHomeFile("ZEBW.LOG") << run.ProgramStderrText();
  static const std::regex fed(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d  ([+-]\d+\.\d\d) Fed to chrony\n)");
  std::smatch m;
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  ASSERT_TRUE(std::regex_search(log, m, fed)) << log;
  EXPECT_NEAR(std::stod(m[1]), -kPcBehindNs / 1e9, kOffsetBoundSeconds) << log;
  EXPECT_FALSE(Contains(log, "Synchronization")) << log;

  // Nothing set, nothing booked: the clock file as it was, no last
  // synchronization in the history.
  const auto offset = ClockFileOffsetNs(run);
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, kPcBehindNs);
  EXPECT_EQ(HistoryField(run.ReadHomeFile("ZEBW.HIS"), 12), 0);
  const std::string err = run.ProgramStderrText();
  EXPECT_FALSE(Contains(err, "run: clock set")) << err;
  EXPECT_GE(Occurrences(err, "chrony: mark fed"), 20) << err;

  // chronyd took the samples: the reference clock reachable, the local
  // clock (as the samples' timestamps have it) behind by what the PC's is.
  std::optional<RefclockRow> row;
  TestChronyc ask(chronyc, run.Root() + "/chronyc");
  const bool reached = E2eHarness::WaitFor(
      [&] {
        row = DialRow(ask.Ask(daemon.CommandSocket(), {"-c", "sources"}));
        return row && row->reach != 0;
      },
      60s, 1s);
  ASSERT_TRUE(reached) << (row ? "reach 0" : "no DIAL row") << "\n" << daemon.Output();
  EXPECT_NEAR(row->measuredSeconds, kPcBehindNs / 1e9, kOffsetBoundSeconds);

  run.StopAll();

  // While chronyd is fed it keeps the drift too: a correction the history
  // asks for steps nothing.
  E2eHarness correction("horalta-e2e-chrony-correction");
  correction.Ini().Set("FeedChrony", "1").Set("ChronySocket", daemon.RefclockSocket());
  ASSERT_TRUE(correction.SetClockOffsetNs(0));
  ASSERT_TRUE(correction.WriteIni());
  const Record seeded = SeedHistory(correction.Home(), 237);
  ASSERT_TRUE(correction.StartProgram()) << correction.Error();
  // Asked until the running copy answers, which refuses it.
  CommandResult command;
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] {
        command = correction.RunCommand({"--correct"});
        return !Contains(command.err, "is not running");
      },
      20s, 200ms));
  EXPECT_EQ(command.exitCode, 1) << command.err;
  const auto correctionAsked = std::chrono::steady_clock::now();

  // A socket that is not chronyd's: nothing is dialed, and the user is told.
  E2eHarness refused("horalta-e2e-chrony-refused");
  const std::string planted = refused.Root() + "/planted.sock";
  std::ofstream(planted) << "a plain file";
  refused.Ini().Set("FeedChrony", "1").Set("ChronySocket", planted);
  ASSERT_TRUE(refused.StartSimulator()) << refused.Error();
  ASSERT_TRUE(StartAndSync(refused, {"TZ=UTC"})) << refused.Error();
  EXPECT_TRUE(WaitForStderr(refused, "box: ZEB: Can't send the time to chrony.", 30s))
      << refused.ProgramStderrText();
  EXPECT_TRUE(Contains(refused.ProgramStderrText(), planted + " is not a socket"));
  EXPECT_FALSE(Contains(refused.ReadFile(refused.SimulatorLog()), "ATD"));
  refused.StopAll();
  EXPECT_TRUE(Contains(refused.ReadHomeFile("ZEBW.LOG"), " Can't send the time to chrony.\n"))
      << refused.ReadHomeFile("ZEBW.LOG");

  // A correction would have stepped the clock by 2.37 s within seconds.
  std::this_thread::sleep_until(correctionAsked + 10s);
  correction.StopAll();
  EXPECT_TRUE(Contains(correction.ProgramStderrText(),
                       "box: Horalta: Can't correct your system time.\n\nchronyd keeps"))
      << correction.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(correction), 0);
  EXPECT_FALSE(Contains(correction.ReadHomeFile("ZEBW.LOG"), "Correction"));
  EXPECT_EQ(ParseHistory(correction.ReadHomeFile("ZEBW.HIS")), seeded);

  daemon.Process().Stop();
}

}  // namespace
}  // namespace horalta::test
