// Clock access: which clock the timing loops read, the set and the right to
// make it, BCD, and starting the zebdnt helper.
#include "sync/clock_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_process.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"

namespace horalta {
namespace {

using test::CivilTime;

using test::FakeDesktop;
using test::ManualClock;

using test::ToEpochMs;

// A manual clock (UTC+1) whose battery-backed clock gives scripted local readings.
class ScriptedRtcClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  // The script holds local time and the caller wants UTC nanoseconds, so the hour of UTC+1
  // (3600000 ms) comes off before scaling: 09:59:57 goes out as 08:59:57 UTC. With an empty script
  // the reading fails, but the attempt is still counted.
  bool ReadRtcNs(int64_t& out) override {
    ++reads;
    if (rtc.empty()) return false;
    out = (ToEpochMs(rtc.front()) - 3600000) * 1000000;
    // The last reading stays in the queue, so a further read repeats it instead of failing.
    if (rtc.size() > 1) rtc.pop_front();
    return true;
  }
  std::deque<SYSTEMTIME> rtc;
  int reads = 0;
};

struct Fixture {
  explicit Fixture(Clock& clock) {
    core.clock = &clock;
    core.desktop = &desktop;
    core.process = &runner;
  }
  void Machine(int machine, int os) {
    core.settings.Machine = machine;
    core.settings.OS = os;
  }
  Core core;
  FakeDesktop desktop;
  PosixProcessRunner runner;
};

TEST(ReadClock, OnlyIbmWith95ReadsTheBatteryClock) {
  const struct {
    int machine, os;
    bool battery;
  } cases[] = {
      {kMachineIbm, kOs95, true},   {kMachineIbm, kOsNt, false}, {kMachinePc98, kOs95, false},
      {kMachinePc98, kOsNt, false}, {0, kOs95, false},           {kMachineIbm, 0, false},
  };
  for (const auto& c : cases) {
    // The two clocks are 3.25 s apart, 09:59:57 against 10:00:00.250, so the result alone tells
    // which one was read.
    ScriptedRtcClock clock(CivilTime(2026, 12, 18, 10, 0, 0, 250));
    clock.rtc = {CivilTime(2026, 12, 18, 9, 59, 57)};
    Fixture f(clock);
    f.Machine(c.machine, c.os);
    SYSTEMTIME out;
    ReadClock(f.core, out);
    SYSTEMTIME expected =
        c.battery ? CivilTime(2026, 12, 18, 9, 59, 57) : CivilTime(2026, 12, 18, 10, 0, 0, 250);
    // CivilTime gives no weekday, while ReadClock fills it in: 18 December 2026 is a Friday, 5
    // counting from Sunday as 0.
    expected.wDayOfWeek = 5;
    EXPECT_EQ(out, expected) << c.machine << " " << c.os;
    EXPECT_EQ(clock.reads, c.battery ? 1 : 0);
  }
}

// A battery reading of exactly 00:00:00 is read again once, and the second reading counts whatever
// it says. In the first row 31 December 00:00:00 is followed by 1 January 00:00:00, so two reads
// give the new date; 23:59:59 and 00:00:01 are accepted after one.
TEST(ReadClock, BatteryClockAtMidnightIsReadOnceMore) {
  const struct {
    std::deque<SYSTEMTIME> readings;
    SYSTEMTIME result;
    int reads;
  } cases[] = {
      // The date was taken before midnight: the second reading has the new one.
      {{CivilTime(2026, 12, 31, 0, 0, 0), CivilTime(2027, 1, 1, 0, 0, 0)},
       CivilTime(2027, 1, 1, 0, 0, 0),
       2},
      // A second 00:00:00 is taken as it is.
      {{CivilTime(2027, 1, 1, 0, 0, 0), CivilTime(2027, 1, 1, 0, 0, 0),
        CivilTime(2027, 1, 1, 0, 0, 1)},
       CivilTime(2027, 1, 1, 0, 0, 0),
       2},
      {{CivilTime(2026, 12, 31, 0, 0, 0), CivilTime(2026, 12, 31, 0, 0, 1)},
       CivilTime(2026, 12, 31, 0, 0, 1),
       2},
      {{CivilTime(2026, 12, 31, 23, 59, 59), CivilTime(2027, 1, 1, 0, 0, 0)},
       CivilTime(2026, 12, 31, 23, 59, 59),
       1},
      {{CivilTime(2026, 12, 31, 0, 0, 1)}, CivilTime(2026, 12, 31, 0, 0, 1), 1},
      {{CivilTime(2026, 12, 31, 12, 0, 0)}, CivilTime(2026, 12, 31, 12, 0, 0), 1},
  };
  for (const auto& c : cases) {
    ScriptedRtcClock clock;
    clock.rtc = c.readings;
    Fixture f(clock);
    f.Machine(kMachineIbm, kOs95);
    SYSTEMTIME out;
    ReadClock(f.core, out);
    // The table's times carry no weekday, so the one ReadClock filled in is cleared before
    // comparing.
    out.wDayOfWeek = 0;
    EXPECT_EQ(out, c.result);
    EXPECT_EQ(out.wMilliseconds, 0);
    EXPECT_EQ(clock.reads, c.reads);
  }
}

TEST(ReadClock, WithoutABatteryClockTheSystemTimeIsRead) {
  ManualClock clock(CivilTime(2026, 6, 1, 8, 30, 15, 999));
  // The battery read now fails, so ReadClock has to fall back on the system time even for IBM with
  // 95; the 999 ms must survive.
  clock.SetRtcAvailable(false);
  Fixture f(clock);
  f.Machine(kMachineIbm, kOs95);
  SYSTEMTIME out;
  ReadClock(f.core, out);
  EXPECT_EQ(out, clock.LocalNow());
}

// The right is a thread's: each set raises it on its own thread just for
// the set, and no thread keeps it.
TEST(SetClock, RaisesTheRightOnTheSettingThreadForTheSetOnly) {
  ManualClock clock;
  Fixture f(clock);
  const int64_t t = ToEpochMs(CivilTime(2027, 3, 4, 5, 6, 7, 80)) * 1000000;
  EXPECT_TRUE(SetClock(f.core, t, clock.MonotonicNow()));
  EXPECT_EQ(clock.NowNs(), t);
  EXPECT_EQ(clock.EnableCalls(), 1);
  EXPECT_EQ(clock.DisableCalls(), 1);
  bool onThread = false;
  // A set from a fresh thread, to a time one second later so that it can be told from the first.
  // The join makes sure the thread has ended before the checks below.
  std::thread([&] { onThread = SetClock(f.core, t + 1000000000, clock.MonotonicNow()); }).join();
  EXPECT_TRUE(onThread);
  EXPECT_EQ(clock.NowNs(), t + 1000000000);
  EXPECT_EQ(clock.ThreadsEverHoldingRight(), 2);
  EXPECT_EQ(clock.ThreadsHoldingRight(), 0);
  EXPECT_FALSE(f.core.clockAccess.PrivilegeEnabled);

  // A clock that refuses the set, or a right that cannot be raised.
  clock.SetCanSet(false);
  EXPECT_FALSE(SetClock(f.core, t, clock.MonotonicNow()));
  clock.SetCanSet(true);
  clock.SetRightAvailable(false);
  EXPECT_FALSE(SetClock(f.core, t, clock.MonotonicNow()));
  EXPECT_EQ(clock.NowNs(), t + 1000000000);
  EXPECT_EQ(clock.ThreadsHoldingRight(), 0);
  // Two sets that worked and two that were refused: the clock counts an attempt either way, and
  // SetClock still asks it when the right could not be raised.
  EXPECT_EQ(clock.SetCalls().size(), 4u);
}

TEST(ClockPrivilege, EnablingTwiceDisablesAndReEnables) {
  ManualClock clock;
  Fixture f(clock);
  EXPECT_TRUE(EnableClockPrivilege(f.core));
  EXPECT_TRUE(EnableClockPrivilege(f.core));
  EXPECT_EQ(clock.EnableCalls(), 2);
  // The second enable drops the right before raising it again, hence two raises and one drop.
  // Enabling does not nest, so a single disable is enough afterwards.
  EXPECT_EQ(clock.DisableCalls(), 1);
  EXPECT_TRUE(clock.RightEnabled());
  EXPECT_TRUE(f.core.clockAccess.PrivilegeEnabled);

  EXPECT_TRUE(DisableClockPrivilege(f.core));
  EXPECT_FALSE(clock.RightEnabled());
  EXPECT_EQ(clock.DisableCalls(), 2);
}

TEST(ClockPrivilege, DisablingWithTheFlagClearLeavesTheRightAlone) {
  ManualClock clock;
  Fixture f(clock);
  // PrivilegeEnabled decides: with it clear the call returns false and does not ask the clock to
  // drop anything.
  EXPECT_FALSE(DisableClockPrivilege(f.core));
  EXPECT_EQ(clock.DisableCalls(), 0);

  EXPECT_TRUE(EnableClockPrivilege(f.core));
  EXPECT_TRUE(DisableClockPrivilege(f.core));
  EXPECT_FALSE(DisableClockPrivilege(f.core));
  EXPECT_EQ(clock.DisableCalls(), 1);
}

TEST(ClockPrivilege, ARefusedRightIsNeverRecordedAsEnabled) {
  ManualClock clock;
  clock.SetRightAvailable(false);
  Fixture f(clock);
  EXPECT_FALSE(EnableClockPrivilege(f.core));
  EXPECT_FALSE(f.core.clockAccess.PrivilegeEnabled);
  EXPECT_FALSE(EnableClockPrivilege(f.core));
  // Had the refused right been recorded, the second enable would have dropped it first, as
  // enabling twice does, and this count would be 1.
  EXPECT_EQ(clock.DisableCalls(), 0);
  EXPECT_FALSE(DisableClockPrivilege(f.core));
  EXPECT_EQ(clock.DisableCalls(), 0);
}

// A temporary ProgramDir (HORALTA_HOME) in which a test puts its own zebdnt.
class NtHelper : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // stay valid once the environment changes.
  void SetUp() override {
    const char* old = std::getenv("HORALTA_HOME");
    hadHome_ = old != nullptr;
    if (hadHome_) oldHome_ = old;
    home_ = test::MakeTempDir("horalta-helper");
    setenv("HORALTA_HOME", home_.c_str(), 1);
  }
  // A variable that was not set before is removed rather than set to empty, so later tests in the
  // process find the environment as it was.
  void TearDown() override {
    if (hadHome_)
      setenv("HORALTA_HOME", oldHome_.c_str(), 1);
    else
      unsetenv("HORALTA_HOME");
    test::RemoveTree(home_);
  }
  void PutHelper(const std::string& script, mode_t mode = 0755) {
    std::string path = home_ + "/zebdnt";
    // The temporary stream closes at the end of the statement, so the script is fully written
    // before its mode changes. A file made by a stream is not executable, hence the chmod.
    std::ofstream(path) << script;
    chmod(path.c_str(), mode);
  }
  std::string Read(const std::string& name) {
    std::ifstream in(home_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string home_, oldHome_;
  bool hadHome_ = false;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records the programs it is asked to start; starts nothing.
class RecordingRunner : public ProcessRunner {
 public:
  // A start is kept as one string of program, first argument and wait in milliseconds; further
  // arguments are dropped. The answer to the caller is whatever the test put in starts.
  bool Run(const std::string& program, const std::vector<std::string>& args, int waitMs) override {
    runs.push_back(program + " " + (args.empty() ? "" : args[0]) + " " + std::to_string(waitMs));
    return starts;
  }
  bool starts = true;
  std::vector<std::string> runs;
};

// The helper comes from the installation (here the build tree), with its
// letter and its five seconds; one planted in the data directory, which
// anything running as the user can write, is never run.
TEST_F(NtHelper, TheInstallationsOwnIsStartedWithItsLetterNeverAPlantedOne) {
  // If run, this script would append its argument count and first argument to a file beside
  // itself, and a missing file reads as empty, so an empty result means it was not started.
  PutHelper("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >> \"$(dirname \"$0\")/args\"\n");
  ManualClock clock;
  Fixture f(clock);
  EXPECT_TRUE(RunNtHelper(f.core, false));
  EXPECT_TRUE(RunNtHelper(f.core, true));
  EXPECT_EQ(Read("args"), "") << "the planted helper ran";
  RecordingRunner recorder;
  // The real runner has shown that the helper starts; the recorder now shows what is asked for: S
  // for false and G for true, with a wait of 5000 ms.
  f.core.process = &recorder;
  EXPECT_TRUE(RunNtHelper(f.core, false));
  EXPECT_TRUE(RunNtHelper(f.core, true));
  const std::string own = HORALTA_ZEBDNT_BIN;
  EXPECT_EQ(recorder.runs, (std::vector<std::string>{own + " S 5000", own + " G 5000"}));
  EXPECT_TRUE(f.desktop.Boxes().empty());
}

TEST_F(NtHelper, ThatCannotBeStartedShowsTheBoxAndFails) {
  ManualClock clock;
  Fixture f(clock);
  RecordingRunner recorder;
  recorder.starts = false;
  f.core.process = &recorder;
  EXPECT_FALSE(RunNtHelper(f.core, false));
  // Having no runner at all must end the same way as a runner that fails: a box and false.
  f.core.process = nullptr;
  EXPECT_FALSE(RunNtHelper(f.core, true));
  auto boxes = f.desktop.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, "Horalta");
    EXPECT_EQ(box.text, "Can't find ZEBDNT.EXE.\nYou have to read ZEBW.HLP to clear this problem.");
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.buttons, BoxButtons::Ok);
  }
}

TEST_F(NtHelper, OurOwnZebdntIsFoundAndEndsAtOnce) {
  ManualClock clock;
  Fixture f(clock);
  for (bool flag : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunNtHelper(f.core, flag));
    // Well inside the five seconds it may take.
    EXPECT_LT(SecondsSince(start), 4.5);
  }
  EXPECT_TRUE(f.runner.Running().empty());
  EXPECT_TRUE(f.desktop.Boxes().empty());
}

// Runs the built zebdnt with args; returns its exit status and output.
int RunZebdnt(const std::vector<std::string>& args, std::string& out, std::string& err) {
  std::string dir = test::MakeTempDir("horalta-zebdnt");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open((dir + "/out").c_str(), O_WRONLY | O_CREAT, 0600);
    int e = open((dir + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(HORALTA_ZEBDNT_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HORALTA_ZEBDNT_BIN, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers the child
    // inherited from the test program, which could otherwise run or be written twice.
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended, so the wait comes before reading
  // them.
  waitpid(pid, &status, 0);
  auto slurp = [&](const char* name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  out = slurp("out");
  err = slurp("err");
  test::RemoveTree(dir);
  // A child killed by a signal gives 128 and a failed execv 127, so neither can pass for the 0 or
  // 2 the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(Zebdnt, EachLetterSaysOneThingAndAnythingElseIsAUsageError) {
  for (const char* letter : {"S", "G"}) {
    std::string out, err;
    EXPECT_EQ(RunZebdnt({letter}, out, err), 0) << letter;
    EXPECT_EQ(out.rfind("zebdnt: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(err, "");
  }
  // No argument, lower case, an unknown letter, two arguments, two letters in one and an empty
  // argument: each must leave standard output empty, print the usage on standard error and exit
  // with 2.
  const std::vector<std::string> wrong[] = {{}, {"s"}, {"X"}, {"S", "G"}, {"SG"}, {""}};
  for (const auto& args : wrong) {
    std::string out, err;
    EXPECT_EQ(RunZebdnt(args, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("usage: zebdnt S|G", 0), 0u) << err;
  }
}

}  // namespace
}  // namespace horalta
