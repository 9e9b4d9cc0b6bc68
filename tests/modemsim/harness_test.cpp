// The end-to-end harness's own parts: the settings file, the virtual clock
// file, the simulator's start and stop, and the refusal to run the program
// on the real clock.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "sim_session.h"
#include "support/e2e_harness.h"
#include "support/e2e_modem_client.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

std::vector<std::string> KeysOf(const std::string& text) {
  std::vector<std::string> keys;
  size_t start = text.find('\n') + 1;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    keys.push_back(line.substr(0, line.find('=')));
    start = end + 1;
  }
  return keys;
}

TEST(ZebIniFile, HoldsEveryKeyInWriteOrderAndIsConfigured) {
  const ZebIni ini;
  const std::string text = ini.Text();
  ASSERT_EQ(text.rfind("[ZEB]\n", 0), 0u);
  const std::vector<std::string> expected{
      "Com",        "Country",   "Baud",    "Command",  "DialType",  "Line",
      "Host1",      "Host2",     "Host3",   "Host4",    "Host5",     "Interval",
      "Wait",       "Interrupt", "Options", "Machine",  "Font",      "Color",
      "Style",      "Position",  "NoTitle", "TopMost",  "AutoClose", "GoodAberration",
      "AdjustTime", "AdjustInt", "Correct", "TdkWait",  "Power",     "ShowDate",
      "OS",         "M.M.Timer", "TAPI",    "Location", "UseArea",   "Device",
      "Tray",       "3D"};
  EXPECT_EQ(KeysOf(text), expected);
  // The choices that leave the program configured, so no dialog opens.
  const std::vector<std::pair<std::string, std::string>> chosen{{"Com", "1"},
                                                                {"TAPI", "0"},
                                                                {"Machine", "IBM"},
                                                                {"OS", "NT"},
                                                                {"Country", "0"},
                                                                {"Options", "0,0,0,0,1,1,1,1,2"},
                                                                {"Host1", "1-303-4944774"},
                                                                {"Host3", "32-2-3730320"},
                                                                {"Host4", "49-531-512038"}};
  for (const auto& [key, value] : chosen) EXPECT_EQ(ini.Get(key), value) << key;
}

TEST(ZebIniFile, OverridesKeepTheOrderAndRemovedKeysComeBackInPlace) {
  ZebIni ini;
  ini.Set("country", "3").Set("WAIT", "10").Set("Location", "");
  ini.Remove("Machine").Remove("3D");
  std::vector<std::string> keys = KeysOf(ini.Text());
  EXPECT_EQ(keys.size(), 36u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "Machine"), 0);
  EXPECT_EQ(ini.Get("Country"), "3");
  EXPECT_EQ(ini.Get("Wait"), "10");
  EXPECT_EQ(ini.Get("Location"), "");
  EXPECT_FALSE(ini.Get("Machine"));

  ini.Set("Machine", "PC98").Set("Unknown", "x");
  keys = KeysOf(ini.Text());
  ASSERT_EQ(keys.size(), 38u);
  EXPECT_EQ(keys[15], "Machine");
  EXPECT_EQ(keys.back(), "Unknown");

  const std::string dir = MakeTempDir("zebini");
  ASSERT_TRUE(ini.WriteTo(dir + "/ZEB.INI"));
  const auto read = ReadIniFile(dir + "/ZEB.INI");
  ASSERT_TRUE(read.count("ZEB"));
  EXPECT_EQ(read.at("ZEB").at("Country"), "3");
  EXPECT_EQ(read.at("ZEB").at("Machine"), "PC98");
  EXPECT_EQ(read.at("ZEB").at("Location"), "");
  RemoveTree(dir);
}

TEST(VirtualClockFile, RoundTripsAndCountsTheDrift) {
  const std::string dir = MakeTempDir("vclock");
  const std::string path = dir + "/clock";
  // A missing file is offset 0.
  auto state = ReadVirtualClock(path);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->offsetNs, 0);
  EXPECT_EQ(VirtualOffsetNowNs(path), 0);

  ASSERT_TRUE(WriteVirtualClock(path, {-1500000000, 0, 0}));
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "-1500000000");
  EXPECT_EQ(VirtualOffsetNowNs(path), -1500000000);

  // 100 ppm fast since ten seconds ago: one more millisecond of offset.
  const int64_t ref = RealNowNs() - 10000000000;
  ASSERT_TRUE(WriteVirtualClock(path, {2000000, 100000, ref}));
  state = ReadVirtualClock(path);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->driftPpb, 100000);
  EXPECT_EQ(state->refNs, ref);
  const auto now = VirtualOffsetNowNs(path);
  ASSERT_TRUE(now);
  EXPECT_GE(*now, 3000000);
  EXPECT_LT(*now, 3100000);  // within a second of ten seconds

  for (const char* bad : {"", "abc\n", "5 7\n", "5 7 9 11\n"}) {
    std::ofstream(path, std::ios::trunc) << bad;
    EXPECT_FALSE(ReadVirtualClock(path)) << '"' << bad << '"';
  }
  RemoveTree(dir);
}

TEST(SimulatorProcess, StartsLinkedAndStopsCleanly) {
  E2eHarness run("harness-sim");
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  char target[256] = {};
  ASSERT_GT(readlink(run.ComLink().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(run.SimulatorDevice(), target);
  EXPECT_EQ(run.SimulatorDevice().rfind("/dev/pts/", 0), 0u);
  ModemClient modem;
  ASSERT_TRUE(modem.Open(run.ComLink()));
  EXPECT_NE(modem.Command("AT").find("OK"), std::string::npos);
  modem.Close();

  const pid_t pid = run.SimulatorPid();
  run.StopSimulator();
  EXPECT_FALSE(run.SimulatorRunning());
  EXPECT_NE(kill(pid, 0), 0);  // reaped, gone
  struct stat st {};
  EXPECT_NE(lstat(run.ComLink().c_str(), &st), 0) << "the link outlived the simulator";
}

TEST(ProgramStart, EnvironmentPointsEveryPortAwayFromTheMachine) {
  E2eHarness run("harness-env");
  const auto env = run.ProgramEnvironment();
  auto value = [&](const std::string& name) {
    std::string found;
    for (const auto& entry : env) {
      if (entry.rfind(name + "=", 0) == 0) found = entry.substr(name.size() + 1);
    }
    return found;
  };
  EXPECT_EQ(value("HORALTA_CLOCK"), "virtual:" + run.ClockFile());
  EXPECT_EQ(value("HORALTA_HOME"), run.Home());
  EXPECT_EQ(value("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_EQ(value("HORALTA_NONINTERACTIVE"), "1");
  EXPECT_EQ(value("HORALTA_TRACE"), "1");
  for (const char* com : {"HORALTA_COM1", "HORALTA_COM2", "HORALTA_COM3", "HORALTA_COM4"}) {
    const std::string path = value(com);
    ASSERT_FALSE(path.empty()) << com;
    EXPECT_EQ(path.rfind(run.Root(), 0), 0u) << com << "=" << path;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << com << " exists without a simulator";
  }
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  EXPECT_EQ(run.ProgramEnvironment().size(), env.size());
  for (const auto& entry : run.ProgramEnvironment()) {
    if (entry.rfind("HORALTA_COM1=", 0) == 0) {
      EXPECT_EQ(entry, "HORALTA_COM1=" + run.ComLink());
    }
  }
}

TEST(ProgramStart, RefusesToRunTheProgramWithoutTheVirtualClock) {
  E2eHarness run("harness-refuse");
  for (const char* clock : {"HORALTA_CLOCK=system", "HORALTA_CLOCK=", "HORALTA_CLOCK=virtual:"}) {
    bool started = true;
    EXPECT_NONFATAL_FAILURE(started = run.StartProgram({}, {clock}), "refusing");
    EXPECT_FALSE(started) << clock;
    EXPECT_FALSE(run.ProgramRunning());
    CommandResult result;
    EXPECT_NONFATAL_FAILURE(result = run.RunCommand({"--quit"}, seconds(5), {clock}), "refusing");
    EXPECT_EQ(result.exitCode, -1);
  }
  EXPECT_FALSE(run.HomeFileExists("ZEB.INI")) << "nothing is prepared for a refused start";
  EXPECT_TRUE(HasVirtualClock({"HORALTA_CLOCK=virtual:/tmp/x"}));
  EXPECT_FALSE(HasVirtualClock({"HORALTA_CLOCK=virtual:/tmp/x", "HORALTA_CLOCK=system"}));
  EXPECT_FALSE(HasVirtualClock({}));
}

// The suite's environment is this process's (the COM ports pointed away
// from the machine and, under a sanitizer, its options); the program gets
// the same options, and loads the Telephony service built with it.
TEST(ProgramStart, TheProgramRunsUnderTheSuitesSanitizerOptions) {
  for (const char* com : {"HORALTA_COM1", "HORALTA_COM2", "HORALTA_COM3", "HORALTA_COM4"}) {
    const char* path = std::getenv(com);
    ASSERT_NE(path, nullptr) << com;
    EXPECT_EQ(std::string(path).rfind("/nonexistent/", 0), 0u) << com << "=" << path;
  }
#ifdef HORALTA_SANITIZER_OPTIONS
  EXPECT_NE(std::getenv(HORALTA_SANITIZER_OPTIONS), nullptr) << HORALTA_SANITIZER_OPTIONS;
#endif
  E2eHarness run("harness-sanitizer-env");
  const auto env = run.ProgramEnvironment();
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* ours = std::getenv(name);
    if (!ours) continue;
    EXPECT_EQ(std::count(env.begin(), env.end(), std::string(name) + "=" + ours), 1) << name;
  }
#ifdef HORALTA_SERVICE_LIBRARY_DIR
  EXPECT_EQ(std::count(env.begin(), env.end(), "LD_LIBRARY_PATH=" HORALTA_SERVICE_LIBRARY_DIR), 1);
#endif
}

// A sanitizer's report in a started program's standard error fails the test
// that started it, shown from its start; the program's own lines do not.
TEST(ProgramStart, ASanitizerReportOfAStartedProgramFailsTheTest) {
  auto reportsOf = [](const std::string& file, const std::string& text) {
    testing::TestPartResultArray failures;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      E2eHarness run("harness-report");
      std::ofstream(run.Root() + "/" + file) << "status: Dialing\nserial: port closed\n" << text;
    }
    std::vector<std::string> messages;
    for (int i = 0; i < failures.size(); ++i) {
      messages.push_back(failures.GetTestPartResult(i).message());
    }
    return messages;
  };
  EXPECT_TRUE(reportsOf("horalta.err", "box: ZEB: Error on requested line.\n").empty());
  const char* reports[] = {
      "==41==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"
      "    #0 0x55 in main main.cpp:9\n"
      "SUMMARY: AddressSanitizer: heap-use-after-free main.cpp:9 in main\n",
      "WARNING: ThreadSanitizer: data race (pid=42)\n  Write of size 8\n"
      "SUMMARY: ThreadSanitizer: data race protocol.cpp:57 in ShowStatusText\n",
      "history.cpp:12:5: runtime error: signed integer overflow\n"
      "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior history.cpp:12:5\n",
  };
  for (const char* report : reports) {
    const auto messages = reportsOf("command-1.err", report);
    ASSERT_EQ(messages.size(), 1u) << report;
    EXPECT_NE(messages[0].find("command-1.err:\n" + std::string(report).substr(0, 12)),
              std::string::npos)
        << messages[0];
    EXPECT_EQ(messages[0].find("serial: port closed"), std::string::npos) << messages[0];
  }
}

}  // namespace
}  // namespace horalta::test
