// The virtual clock: its file, its arithmetic, and two processes sharing it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual_clock.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::CivilTime;
using test::InChild;

using test::ToEpochMs;

constexpr int64_t kSecond = 1000000000;

// Reads the operating system's clock without going through the class under test, as the yardstick
// for its readings.
int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison or parse.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own directory and the clock file starts out absent. TZ is process-wide, so
// the old value is copied before setenv can invalidate the pointer from getenv, and TearDown
// restores it or removes the variable if there was none.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("horalta-vclock");
    path_ = dir_ + "/clock";
    const char* old = std::getenv("TZ");
    if (old) oldTz_ = old;
    hadTz_ = old != nullptr;
    // UTC keeps local readings comparable with the epoch arithmetic below.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    test::RemoveTree(dir_);
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library caches the zone, so it has to be told after TZ is put back.
    tzset();
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // clock reads it. Earlier contents are replaced.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  // Entries of the directory other than the clock file itself.
  int StrayFiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "clock") ++n;
    return n;
  }

  std::string dir_, path_, oldTz_;
  bool hadTz_ = false;
};

TEST(VirtualClockFileFormat, ParsesOffsetAloneOrWithDriftAndReference) {
  // One number or three are accepted, two or four are not. Blanks, tabs, a carriage return and a
  // plus sign are tolerated, but exponents and values beyond 64 bits make the whole line invalid.
  const struct {
    const char* text;
    bool ok;
    VirtualClockFile file;
  } cases[] = {
      {"0", true, {0, 0, 0}},
      {"0\n", true, {0, 0, 0}},
      {"  -1500000000 \n", true, {-1500000000, 0, 0}},
      {"3600000000000 250 1767225600000000000\n", true, {3600000000000, 250, 1767225600000000000}},
      {"+5 -20 17", true, {5, -20, 17}},
      {"5\t-20\t17\r\n", true, {5, -20, 17}},
      {"", false, {}},
      {"\n", false, {}},
      {"abc", false, {}},
      {"1e9", false, {}},
      {"5 20", false, {}},
      {"5 6 7 8", false, {}},
      {"5 x 7", false, {}},
      {"-", false, {}},
      {"99999999999999999999", false, {}},
  };
  for (const auto& c : cases) {
    std::optional<VirtualClockFile> got = ParseVirtualClockFile(c.text);
    // Stops the test on a mismatch, so the value below is read only when there is one.
    ASSERT_EQ(got.has_value(), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(*got, c.file) << '"' << c.text << '"';
    }
  }
  VirtualClockFile file{-7, 123456, 1767225600000000000};
  // What the formatter writes must parse back to the same three numbers, since setting the clock
  // writes the file that later readings parse.
  EXPECT_EQ(ParseVirtualClockFile(FormatVirtualClockFile(file)), file);
}

TEST(VirtualClockFileFormat, PcClockIsRealPlusOffsetPlusDriftSinceReference) {
  const int64_t ref = 1767225600 * kSecond;
  // Drift is in parts per billion of the time since the reference. In the fifth case -500 ppb over
  // 2000 s loses 1,000,000 ns, and with the offset of one second the clock stands at 2001 s less
  // one millisecond. In the last, multiplying 3.1536e18 by 50,000,000 before dividing needs more
  // than 64 bits, though the result itself fits.
  const struct {
    VirtualClockFile file;
    int64_t real, pc;
  } cases[] = {
      {{0, 0, 0}, ref, ref},
      {{-2 * kSecond, 0, 0}, ref, ref - 2 * kSecond},
      // 1000 ppb for 1000 s is one millisecond, either way from REF_NS.
      {{0, 1000, ref}, ref + 1000 * kSecond, ref + 1000 * kSecond + 1000000},
      {{0, 1000, ref}, ref - 1000 * kSecond, ref - 1000 * kSecond - 1000000},
      {{kSecond, -500, ref}, ref + 2000 * kSecond, ref + 2001 * kSecond - 1000000},
      // A century at 5 % does not overflow: 5 % of 3.1536e18 ns.
      {{0, 50000000, 0}, 3153600000 * kSecond, 3153600000 * kSecond + 157680000 * kSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualFromReal(c.file, c.real), c.pc);
  }
}

TEST_F(VirtualClockTest, MissingOrBrokenFileReadsAsTheRealClock) {
  // The null entry has to come first: it writes nothing and so tests the missing file, while the
  // later entries leave a file behind.
  for (const char* contents : {static_cast<const char*>(nullptr), "", "garbage\n"}) {
    if (contents) Write(contents);
    VirtualClock clock(path_);
    // The two clocks are read at slightly different moments, so the check allows a second instead
    // of asking for equality.
    EXPECT_LT(std::llabs(clock.NowNs() - RealNowNs()), kSecond);
    int64_t utcMs = ToEpochMs(clock.UtcNow());
    EXPECT_LT(std::llabs(utcMs - RealNowNs() / 1000000), 1000);
  }
}

TEST_F(VirtualClockTest, OffsetAndDriftFromTheFileMoveTheReadings) {
  Write("3600000000000\n");
  VirtualClock clock(path_);
  EXPECT_LT(std::llabs(clock.NowNs() - RealNowNs() - 3600 * kSecond), kSecond);
  EXPECT_LT(std::llabs(ToEpochMs(clock.LocalNow()) - RealNowNs() / 1000000 - 3600000), 1000);

  // 10 % fast since 20 s ago: two seconds ahead now.
  Write("0 100000000 " + std::to_string(RealNowNs() - 20 * kSecond) + "\n");
  EXPECT_LT(std::llabs(clock.NowNs() - RealNowNs() - 2 * kSecond), kSecond / 2);
}

TEST_F(VirtualClockTest, LocalTimeGoesThroughTheZone) {
  Write("0\n");
  VirtualClock clock(path_);
  // The zone changes after the clock is constructed, so the clock must look it up at the reading
  // and not keep the earlier UTC. Kolkata is 5 h 30 min ahead, which is 19,800,000 ms.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  int64_t offsetMs = ToEpochMs(clock.LocalNow()) - ToEpochMs(clock.UtcNow());
  EXPECT_GT(offsetMs, 19800000 - 2000);
  EXPECT_LE(offsetMs, 19800000);
}

// The instant of a UTC civil time, as the clock sets it.
int64_t At(const SYSTEMTIME& utc) { return ToEpochMs(utc) * 1000000; }

// SetNs takes the target together with the monotonic moment at which that target was true; most
// tests pass the present.
MonotonicTime Now() { return std::chrono::steady_clock::now(); }

TEST_F(VirtualClockTest, SettingRewritesOffsetAndReferenceAndKeepsDrift) {
  Write("123 250 456\n");
  VirtualClock clock(path_);
  const SYSTEMTIME target = CivilTime(2031, 5, 17, 8, 9, 10, 500);
  // The two real readings bracket the call, so the new reference must lie between them.
  int64_t before = RealNowNs();
  ASSERT_TRUE(clock.SetNs(At(target), Now()));
  int64_t after = RealNowNs();

  std::optional<VirtualClockFile> file = ParseVirtualClockFile(ReadAll(path_));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->driftPpb, 250);
  EXPECT_GE(file->refNs, before);
  EXPECT_LE(file->refNs, after);
  // Set as of a moment taken just before: what passed since is a few microseconds.
  EXPECT_GE(file->offsetNs + file->refNs, At(target));
  EXPECT_LT(file->offsetNs + file->refNs, At(target) + 50000000);

  // Comparable with the target because the fixture set the zone to UTC.
  int64_t readMs = ToEpochMs(clock.LocalNow());
  EXPECT_GE(readMs, ToEpochMs(target));
  EXPECT_LT(readMs, ToEpochMs(target) + 2000);
  EXPECT_EQ(StrayFiles(), 0);
}

TEST_F(VirtualClockTest, SettingAsOfAnEarlierMomentAddsTheTimeSince) {
  VirtualClock clock(path_);
  // The target is declared true 1.5 s ago, so the clock must already read at least 1.5 s past it.
  // The upper limit leaves one second for a slow machine.
  const MonotonicTime mark = Now() - std::chrono::milliseconds(1500);
  const int64_t target = At(CivilTime(2026, 10, 25, 0, 30, 0));
  ASSERT_TRUE(clock.SetNs(target, mark));
  const int64_t read = clock.NowNs();
  EXPECT_GE(read, target + 1500000000LL);
  EXPECT_LT(read, target + 2500000000LL);
}

// A step adds to the offset and keeps the drift and its reference, so the
// PC clock moves by the step exactly; steps from several threads at once
// all count.
TEST_F(VirtualClockTest, AStepMovesThePcClockByExactlyTheStep) {
  struct Case {
    const char* before;
    int64_t step;
    const char* after;
  } cases[] = {
      {"123 250 456\n", 1500000000, "1500000123 250 456\n"},
      {"-7\n", -10000000, "-10000007 0 0\n"},
      {"0 -40 99\n", -1, "-1 -40 99\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    VirtualClock clock(path_);
    ASSERT_TRUE(clock.StepNs(c.step)) << c.before;
    EXPECT_EQ(ReadAll(path_), c.after);
  }
  // Removing the file makes the threads start from offset 0. Eight threads of 25 steps of 1000 ns
  // must add up to 200,000; two steps that read the same old offset would lose one and leave a
  // smaller sum.
  std::remove(path_.c_str());
  VirtualClock clock(path_);
  std::vector<std::thread> steppers;
  for (int i = 0; i < 8; ++i) {
    steppers.emplace_back([&] {
      for (int k = 0; k < 25; ++k) EXPECT_TRUE(clock.StepNs(1000));
    });
  }
  for (auto& t : steppers) t.join();
  EXPECT_EQ(ReadAll(path_), "200000 0 0\n");
  EXPECT_EQ(StrayFiles(), 0);
  // A step that would carry the PC clock out of range is refused.
  EXPECT_FALSE(clock.StepNs(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(ReadAll(path_), "200000 0 0\n");
}

TEST_F(VirtualClockTest, SettingFromNoFileCreatesIt) {
  VirtualClock clock(path_);
  ASSERT_TRUE(clock.SetNs(At(CivilTime(2020, 2, 29, 23, 59, 59)), Now()));
  std::optional<VirtualClockFile> file = ParseVirtualClockFile(ReadAll(path_));
  ASSERT_TRUE(file.has_value());
  // There was no file to take a drift from, so it is written as 0.
  EXPECT_EQ(file->driftPpb, 0);
  SYSTEMTIME now = clock.LocalNow();
  EXPECT_EQ(now.wYear, 2020);
  EXPECT_EQ(now.wMonth, 2);
  EXPECT_TRUE(now.wDay == 29 || now.wDay == 1);
}

TEST_F(VirtualClockTest, FailedSetLeavesTheFileAsItWas) {
  // A valid line to begin with, so that any write by a refused call would show in the comparison
  // below.
  Write("77\n");
  VirtualClock clock(path_);
  // A PC clock beyond the range it is held in is refused.
  EXPECT_FALSE(clock.SetNs(std::numeric_limits<int64_t>::max() - 5, Now()));
  EXPECT_FALSE(clock.SetNs(std::numeric_limits<int64_t>::min(), Now()));
  EXPECT_EQ(ReadAll(path_), "77\n");

  // The directory does not exist, so the new contents have nowhere to be written and the call must
  // report failure.
  VirtualClock nowhere(dir_ + "/missing/clock");
  EXPECT_FALSE(nowhere.SetNs(At(CivilTime(2026, 2, 3, 0, 0, 0)), Now()));
  VirtualClock unnamed("");
  EXPECT_FALSE(unnamed.SetNs(At(CivilTime(2026, 2, 3, 0, 0, 0)), Now()));
  EXPECT_EQ(StrayFiles(), 0);
}

// Whatever the file holds, the readings are defined: an extreme line holds
// the PC clock at the end of its range and a malformed one reads as offset
// 0, each said once for as long as the file holds it.
TEST_F(VirtualClockTest, ExtremeOrMalformedLinesSaturateOrAreRefusedAndSaySo) {
  // The range ends at 2^62 ns on either side of 1970, half of what 64 bits hold.
  constexpr int64_t kEnd = int64_t(1) << 62;
  const struct {
    const char* text;
    int64_t least, most;  // the reading, relative to the real clock where 0
    bool relative;
    const char* said;
  } cases[] = {
      {"9223372036854775807 0 0\n", kEnd, kEnd, false, "held at the range's end"},
      {"-9223372036854775808 0 0\n", -kEnd, -kEnd, false, "held at the range's end"},
      {"0 9223372036854775807 -9223372036854775808\n", kEnd, kEnd, false, "held"},
      {"0 -9223372036854775807 9223372036854775807\n", kEnd, kEnd, false, "held"},
      {"9223372036854775808 0 0\n", -kSecond, kSecond, true, "refused"},
      {"12 abc\n", -kSecond, kSecond, true, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write(c.text);
    std::vector<std::string> said;
    // The callback collects what the clock reports, so the number of lines can be counted as well
    // as their wording.
    VirtualClock clock(path_, [&](const std::string& line) { said.push_back(line); });
    for (int i = 0; i < 3; ++i) {
      const int64_t read = clock.NowNs() - (c.relative ? RealNowNs() : 0);
      EXPECT_GE(read, c.least);
      EXPECT_LE(read, c.most);
    }
    int64_t rtc = 0;
    // Battery and local readings use the same file, so they must add no second message to the one
    // from the loop.
    EXPECT_TRUE(clock.ReadRtcNs(rtc));
    clock.LocalNow();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(path_), std::string::npos) << said[0];
  }
}

// Asking twice for the right, or giving it up twice, must succeed as well as asking once.
TEST_F(VirtualClockTest, RightIsAlwaysGrantedAndBatteryClockIsWholeSeconds) {
  Write("-86400000000000\n");
  VirtualClock clock(path_);
  EXPECT_TRUE(clock.EnableRight());
  EXPECT_TRUE(clock.EnableRight());
  EXPECT_TRUE(clock.DisableRight());
  EXPECT_TRUE(clock.DisableRight());

  int64_t rtc = 0;
  ASSERT_TRUE(clock.ReadRtcNs(rtc));
  EXPECT_EQ(rtc % kSecond, 0);
  // Taken after the battery reading, so that reading cannot be later. Dropping the fraction costs
  // up to a second, and the second allowed beyond that covers the time between the two calls.
  int64_t expectedNs = RealNowNs() - 86400 * kSecond;
  EXPECT_LE(rtc, expectedNs);
  EXPECT_GT(rtc, expectedNs - 2 * kSecond);
}

TEST_F(VirtualClockTest, TwoProcessesShareOnePcClock) {
  // Constructed before the child sets the time, so it can see the change only by reading the
  // shared file again.
  VirtualClock mine(path_);
  const SYSTEMTIME childSets = CivilTime(2035, 1, 1, 0, 0, 0);
  // The child builds its own clock on the same path and passes success back as its exit status,
  // because its memory is not shared with this process.
  int rc = InChild([&] { return VirtualClock(path_).SetNs(At(childSets), Now()) ? 0 : 1; });
  ASSERT_EQ(rc, 0);
  int64_t seen = ToEpochMs(mine.LocalNow()) - ToEpochMs(childSets);
  EXPECT_GE(seen, 0);
  EXPECT_LT(seen, 5000);

  const SYSTEMTIME parentSets = CivilTime(2019, 6, 30, 23, 59, 58);
  ASSERT_TRUE(mine.SetNs(At(parentSets), Now()));
  // The other direction: a clock newly built in a child must read what the parent set, with up to
  // five seconds allowed for starting it.
  rc = InChild([&] {
    int64_t d = ToEpochMs(VirtualClock(path_).LocalNow()) - ToEpochMs(parentSets);
    return d >= 0 && d < 5000 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace horalta
