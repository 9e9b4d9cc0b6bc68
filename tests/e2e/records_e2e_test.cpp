// What the program leaves in its files: a log line for every failed run,
// nothing written through a link planted in its directory, the modes the
// umask asks for, the settings file kept where the user keeps it, and the
// helper program taken from the installation only; a clock found far off
// recorded as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sync_run.h"

namespace horalta::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGermany = "49-531-512038";

std::string Box(const std::string& text) { return "box: ZEB: " + text; }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Menu runs against a modem whose service is busy.
class BusyRuns : public testing::Test {
 protected:
  void StartBusy(const std::vector<std::string>& simulatorArgs = {}) {
    run.Ini().Set("Country", "3");
    std::vector<std::string> args{"--fault", std::string(kGermany) + "=busy"};
    args.insert(args.end(), simulatorArgs.begin(), simulatorArgs.end());
    ASSERT_TRUE(run.StartSimulator(args)) << run.Error();
    ASSERT_TRUE(StartAndSync(run)) << run.Error();
  }
  // Waits for the n-th busy run to be over: its box answered, its port closed.
  void WaitForFailedRun(int n) {
    ASSERT_TRUE(E2eHarness::WaitFor(
        [&] { return Occurrences(run.ProgramStderrText(), "serial: port closed") >= n; }, 60s))
        << run.ProgramStderrText();
    EXPECT_EQ(Occurrences(run.ProgramStderrText(), Box("Host busy.")), n);
  }
  E2eHarness run{"horalta-e2e-records"};
};

// The second menu run's arming used to drop the first run's notice: one
// line for two failed runs.
TEST_F(BusyRuns, TwoFailedMenuRunsGiveTwoLogLines) {
  StartBusy();
  WaitForFailedRun(1);
  ASSERT_TRUE(E2eHarness::WaitFor([&] { return run.RunCommand({"--sync"}).exitCode == 0; }, 20s));
  WaitForFailedRun(2);
  run.StopProgram();
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  EXPECT_EQ(Occurrences(log, " Host busy.\n"), 2) << log;
  EXPECT_EQ(Occurrences(log, "\n"), 2) << log;
}

// The start-up check's automatic run, Show Error on: the first two busy
// lines show their boxes, the third gives up without one and is logged.
TEST(AutomaticRun, TheThirdBusyLineShowsNoBoxAndIsLogged) {
  E2eHarness run("horalta-e2e-giveup");
  run.Ini().Set("Country", "3").Set("Wait", "10");
  ASSERT_TRUE(run.StartSimulator({"--fault", std::string(kGermany) + "=busy"})) << run.Error();
  ASSERT_TRUE(run.StartProgram()) << run.Error();
  ASSERT_TRUE(WaitForStderr(run, "run: given up after the third failed attempt", 180s))
      << run.ProgramStderrText();
  // Logged at once, not at the program's end.
  EXPECT_TRUE(WaitForLog(run, " Host busy.\n", 10s)) << run.ReadHomeFile("ZEBW.LOG");
  std::this_thread::sleep_for(3s);  // a third box would be up by now
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), Box("Host busy.")), 2) << run.ProgramStderrText();
  EXPECT_EQ(Occurrences(run.ProgramStderrText(), "sent: ATDT"), 3);
  run.StopProgram();
  EXPECT_EQ(Occurrences(run.ReadHomeFile("ZEBW.LOG"), "\n"), 1) << run.ReadHomeFile("ZEBW.LOG");
}

// Links planted at both logs' names, to files of the user's that must not
// be emptied or overwritten: refused, and the trace says so.
TEST_F(BusyRuns, LinksPlantedAtTheLogsAreNotFollowed) {
  ASSERT_TRUE(fs::create_directories(run.Home()) || fs::is_directory(run.Home()));
  for (const char* name : {"ZEBWHOST.LOG", "ZEBW.LOG"}) {
    const std::string target = run.Root() + "/precious-" + name;
    WriteText(target, "precious\n");
    fs::create_symlink(target, run.Home() + "/" + name);
  }
  StartBusy();
  WaitForFailedRun(1);
  run.StopProgram();
  const std::string err = run.ProgramStderrText();
  EXPECT_TRUE(Contains(err, "serial: ZEBWHOST.LOG is a symbolic link: not followed")) << err;
  EXPECT_TRUE(Contains(err, "log: ZEBW.LOG is a symbolic link: not followed")) << err;
  for (const char* name : {"ZEBWHOST.LOG", "ZEBW.LOG"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(run.Home() + "/" + name));
    EXPECT_EQ(run.ReadFile(run.Root() + "/precious-" + name), "precious\n");
  }
}

// The files are made as the umask says, like any program's, and the
// directories the program makes are the user's alone. A first start in a
// home that does not exist yet makes it and, at its end, ZEB.INI.
TEST(RecordModes, NewFilesHonourTheUmaskAndNewDirectoriesArePrivate) {
  for (const mode_t mask : {mode_t(002), mode_t(077)}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    E2eHarness run("horalta-e2e-modes");
    run.Ini().Set("Country", "3");
    const std::string fresh = run.Root() + "/fresh/home";
    const mode_t old = ::umask(mask);
    bool started =
        run.StartSimulator({"--fault", std::string(kGermany) + "=busy"}) && StartAndSync(run);
    ::umask(old);
    ASSERT_TRUE(started) << run.Error();
    ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 60s)) << run.ProgramStderrText();
    run.StopProgram();
    for (const char* name : {"ZEBW.LOG", "ZEBWHOST.LOG", "ZEBW.HIS"}) {
      EXPECT_EQ(ModeOf(run.Home() + "/" + name), 0666 & ~mask) << name;
    }

    // Unattended and with no kind of PC, the first start ends by itself.
    ::umask(mask);
    started = run.StartProgram({}, {"HORALTA_HOME=" + fresh});
    ::umask(old);
    ASSERT_TRUE(started) << run.Error();
    ASSERT_TRUE(run.WaitProgram(60s)) << run.ProgramStderrText();
    EXPECT_EQ(ModeOf(run.Root() + "/fresh"), 0700u);
    EXPECT_EQ(ModeOf(fresh), 0700u);
    EXPECT_EQ(ModeOf(fresh + "/ZEB.INI"), 0666 & ~mask);
  }
}

// ZEB.INI linked from a folder of the user's: the exit's save writes the
// file the link leads to and keeps the link. A ZEB.INI made read-only is
// left as it is, though the tests run as root. Either way nothing is left
// beside it.
TEST(SettingsOnDisk, ALinkIsKeptAndAReadOnlyFileLeftAlone) {
  struct Case {
    const char* name;
    bool link;
  } cases[] = {{"linked", true}, {"read-only", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2eHarness run("horalta-e2e-ini");
    run.Ini().Remove("Tray");  // the exit's save writes every key
    const std::string home = run.Home();
    const std::string target = c.link ? run.Root() + "/dotfiles/zeb.ini" : home + "/ZEB.INI";
    if (c.link) {
      fs::create_directories(run.Root() + "/dotfiles");
      fs::create_symlink("../dotfiles/zeb.ini", home + "/ZEB.INI");
    }
    ASSERT_TRUE(run.WriteIni()) << run.Error();
    if (!c.link) {
      ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    }
    const std::string before = run.ReadFile(target);
    ASSERT_TRUE(run.StartProgram()) << run.Error();
    ASSERT_TRUE(E2eHarness::WaitFor([&] { return run.RunCommand({"--quit"}).exitCode == 0; }, 20s));
    ASSERT_TRUE(run.WaitProgram(30s)) << run.ProgramStderrText();
    const std::string after = run.ReadFile(target);
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(home + "/ZEB.INI"));
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(home + "/ZEB.INI", ec), "../dotfiles/zeb.ini");
      EXPECT_TRUE(Contains(after, "\nTray=0\n")) << after;
      EXPECT_FALSE(fs::exists(target + ".tmp"));
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(ModeOf(target), 0444u);
    }
    for (const auto& e : fs::directory_iterator(fs::path(target).parent_path())) {
      EXPECT_EQ(e.path().filename().string().find("ZEB.INI."), std::string::npos) << e.path();
    }
  }
}

// A helper program planted in the data directory, which anything running
// as the user can write, is never run: the installation's own helper is.
TEST(HelperProgram, APlantedHelperIsNotRun) {
  E2eHarness run("horalta-e2e-helper");
  run.Ini().Set("Machine", "IBM").Set("OS", "NT");  // the helper runs before the first run
  fs::create_directories(run.Home());
  const std::string planted = run.Home() + "/zebdnt";
  WriteText(planted, "#!/bin/sh\ntouch \"$0-ran\"\n");
  fs::permissions(planted, fs::perms(0755));
  ASSERT_TRUE(StartAndSync(run)) << run.Error();  // no simulator: the run itself fails
  ASSERT_TRUE(WaitForStderr(run, Box("Can't Open a COM port."), 30s)) << run.ProgramStderrText();
  run.StopProgram();
  EXPECT_FALSE(fs::exists(planted + "-ran"));
  const std::string out = run.ReadFile(run.ProgramStdout());
  EXPECT_TRUE(Contains(out, "zebdnt: ")) << "the build's helper did not run: " << out;
}

// A PC clock 400 days behind: the error, past what 32 bits of centiseconds
// hold, is told whole by the log line, its notice, the status text, the
// trace, the system log and --status; the history's 32-bit fields book it
// held at their limit. A reference decades back (its span held too) shows
// that: the held error over the held span is a drift rate of 1, where the
// whole error would give none.
TEST(FarOffClock, TheWholeErrorIsToldAndTheHistoryBooksItHeld) {
  E2eHarness run("horalta-e2e-far-off");
  run.Ini().Set("Country", "3");  // day/month/year
  ASSERT_TRUE(fs::create_directories(run.Home()) || fs::is_directory(run.Home()));
  std::string his(36, '\0');
  for (int k = 0; k < 4; ++k) his[size_t(12 + k)] = char(uint32_t(19900101) >> (8 * k));
  WriteText(run.Home() + "/ZEBW.HIS", his);
  constexpr int64_t kBehindNs = -400LL * 86400 * 1000000000;
  ASSERT_TRUE(run.SetClockOffsetNs(kBehindNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error() << run.ProgramStderrText();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  ASSERT_TRUE(WaitForStderr(run, "serial: port closed", 30s)) << run.ProgramStderrText();

  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  ASSERT_EQ(Occurrences(log, " Synchronization\n"), 1) << log;
  const auto line = LastSyncLine(log);
  ASSERT_TRUE(line) << log;
  EXPECT_NEAR(line->errorSeconds, 400.0 * 86400, kErrorBoundSeconds) << log;
  const std::string text = log.substr(0, log.find('\n'));
  const std::string figure = text.substr(19, text.size() - 19 - 16);
  ASSERT_TRUE(figure.starts_with("+345")) << text;

  const std::string err = run.ProgramStderrText();
  EXPECT_TRUE(Contains(err, "box: ZEB: " + text + "\n")) << err;
  EXPECT_TRUE(Contains(err, "status: " + figure + "\n")) << err;
  EXPECT_TRUE(Contains(err, "; error " + figure + " s (")) << err;
  EXPECT_TRUE(Contains(err, "Synchronization set the clock; it was off by " + figure + " s"))
      << err;
  const CommandResult status = run.RunCommand({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_TRUE(Contains(status.out, ", error " + figure + " s\n")) << status.out;

  const std::string saved = run.ReadHomeFile("ZEBW.HIS");
  ASSERT_EQ(saved.size(), 36u);
  EXPECT_EQ(HistoryField(saved, 12),
            (2000 + line->year) * 10000 + line->second * 100 + line->first);
  EXPECT_EQ(HistoryField(saved, 20), 0);
  EXPECT_EQ(HistoryField(saved, 24), 1);
  EXPECT_NEAR(double(*ClockFileOffsetNs(run)), 0.0, double(kSetBoundNs));
  run.StopProgram();
}

}  // namespace
}  // namespace horalta::test
