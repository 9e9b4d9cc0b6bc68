// A virtual clock file that no PC clock can follow, given to the real
// program: an extreme line holds the PC clock at the end of its range, a
// malformed one reads as offset 0; the program says so once in its trace
// and goes on as usual.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "sync_run.h"

namespace horalta::test {
namespace {

struct FileCase {
  const char* name;
  const char* contents;
  const char* said;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const testing::TestParamInfo<FileCase>& info) { return info.param.name; }

class DamagedClockFile : public testing::TestWithParam<FileCase> {};

TEST_P(DamagedClockFile, IsSaidOnceAndTheProgramGoesOn) {
  const FileCase& c = GetParam();
  E2eHarness run("horalta-e2e-vclock");
  std::ofstream(run.ClockFile()) << c.contents;
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, std::string("clock: virtual clock file ") + run.ClockFile(), 20s))
      << run.ProgramStderrText();
  std::this_thread::sleep_for(3s);  // a few seconds of the face and the start-up check
  EXPECT_TRUE(run.ProgramRunning()) << run.ProgramStderrText();
  const std::string err = run.ProgramStderrText();
  EXPECT_EQ(Occurrences(err, "clock: virtual clock file "), 1) << err;
  EXPECT_TRUE(Contains(err, c.said)) << err;
  EXPECT_EQ(run.RunCommand({"--quit"}).exitCode, 0);
  const auto status = run.WaitProgram(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(
    ExtremeOrMalformed, DamagedClockFile,
    testing::Values(FileCase{"Extreme", "9223372036854775807 0 0\n", "held at the range's end"},
                    FileCase{"ExtremeDrift", "0 9223372036854775807 -9223372036854775808\n",
                             "held at the range's end"},
                    FileCase{"Malformed", "12 abc\n", "refused, read as offset 0"}),
    CaseName);

}  // namespace
}  // namespace horalta::test
