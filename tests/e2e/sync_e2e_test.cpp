// Synchronizations that succeed: the real program against the simulated
// modem, judged by the virtual clock and the files the program writes.
#include <gtest/gtest.h>

#include "sync_run.h"

namespace horalta::test {
namespace {

struct ServiceCase {
  int row;
  const char* season;
  int mmTimer;
  const char* zone;       // the program's TZ
  double offsetSeconds;   // the PC clock's error before the call
  const char* hostToken;  // what the service's lines say in that season
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
  *os << "row " << c.row << ", " << c.season << ", M.M.Timer " << c.mmTimer << ", TZ " << c.zone
      << ", " << c.offsetSeconds << " s";
}

std::string CaseName(const testing::TestParamInfo<ServiceCase>& info) {
  return "Row" + std::to_string(info.param.row) + "_" + info.param.season + "_MmTimer" +
         std::to_string(info.param.mmTimer);
}

class EveryService : public testing::TestWithParam<ServiceCase> {};

TEST_P(EveryService, MenuSynchronizationSetsTheClockAndRecordsIt) {
  const ServiceCase& c = GetParam();
  E2eHarness run("horalta-e2e-service");
  run.Ini().Set("Country", std::to_string(c.row)).Set("M.M.Timer", std::to_string(c.mmTimer));
  const int64_t offset = int64_t(c.offsetSeconds * 1e9);
  ASSERT_TRUE(run.SetClockOffsetNs(offset));
  ASSERT_TRUE(run.StartSimulator({"--season", c.season})) << run.Error();
  const std::vector<std::string> env{std::string("TZ=") + c.zone};
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error();

  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const time_t setAt = time(nullptr);
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs) << "offset left " << *after << " ns";

  // The log line: the time the clock was set to, in the service's date
  // order, and the error the old clock had (the clock ran fast: negative).
  const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
  ASSERT_TRUE(line) << run.ReadHomeFile("ZEBW.LOG");
  EXPECT_NEAR(line->errorSeconds, -c.offsetSeconds, kErrorBoundSeconds);
  const tm local = LocalTimeIn(c.zone, setAt);
  const int day = c.row == 0 ? line->second : line->first;
  const int month = c.row == 0 ? line->first : line->second;
  EXPECT_EQ(day, local.tm_mday);
  EXPECT_EQ(month, local.tm_mon + 1);
  EXPECT_EQ(line->year, local.tm_year % 100);
  const int lineSeconds = line->hour * 3600 + line->minute * 60 + line->sec;
  const int nowSeconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_NEAR(lineSeconds, nowSeconds, 10);
  // The system log has the step too, with the log line's number (syslog
  // echoes it on standard error in a traced run).
  char logged[96];
  std::snprintf(logged, sizeof logged, "Synchronization set the clock; it was off by %+.2f s",
                line->errorSeconds);
  EXPECT_TRUE(WaitForStderr(run,
                            std::string("horalta[") + std::to_string(run.ProgramPid()) +
                                "]: " + logged + " (the virtual clock",
                            10s))
      << run.ProgramStderrText();

  // The host log holds what the service sent, once the port is closed; the
  // history the date.
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 10s)) << run.ProgramStderrText();
  const std::string host = run.ReadHomeFile("ZEBWHOST.LOG");
  EXPECT_TRUE(Contains(host, "CONNECT")) << host;
  EXPECT_TRUE(Contains(host, c.hostToken)) << host;
  const std::string his = run.ReadHomeFile("ZEBW.HIS");
  ASSERT_EQ(his.size(), 36u);
  EXPECT_EQ(HistoryField(his, 12),
            (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);

  // The program hung up: the simulator saw the escape and the hang-up. The
  // "%" may share a read with the echo of the mark just before it.
  const std::string sim = run.ReadFile(run.SimulatorLog());
  EXPECT_TRUE(Contains(sim, "%\\r\"")) << sim.substr(sim.size() > 4000 ? sim.size() - 4000 : 0);
  EXPECT_TRUE(Contains(run.ProgramStderrText(), "sent: ATH0"));
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, EveryService,
    testing::Values(ServiceCase{0, "summer", 1, "America/Denver", 4.6, "UTC(NIST)"},
                    ServiceCase{0, "winter", 0, "UTC", -3.2, "UTC(NIST)"},
                    ServiceCase{1, "summer", 0, "Europe/Amsterdam", 1.7, "MEZT"},
                    ServiceCase{1, "winter", 1, "UTC", -4.9, " MET "},
                    ServiceCase{2, "summer", 1, "UTC", 2.2, "CEST"},
                    ServiceCase{2, "winter", 0, "Europe/Brussels", -0.6, " CET "},
                    ServiceCase{3, "summer", 0, "Europe/Berlin", -2.8, "MESZ"},
                    ServiceCase{3, "winter", 1, "Asia/Kolkata", 3.9, " MEZ "},
                    ServiceCase{4, "summer", 1, "Europe/Vienna", 0.4, "CEST"},
                    ServiceCase{4, "winter", 0, "America/Denver", -1.3, " CET "}),
    CaseName);

// The start-up check of a first start is a scheduled run: it waits its
// Wait good seconds before it dials, and synchronizes without being asked.
TEST(ScheduledStart, TheStartUpCheckWaitsItsWaitAndSynchronizes) {
  E2eHarness run("horalta-e2e-scheduled");
  run.Ini().Set("Country", "3").Set("Wait", "10");
  ASSERT_TRUE(run.SetClockOffsetNs(-2'300'000'000));
  ASSERT_TRUE(run.StartSimulator({"--season", "winter"})) << run.Error();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] { return Contains(run.ReadFile(run.SimulatorLog()), "the caller opened the device"); },
      60s));
  const auto opened = std::chrono::steady_clock::now() - start;
  EXPECT_GE(opened, 10s);

  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), kSetBoundNs);
  const auto line = LastSyncLine(run.ReadHomeFile("ZEBW.LOG"));
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->errorSeconds, 2.3, kErrorBoundSeconds);
  EXPECT_EQ(run.ReadHomeFile("ZEBW.HIS").size(), 36u);
}

}  // namespace
}  // namespace horalta::test
