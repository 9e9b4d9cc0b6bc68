// What "horalta --status" says of chronyd's use of the dial-up source, from
// chronyc's CSV as chrony 4.3 prints it (the rows below were recorded from
// chronyd -x runs fed by the program, or in chronyc's own format where a
// state could not be brought about here).
#include "sync/chrony_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalta {
namespace {

// A server of the LAN fed by a call: the dial-up source selected, no other.
constexpr const char* kFedServer = "#,*,DIAL,0,4,377,14,-0.000000000,-3.000000000,0.000000020\n";
// Its client: the server's address, at stratum 1.
constexpr const char* kClient = "^,*,127.0.0.1,1,0,377,2,0.000000304,0.000000286,0.000071903\n";
// Hours after the call: no longer reached, an internet server selected.
constexpr const char* kAfterTheCall =
    "^,*,192.0.2.10,2,6,377,35,0.000012000,0.000015000,0.004100000\n"
    "^,-,192.0.2.11,2,6,377,33,0.000420000,0.000430000,0.005200000\n"
    "#,?,DIAL,0,4,0,9188,-0.000000000,-0.004000000,0.000000020\n";
// Just started: sources never reached, the dial-up one under chrony's
// default refid, beside a second, unnamed, reference clock.
constexpr const char* kNeverFed =
    "#,?,SOC0,0,4,0,4294967295,0.000000000,0.000000000,0.000000000\n"
    "#,?,SOC1,0,4,0,4294967295,0.000000000,0.000000000,0.000000000\n"
    "^,?,127.0.0.1,0,0,0,4294967295,0.000000000,0.000000000,0.000000000\n";

TEST(ChronySources, RowsAreReadFieldByField) {
  const std::vector<ChronySourceRow> rows = ParseChronySources(kAfterTheCall);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].mode, '^');
  EXPECT_EQ(rows[0].state, '*');
  EXPECT_EQ(rows[0].name, "192.0.2.10");
  EXPECT_EQ(rows[0].reach, 0377u);  // octal, as chronyc prints it
  EXPECT_EQ(rows[0].lastRxSeconds, 35);
  EXPECT_DOUBLE_EQ(rows[0].measuredOffset, 0.000015);
  EXPECT_EQ(rows[2].mode, '#');
  EXPECT_EQ(rows[2].reach, 0u);
  EXPECT_DOUBLE_EQ(rows[2].measuredOffset, -0.004);

  const std::vector<ChronySourceRow> fresh = ParseChronySources(kNeverFed);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_FALSE(fresh[0].lastRxSeconds);  // 4294967295: no sample has come
}

TEST(ChronySources, LinesThatAreNotRowsAreLeftOut) {
  const std::string text = std::string("506 Cannot talk to daemon\n") +
                           "#,*,DIAL,0,4,377\n"                             // short
                           "#,*,DIAL,0,4,377,14,-0.0,-3.0,0.00002,extra\n"  // long
                           "#,*,DIAL,0,4,378,14,-0.0,-3.0,0.00002\n"        // not octal
                           "#,*,DIAL,0,4,377,-1,-0.0,-3.0,0.00002\n"        // negative rx
                           "#,*,DIAL,0,4,377,14,-0.0,three,0.00002\n"       // no number
                           "##,*,DIAL,0,4,377,14,-0.0,-3.0,0.00002\n"       // mode
                           "#,*,,0,4,377,14,-0.0,-3.0,0.00002\n"            // no name
                           "#,*,DIAL,0,4,377,14,-0.000000000,-3.000000000,0.00002\r\n";  // kept
  const std::vector<ChronySourceRow> rows = ParseChronySources(text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].measuredOffset, -3.0);
}

TEST(ChronySources, TheDialUpSourceIsTheReferenceClockDialElseAnUnnamedSock) {
  struct Case {
    const char* csv;
    const char* expected;  // the name found, "" for none
  } const cases[] = {
      {kFedServer, "DIAL"},
      {kAfterTheCall, "DIAL"},
      {kNeverFed, "SOC0"},
      // A server of that name is not a reference clock.
      {"^,*,DIAL,2,6,377,35,0.0,0.0,0.004\n", ""},
      // DIAL wins over a SOCK refclock listed before it.
      {"#,?,SOC0,0,4,0,4294967295,0,0,0\n#,*,DIAL,0,4,377,14,0,-3.0,0.00002\n", "DIAL"},
      // Another driver's reference clock is not ours.
      {"#,*,PPS0,0,4,377,1,0,0,0.000001\n#,?,GPS,0,4,377,1,0,0,0.1\n", ""},
      {kClient, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::optional<ChronySourceRow> dial = DialSource(ParseChronySources(c.csv));
    EXPECT_EQ(dial ? dial->name : "", c.expected) << c.csv;
  }
}

TEST(ChronySources, TheStatusLineSaysWhetherChronydUsesTheDialUpSource) {
  struct Case {
    ProcessRunner::Output chronyc;
    const char* expected;
  } const cases[] = {
      {{true, true, kFedServer},
       "chronyd: the dial-up source DIAL is selected, reachable (reach 377), "
       "last offset -3.000000 s, 14 s ago"},
      {{true, true, kAfterTheCall},
       "chronyd: the dial-up source DIAL is not used (unusable); chronyd uses 192.0.2.10, "
       "not reachable (reach 000), last offset -0.004000 s, 9188 s ago"},
      {{true, true,
        "#,+,DIAL,0,4,17,3,0.0,0.000250000,0.000100000\n^,*,192.0.2.10,2,6,377,35,0,0,0\n"},
       "chronyd: the dial-up source DIAL is combined with the selected source; chronyd uses "
       "192.0.2.10, reachable (reach 017), last offset +0.000250 s, 3 s ago"},
      {{true, true, "#,x,DIAL,0,4,377,3,0.0,0.5,0.0001\n"},
       "chronyd: the dial-up source DIAL is not used (a falseticker), reachable (reach 377), "
       "last offset +0.500000 s, 3 s ago"},
      {{true, true, kNeverFed},
       "chronyd: the dial-up source SOC0 is not used (unusable), not reachable (reach 000), "
       "no sample yet"},
      {{true, true, kClient},
       "chronyd: no dial-up source among its sources (no refclock with refid DIAL)"},
      // chronyc as a user who may use neither the socket nor the command port.
      {{true, false, "506 Cannot talk to daemon\n"},
       "chronyd: its sources cannot be read by this user (chronyc: 506 Cannot talk to daemon)"},
      {{true, false, "\n  Could not open connection to daemon  \n"},
       "chronyd: its sources cannot be read by this user "
       "(chronyc: Could not open connection to daemon)"},
      // Killed at the end of its wait, having said nothing.
      {{true, false, ""},
       "chronyd: its sources cannot be read by this user (chronyc did not answer)"},
      {{false, false, ""}, "chronyd: its sources cannot be read (chronyc is not installed)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChronySourceStatus(c.chronyc), c.expected) << c.chronyc.text;
}

TEST(ChronySources, ChronycIsAskedForCsvWithoutNameLookupsThroughTheHostGiven) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(ChronycSourcesArgs(""), (Args{"-c", "-n", "sources"}));
  // A path with spaces or a leading dash stays one argument, -h's.
  EXPECT_EQ(ChronycSourcesArgs("/run/my chrony/-x.sock"),
            (Args{"-h", "/run/my chrony/-x.sock", "-c", "-n", "sources"}));
}

// A runner that records what it was asked and answers as told.
class AnsweringRunner : public ProcessRunner {
 public:
  explicit AnsweringRunner(Output answer) : answer_(std::move(answer)) {}
  bool Run(const std::string&, const std::vector<std::string>&, int) override { return false; }
  Output Capture(const std::string& program, const std::vector<std::string>& args,
                 int waitMs) override {
    program_ = program;
    args_ = args;
    waitMs_ = waitMs;
    return answer_;
  }
  Output answer_;
  std::string program_;
  std::vector<std::string> args_;
  int waitMs_ = -1;
};

TEST(ChronySources, TheQueryRunsChronycWithAShortWaitAndTheHostOfTheEnvironment) {
  AnsweringRunner runner({true, true, kFedServer});
  unsetenv("HORALTA_CHRONYC_HOST");
  EXPECT_EQ(QueryChronySources(runner),
            "chronyd: the dial-up source DIAL is selected, reachable (reach 377), "
            "last offset -3.000000 s, 14 s ago");
  EXPECT_EQ(runner.program_, "chronyc");
  EXPECT_EQ(runner.args_, (std::vector<std::string>{"-c", "-n", "sources"}));
  EXPECT_GT(runner.waitMs_, 0);
  EXPECT_LE(runner.waitMs_, 2000);

  setenv("HORALTA_CHRONYC_HOST", "/tmp/test chronyd/chronyc.sock", 1);
  QueryChronySources(runner, 700);
  unsetenv("HORALTA_CHRONYC_HOST");
  EXPECT_EQ(runner.args_, (std::vector<std::string>{"-h", "/tmp/test chronyd/chronyc.sock", "-c",
                                                    "-n", "sources"}));
  EXPECT_EQ(runner.waitMs_, 700);
}

}  // namespace
}  // namespace horalta
