#include "sync/sync_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "correction/history.h"
#include "platform/calendar.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/chrony_feed.h"
#include "sync/core.h"
#include "sync/notices.h"
#include "sync/run_history.h"

namespace horalta {
namespace {

SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s) {
  return SYSTEMTIME{uint16_t(y), uint16_t(mo), 0,           uint16_t(d),
                    uint16_t(h), uint16_t(mi), uint16_t(s), 0};
}

TEST(SyncLogLines, InEachServicesDateOrder) {
  const SYSTEMTIME set = At(1999, 5, 20, 14, 35, 18);
  EXPECT_EQ(SynchronizationLine(3, set, 25), "20/05/99 14:35:18  +0.25 Synchronization");
  EXPECT_EQ(SynchronizationLine(0, set, 25), "05/20/99 14:35:18  +0.25 Synchronization");
  for (int service : {1, 2, 4}) EXPECT_EQ(FormatLogDate(service, set), "20/05/99");
  EXPECT_EQ(FormatLogDate(7, set), "05/20/99");

  const SYSTEMTIME stepped = At(2000, 1, 3, 8, 0, 2);
  EXPECT_EQ(FormatLogTime(0, stepped) + CorrectionText(-150),
            "01/03/00 08:00:02  -1.50 Correction");
  EXPECT_EQ(CorrectionText(0), "  +0.00 Correction");
  EXPECT_EQ(SynchronizationLine(2, stepped, -1), "03/01/00 08:00:02  -0.01 Synchronization");
  EXPECT_EQ(SynchronizationLine(2, stepped, 123456), "03/01/00 08:00:02  +1234.56 Synchronization");
}

// A clock found far off: the line, the notice that shows it, the status
// text and the figure read back from the log say the whole error, where a
// 32-bit count of centiseconds once stopped at +21474836.47 (and a fed
// call's median wrapped).
TEST(SyncLogLines, AFarOffClockIsToldWhole) {
  struct Case {
    const char* name;
    int64_t errorCs;
    const char* figure;
  } cases[] = {
      {"ten years behind", 31553280000, "+315532800.00"},
      {"ten years ahead", -31553280000, "-315532800.00"},
      {"400 days behind", 3456000000, "+34560000.00"},
      {"400 days ahead", -3456000000, "-34560000.00"},
      {"just past 2^31 cs behind", 2147483648, "+21474836.48"},
      {"just past 2^31 cs ahead", -2147483649, "-21474836.49"},
      {"the 32-bit limits", 2147483647, "+21474836.47"},
      {"the 32-bit limits, ahead", -2147483648, "-21474836.48"},
      {"a quarter of a second", 25, "+0.25"},
      {"a hundredth ahead", -1, "-0.01"},
      {"none", 0, "+0.00"},
      {"twenty minutes", 123456, "+1234.56"},
  };
  const SYSTEMTIME set = At(2026, 12, 18, 10, 0, 2);
  Core core;
  core.settings.Country = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignedSeconds(c.errorCs), c.figure);
    const std::string line = SynchronizationLine(3, set, c.errorCs);
    EXPECT_EQ(line, std::string("18/12/26 10:00:02  ") + c.figure + " Synchronization");
    // Whole in the run's line, with room for " on high CPU load".
    SetLogLine(core, line + " on high CPU load");
    EXPECT_EQ(LogLineText(core), line + " on high CPU load");
    SetLogLine(core, line);
    EXPECT_EQ(NoticeText(core, 0), line);
    // The status text holds it uncut.
    core.run.SetStatusText(SignedSeconds(c.errorCs));
    EXPECT_EQ(core.run.StatusText(), c.figure);
    // What the status asks of the log finds it as large as it was.
    const auto logged = LoggedSynchronizationError(core, 20261218, HourStampOf(set), true);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->errorCs, c.errorCs);
    // A call that fed chronyd logs its median offset the same way.
    ChronyFeed feed;
    feed.offsetsNs[0] = c.errorCs * 10000000;
    feed.sent = 1;
    EXPECT_EQ(MedianOffsetCs(feed), c.errorCs);
    EXPECT_EQ(FedLine(3, set, c.errorCs),
              std::string("18/12/26 10:00:02  ") + c.figure + " Fed to chrony");
  }
  // The widest figure of all still fits the status text.
  core.run.SetStatusText(SignedSeconds(INT64_MIN));
  EXPECT_EQ(core.run.StatusText(), "-92233720368547758.08");
  // Every figure a 32-bit count gave is written byte for byte as before.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 200000; ++i) {
    const int32_t cs = i < 100000 ? i - 50000 : any(random);
    char before[32];
    std::snprintf(before, sizeof before, "%+.2lf", cs / 100.0);
    ASSERT_EQ(SignedSeconds(cs), before) << cs;
  }
}

TEST(SyncLogLines, TheLineKeepsAtMost119Characters) {
  Core core;
  SetLogLine(core, std::string(200, 'a'));
  EXPECT_EQ(LogLineText(core), std::string(119, 'a'));
  SetLogLine(core, "short");
  EXPECT_EQ(LogLineText(core), "short");
}

class SaveRunRecordsTest : public ::testing::Test {
 protected:
  SaveRunRecordsTest() : dir_(test::MakeTempDir("horalta-log")) {
    core_.programDir = dir_ + "/";
    core_.clock = &clock_;
    core_.desktop = &desktop_;
  }
  ~SaveRunRecordsTest() override { test::RemoveTree(dir_); }

  std::string Log() const {
    std::ifstream in(dir_ + "/ZEBW.LOG", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool LogExists() const { return std::filesystem::exists(dir_ + "/ZEBW.LOG"); }
  void Pending(const std::string& line) {
    SetLogLine(core_, line);
    core_.log.LogLinePending = true;
  }

  std::string dir_;
  test::ManualClock clock_{At(2026, 12, 5, 18, 10, 0)};
  test::FakeDesktop desktop_;
  Core core_;
};

TEST_F(SaveRunRecordsTest, ASynchronizationLineEndsBare) {
  Pending(SynchronizationLine(3, At(1999, 5, 20, 14, 35, 18), 25));
  core_.log.RunSucceeded = true;
  core_.notices.LastNoticeId = 4;  // raised earlier in the run
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "20/05/99 14:35:18  +0.25 Synchronization\n");
  EXPECT_FALSE(core_.log.LogLinePending);
  EXPECT_EQ(core_.notices.LastNoticeId, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ZEBW.HIS"));
}

TEST_F(SaveRunRecordsTest, ARunWithoutChangeWritesTheTimeAndTheNotice) {
  // A menu run that ended with "BUSY", saved at exit.
  core_.notices.LastNoticeId = 1;
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "12/05/26 18:10:00 Host busy.\n");
  core_.settings.Country = 3;
  core_.notices.LastNoticeId = 4;
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "12/05/26 18:10:00 Host busy.\n05/12/26 18:10:00 No carrier.\n");
}

TEST_F(SaveRunRecordsTest, ACorrectionLineCarriesTheNoticeOfItsRun) {
  Pending(FormatLogTime(0, At(2000, 1, 3, 8, 0, 2)) + CorrectionText(-150));
  core_.notices.LastNoticeId = 13;
  SetAbortCorrectionText(core_, 40);
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "01/03/00 08:00:02  -1.50 Correction Abort 40ms correction.\n");
}

TEST_F(SaveRunRecordsTest, HighCpuLoadAfterMoreThan20Restarts) {
  struct Case {
    int restarts;
    const char* line;
  } cases[] = {{20, "05/20/99 14:35:18  +0.25 Synchronization\n"},
               {21, "05/20/99 14:35:18  +0.25 Synchronization on high CPU load\n"}};
  for (const Case& c : cases) {
    test::RemoveTree(dir_ + "/ZEBW.LOG");
    Pending(SynchronizationLine(0, At(1999, 5, 20, 14, 35, 18), 25));
    core_.log.RunSucceeded = true;
    core_.run.CpuLoadRestarts = c.restarts;
    EXPECT_EQ(SaveRunRecords(core_), 0);
    EXPECT_EQ(Log(), c.line);
  }
}

TEST_F(SaveRunRecordsTest, NothingToWrite) {
  EXPECT_EQ(SaveRunRecords(core_), 0);  // no line, no notice
  core_.notices.LastNoticeId = 2;
  core_.log.RunSucceeded = true;  // the notice belongs to a run that set the clock
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ZEBW.HIS"));  // the history is always saved
}

TEST_F(SaveRunRecordsTest, CreateLogOffWritesNothingAndKeepsTheLine) {
  core_.settings.Options[4] = 0;
  Pending("01/03/00 08:00:02  -1.50 Correction");
  core_.notices.LastNoticeId = 1;
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(core_.log.LogLinePending);
  EXPECT_EQ(core_.notices.LastNoticeId, 1);
}

TEST_F(SaveRunRecordsTest, AppendsToWhatIsThere) {
  { std::ofstream(dir_ + "/ZEBW.LOG") << "old line\n"; }
  Pending("05/20/99 14:35:18  +0.25 Synchronization");
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "old line\n05/20/99 14:35:18  +0.25 Synchronization\n");
}

TEST_F(SaveRunRecordsTest, AnUnopenableLogKeepsTheLine) {
  std::filesystem::create_directory(dir_ + "/ZEBW.LOG");  // cannot be opened for writing
  Pending("05/20/99 14:35:18  +0.25 Synchronization");
  core_.notices.LastNoticeId = 1;
  EXPECT_EQ(SaveRunRecords(core_), 3);
  EXPECT_TRUE(core_.log.LogLinePending);
  EXPECT_EQ(LogLineText(core_), "05/20/99 14:35:18  +0.25 Synchronization");
  EXPECT_EQ(core_.notices.LastNoticeId, 1);

  // Once the log can be written, the kept line goes out.
  std::filesystem::remove(dir_ + "/ZEBW.LOG");
  EXPECT_EQ(SaveRunRecords(core_), 0);
  EXPECT_EQ(Log(), "05/20/99 14:35:18  +0.25 Synchronization Host busy.\n");
}

TEST_F(SaveRunRecordsTest, AnUnwritableProgramDirFailsWithTheHistory) {
  core_.programDir = dir_ + "/missing/";
  Pending("05/20/99 14:35:18  +0.25 Synchronization");
  EXPECT_EQ(SaveRunRecords(core_), 1);
  EXPECT_TRUE(core_.log.LogLinePending);
  EXPECT_EQ(LogLineText(core_), "05/20/99 14:35:18  +0.25 Synchronization");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

// A link planted at the log's name is not followed: its target keeps its
// text, the trace says why, the line stays pending and the history is saved.
TEST_F(SaveRunRecordsTest, ALinkPlantedAtTheLogIsRefused) {
  { std::ofstream(dir_ + "/target") << "precious"; }
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/ZEBW.LOG").c_str()), 0);
  Pending("05/20/99 14:35:18  +0.25 Synchronization");
  EXPECT_EQ(SaveRunRecords(core_), 3);
  EXPECT_TRUE(core_.log.LogLinePending);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ZEBW.HIS"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/ZEBW.LOG"));
  std::ifstream in(dir_ + "/target");
  std::stringstream target;
  target << in.rdbuf();
  EXPECT_EQ(target.str(), "precious");
  const auto traces = desktop_.Traces();
  EXPECT_NE(
      std::find(traces.begin(), traces.end(), "log: ZEBW.LOG is a symbolic link: not followed"),
      traces.end());
}

// A save that was cut short leaves its journal: the next load finishes it,
// whatever part of the line had reached the log.
TEST_F(SaveRunRecordsTest, ACutShortSaveIsFinishedByTheNextLoad) {
  const std::string line = "05/20/99 14:35:18  +0.25 Synchronization\n";
  struct Case {
    const char* name;
    size_t reached;  // bytes of the line already in the log
  } cases[] = {{"not begun", 0}, {"half written", 17}, {"whole", line.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = "old line\n";
    { std::ofstream(dir_ + "/ZEBW.LOG", std::ios::binary) << old << line.substr(0, c.reached); }
    core_.history.LastSyncTime = 1234;
    const std::string before = HistoryBytes(core_);
    ASSERT_TRUE(WriteHistoryFile(core_, before));
    core_.history.LastSyncTime = 5678;
    // The journal as a save leaves it: its mark, the new history, the log's
    // length before the line, and the line.
    std::string journal = "HRJ1" + HistoryBytes(core_);
    for (int k = 0; k < 8; ++k) journal += char(uint64_t(old.size()) >> (8 * k));
    journal += line;
    { std::ofstream(dir_ + "/ZEBW.JNL", std::ios::binary) << journal; }

    Core next;
    next.programDir = core_.programDir;
    next.desktop = &desktop_;
    ASSERT_TRUE(LoadHistory(next));
    EXPECT_EQ(next.history.LastSyncTime, 5678);
    EXPECT_EQ(Log(), old + line);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/ZEBW.JNL"));
  }
  // A journal that is not one of ours is dropped and changes nothing.
  { std::ofstream(dir_ + "/ZEBW.JNL") << "garbage"; }
  Core next;
  next.programDir = core_.programDir;
  ASSERT_TRUE(LoadHistory(next));
  EXPECT_EQ(next.history.LastSyncTime, 5678);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ZEBW.JNL"));
}

// A program killed at any moment of its saves: after the next load the
// history and the log always tell the same story, each save's line once,
// whole, and the history of the same save.
TEST_F(SaveRunRecordsTest, KillsDuringSavesNeverKeepOneRecordAndLoseTheOther) {
  constexpr int kKills = 200;
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> delayUs(0, 15000);
  int cutShort = 0;  // kills that left a save to finish
  const auto start = std::chrono::steady_clock::now();
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves for ever, each its own line and its own history.
      Core saver;
      saver.programDir = core_.programDir;
      saver.clock = &clock_;
      LoadHistory(saver);
      for (int32_t n = saver.history.LastSyncTime + 1;; ++n) {
        saver.history.LastSyncTime = n;
        SetLogLine(saver, "save " + std::to_string(n));
        saver.log.LogLinePending = true;
        if (SaveRunRecords(saver) != 0) _exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed";
    cutShort += std::filesystem::exists(dir_ + "/ZEBW.JNL");

    Core after;
    after.programDir = core_.programDir;
    LoadHistory(after);
    const int32_t saved = after.history.LastSyncTime;
    std::string want;
    for (int32_t n = 1; n <= saved; ++n) want += "save " + std::to_string(n) + "\n";
    ASSERT_EQ(Log(), want) << "kill " << kill << ": the history holds save " << saved;
    // Nor is a temporary file of the cut save left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      ASSERT_NE(entry.path().extension(), ".tmp") << "kill " << kill << ": " << entry.path();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d kills in %.1f s, %d of them during a save that the next load finished\n", kKills,
              seconds, cutShort);
  EXPECT_GT(cutShort, 0) << "no kill came during a save: the test proved nothing";
}

}  // namespace
}  // namespace horalta
