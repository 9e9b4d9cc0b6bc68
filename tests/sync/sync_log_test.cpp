#include "sync/sync_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"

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

}  // namespace
}  // namespace horalta
