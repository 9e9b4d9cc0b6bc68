// The codes the clock is set from: the real program sets the clock only
// when consecutive codes agree, at a whole line of the service's form that
// comes a second after the code it follows. A changed digit, a line cut
// short by a dropped call or a burst of buffered lines sets nothing; the
// run goes on to the next codes that agree.
#include <gtest/gtest.h>

#include <memory>

#include "sync_run.h"

namespace horalta::test {
namespace {

constexpr int64_t kOffsetNs = 1'750'000'000;  // the PC clock before the call

using Line = ScriptedModem::Line;

struct Script {
  const char* name;
  std::vector<Line> lines;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }
std::string ScriptName(const testing::TestParamInfo<Script>& info) { return info.param.name; }

// A menu run against a scripted German service (UTC+1, "MEZ").
class ScriptedCall : public testing::TestWithParam<Script> {
 protected:
  void Start(bool silentAfter) {
    ASSERT_TRUE(StartWithScriptedModem(run, modem, GetParam().lines, silentAfter, kOffsetNs))
        << run.Error();
  }
  E2eHarness run{"horalta-e2e-codes"};
  std::unique_ptr<ScriptedModem> modem;
};

// The script ends with the call dropped: no two codes agreed before it.
class CodesThatDisagree : public ScriptedCall {};

TEST_P(CodesThatDisagree, SetNothing) {
  Start(true);
  ASSERT_TRUE(WaitForStderr(run, "box: ZEB: Error on requested line.", 60s))
      << run.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "run: no mark: ")) << run.ProgramStderrText();
  EXPECT_FALSE(Contains(run.ProgramStderrText(), "run: clock set"));
  EXPECT_FALSE(Contains(run.ReadHomeFile("ZEBW.LOG"), "Synchronization"));
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheCallDrops, CodesThatDisagree,
    testing::Values(
        Script{"InTheParsedLine", {Line::Valid, Line::Changed, Line::Valid, Line::NoCarrier}},
        Script{"InTheMarkingLine", {Line::Valid, Line::Valid, Line::Changed, Line::NoCarrier}},
        // The call drops in the middle of the marking line.
        Script{"ACutMarkingLine", {Line::Valid, Line::Valid, Line::Cut}}),
    ScriptName);

// Valid codes follow the script: the clock is set right from them.
class CodesThatAgreeLater : public ScriptedCall {};

TEST_P(CodesThatAgreeLater, SetTheClockRight) {
  Start(false);
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs) << "offset left " << *after << " ns";
  // The error is the PC clock's reading at the mark against the code's
  // instant: the offset before the call, within a loaded machine's bound.
  const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->errorSeconds, -1.75, 0.3);
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "run: no mark: ")) << run.ProgramStderrText();
}

INSTANTIATE_TEST_SUITE_P(AfterTheFault, CodesThatAgreeLater,
                         testing::Values(Script{"AChangedDigit",
                                                {Line::Valid, Line::Changed, Line::Valid}},
                                         Script{"ABurstAfterConnect", {Line::Burst}}),
                         ScriptName);

// The simulator drops the call two seconds after CONNECT, in the middle of
// a line: whatever the phase of the connection, no whole marking line comes
// before the cut, and the half line is no mark. (Three seconds give a whole
// mark, and a right set, before the cut in most phases.)
TEST(DroppedCall, AMarkingLineCutShortSetsNothing) {
  E2eHarness run("horalta-e2e-drop");
  run.Ini().Set("Country", "3");
  ASSERT_TRUE(run.SetClockOffsetNs(kOffsetNs));
  ASSERT_TRUE(run.StartSimulator({"--fault", "49-531-512038=drop:2"})) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "box: ZEB: Error on requested line.", 60s))
      << run.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(run), kOffsetNs);
  EXPECT_FALSE(Contains(run.ReadHomeFile("ZEBW.LOG"), "Synchronization"));
}

}  // namespace
}  // namespace horalta::test
