#include "sync/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "code_lines.h"
#include "correction/history.h"
#include "platform/calendar.h"
#include "pty_peer.h"
#include "support/chrony_receiver.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "sync/time_code.h"

namespace horalta {
namespace {

using namespace std::chrono_literals;
using test::CivilTime;
using test::EuropeanLine;
using test::ToEpochMs;
using test::ZoneScope;

constexpr int kIdle = 200;
using Commands = std::vector<std::pair<int, int>>;
const std::pair<int, int> kSwitchTo5{267, 5};
const std::pair<int, int> kSwitchToIdle{267, kIdle};
const std::pair<int, int> kSwitchTo99{267, 99};
const std::pair<int, int> kHangUp{1032, 0};

// NIST and German lines as the services send them (the mark follows each).
std::string Nist(const char* dateTime) {
  return std::string("51318 ") + dateTime + " 50 0 +.1 045.0 UTC(NIST) *";
}
// The German line of 20 May 1999 at a local time of summer ("MESZ") or
// standard time ("MEZ ").
std::string German(int hour, int minute, int second, const char* zone = "MESZ") {
  const int offset = std::string(zone) == "MESZ" ? 7200 : 3600;
  return EuropeanLine(CivilTime(1999, 5, 20, hour, minute, second), zone, offset);
}

int64_t UtcNs(const SYSTEMTIME& utc) { return ToEpochMs(utc) * 1000000; }

// Civil times compared without the day of the week, which no step needs.
testing::AssertionResult SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  if (a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
      a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds) {
    return testing::AssertionSuccess();
  }
  char text[96];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", a.wYear, a.wMonth, a.wDay,
                a.wHour, a.wMinute, a.wSecond, a.wMilliseconds);
  return testing::AssertionFailure() << "got " << text;
}

// Records when the sound played, as the number of clock sets before it.
class RecordingSound : public Sound {
 public:
  explicit RecordingSound(test::ManualClock& clock) : clock_(clock) {}
  void PlayFile(const std::string& path) override {
    std::lock_guard<std::mutex> l(mu_);
    setsBefore_.push_back(clock_.SetCalls().size());
    paths_.push_back(path);
  }
  std::vector<size_t> SetsBefore() {
    std::lock_guard<std::mutex> l(mu_);
    return setsBefore_;
  }

 private:
  test::ManualClock& clock_;
  std::mutex mu_;
  std::vector<size_t> setsBefore_;
  std::vector<std::string> paths_;
};

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("horalta-protocol");
    std::ofstream(dir_ + "/ZEBW.WAV") << "RIFF";
    setenv("HORALTA_HOME", dir_.c_str(), 1);
    for (const char* name : {"HORALTA_COM2", "HORALTA_COM3", "HORALTA_COM4"}) {
      setenv(name, "/nonexistent/horalta-com", 1);
    }
    setenv("HORALTA_COM1", modem.Path().c_str(), 1);
    core.programDir = dir_ + "/";
    core.settingsPath = dir_ + "/ZEB.INI";
    core.desktop = &desktop;
    core.clock = &clock;
    core.sound = &sound;
    core.settings.Host = {"13034944774", "31900", "3223730320", "495315120", "433168"};
    core.settings.DisplayPeriod = kIdle;
    core.run.LastSecond = clock.LocalNow().wSecond;
    // The lock-on without the echo unless a test asks for it.
    core.settings.EchoMark = 0;

    SerialConnection& c = core.serial;
    c.portNumber = 1;
    c.desktop = &desktop;
    c.runActive = &core.run.RunActive;
    c.stopListening = &core.run.StopListening;
    c.programDir = core.programDir;
    c.settingsPath = core.settingsPath;
    // Lines are handed over by the test.
    c.onLine = [](std::string_view, std::chrono::steady_clock::time_point) { return true; };
    ASSERT_NE(OpenPort(c), 0) << modem.Path();
    core.run.StopListening = 0;
  }
  void TearDown() override {
    ClosePort(core.serial);
    test::RemoveTree(dir_);
  }

  // The state of a connected run waiting for its first code; the PC's zone
  // is UTC plus zoneOffset.
  void Connected(int country, int zoneOffset) {
    core.settings.Country = uint16_t(country);
    clock.SetZoneOffset(zoneOffset);
    core.run.SyncState = AwaitTimeCode;
    core.run.TickMode = kModeSyncConnected;
    core.run.UseMmTimer = false;
  }

  // A line from the service, arriving `after` the one before it (the
  // service's pace is a line a second) on the PC's monotonic clock. Time
  // that the test's ticks did not pass goes by with the PC clock held, so a
  // test places the PC clock's reading at the mark by hand.
  bool Line(const std::string& text, std::chrono::milliseconds after = 1000ms) {
    arrival_ += after;
    const auto behind = arrival_ - timeBase_->MonotonicNow();
    if (behind.count() > 0) {
      timeBase_->AdvanceMonotonicMs(
          std::chrono::duration_cast<std::chrono::milliseconds>(behind).count());
    }
    return ProcessLine(core, text, arrival_);
  }
  // Lines arrive on this clock's monotonic time from now on.
  void TimeBase(test::ManualClock& base) {
    timeBase_ = &base;
    arrival_ = base.MonotonicNow();
  }

  // Window-timer ticks of mode 5, each after ms on the PC's clock.
  void Ticks(int count, int ms) {
    for (int i = 0; i < count; ++i) {
      clock.AdvanceMs(ms);
      SyncTick(core, false);
    }
  }

  int Notice(int id) const { return core.notices.flags[id]; }

  // A line at the service's pace on the manual clock (which then gives the
  // arrival), the PC clock reading behindMs less than the true second utc.
  bool PacedLine(const std::string& text, const SYSTEMTIME& utc, int64_t behindMs = 0) {
    clock.AdvanceMs(1000);
    clock.SetUtcMs(ToEpochMs(utc) - behindMs);
    return ProcessLine(core, text, clock.MonotonicNow());
  }
  // A run that feeds chronyd at dir_/h.sock, connected to the German
  // service, the PC's zone the code's summer time.
  void FeedingGermanCall(int marks) {
    core.settings.ChronySocket = dir_ + "/h.sock";
    core.settings.ChronyMarks = marks;
    ASSERT_TRUE(StartChronyFeed(core));
    Connected(3, 7200);
  }

  test::PtyPeer modem;
  test::FakeDesktop desktop;
  test::ManualClock clock{SYSTEMTIME{1999, 5, 4, 20, 15, 35, 16, 750}, 3600};
  RecordingSound sound{clock};
  Core core;
  std::string dir_;
  test::ManualClock* timeBase_ = &clock;
  MonotonicTime arrival_ = clock.MonotonicNow();
};

TEST(DialCommand, FollowsDialTypeOutsideLineAndService) {
  struct Case {
    int dialType;
    bool outsideLine;
    const char* line;
    int country;
    const char* expected;
  } cases[] = {
      {kDialTone, false, "0,", 3, "ATDT495315120"},
      {kDialPulse, true, "0,", 3, "ATDP0,495315120"},
      {kDialTone, true, "9W", 0, "ATDT9W13034944774"},
      {kDialPulse, false, "0,", 0, "ATDP13034944774"},
  };
  for (const Case& c : cases) {
    Core core;
    core.settings.Host = {"13034944774", "31900", "3223730320", "495315120", "433168"};
    core.settings.DialType = c.dialType;
    core.settings.Options[0] = c.outsideLine;
    core.settings.Line = c.line;
    core.settings.Country = uint16_t(c.country);
    EXPECT_EQ(DialCommand(core), c.expected);
  }
}

TEST_F(Protocol, ModemIsResetInitialisedAndDialed) {
  core.settings.Command = "AT&F E1 V1";
  core.settings.Country = 3;
  core.run.SyncState = AwaitModemReset;
  core.run.ModemCounter = 7;
  core.run.FailedAttempts = 2;

  EXPECT_TRUE(ProcessLine(core, "ATZ"));  // the modem's echo
  EXPECT_EQ(modem.Received(50), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ProcessLine(core, "OK"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
  EXPECT_EQ(modem.Received(200), "AT&F E1 V1\r");
  EXPECT_EQ(core.run.SyncState, AwaitModemInit);
  EXPECT_EQ(core.run.ModemCounter, 100);
  EXPECT_EQ(core.run.FailedAttempts, 2);  // the run's count outlives the modem's "OK"

  modem.Forget();
  EXPECT_TRUE(ProcessLine(core, "AT&F E1 V1"));
  EXPECT_TRUE(ProcessLine(core, "  OK  "));
  EXPECT_EQ(modem.Received(200), "ATDT495315120\r");
  EXPECT_EQ(core.run.SyncState, Dialing);
  EXPECT_EQ(core.run.StatusText(), "DIALING");
  EXPECT_TRUE(ProcessLine(core, "OK"));  // no longer answered
  EXPECT_EQ(modem.Received(150), "ATDT495315120\r");

  core.settings.TdkWait = 30;
  core.run.LastSecond = 17;
  core.run.TimeoutArmed = 1;
  EXPECT_TRUE(ProcessLine(core, "CONNECT 1200/ARQ"));
  EXPECT_EQ(core.run.SyncState, AwaitTimeCode);
  EXPECT_EQ(core.run.StatusText(), "CONNECT");
  EXPECT_EQ(core.run.TimeoutSecond, 17);
  EXPECT_EQ(core.run.TimeoutArmed, 0);
  EXPECT_EQ(core.run.TeljjyCountdown, 30);
  EXPECT_EQ(desktop.PostedCommands().back(), kSwitchTo5);
}

TEST_F(Protocol, ResultCodesEndTheAttemptWithTheirNotice) {
  struct Case {
    const char* line;
    int state;
    int retryWait;
    int runResult;
    int notice;  // 0: none raised
  } cases[] = {
      {"BUSY", Dialing, 0, 0, 1},
      {"NO ANSWER", Dialing, 0, 0, 2},
      {"NO DIALTONE", AwaitModemInit, 0, 0, 3},
      {"NO CARRIER", Dialing, 0, 0, 4},
      {"BUSY NO ANSWER", Dialing, 0, 0, 2},  // the later match wins
      {"NO CARRIER", Finished, 0, 0, 10},
      {"BUSY", Dialing, 30, 0, 1},
      {"NO CARRIER", ClockSet, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    core.notices.flags[c.notice] = 0;
    core.run.SyncState = c.state;
    core.run.RetryWait = c.retryWait;
    core.run.RunResult = c.runResult;
    core.run.ModemCounter = 100;
    core.settings.Wait = 45;
    desktop.TakePostedCommands();
    modem.Forget();

    EXPECT_FALSE(ProcessLine(core, c.line));
    EXPECT_EQ(modem.Received(200), "ATH0\rATZ\r");
    const auto posted = desktop.TakePostedCommands();
    ASSERT_EQ(posted.size(), 1u);
    if (c.notice == 0) {
      EXPECT_EQ(posted[0], kSwitchToIdle);
      EXPECT_EQ(core.notices.LastNoticeId, 0);
      continue;
    }
    EXPECT_EQ(Notice(c.notice), 1);
    EXPECT_EQ(core.notices.LastNoticeId, c.notice);
    EXPECT_EQ(core.run.StatusText(), "");
    if (c.retryWait == 0) {
      EXPECT_EQ(posted[0], kSwitchToIdle);
      EXPECT_EQ(core.run.SyncState, c.state);
    } else {
      // An automatic run waits again and redials.
      EXPECT_EQ(posted[0], kSwitchTo99);
      EXPECT_EQ(core.run.ModemCounter, 0);
      EXPECT_EQ(core.run.RetryWait, 45);
      EXPECT_EQ(core.run.WaitCounter, 1);
      EXPECT_EQ(core.run.MinTicks, 8);
      EXPECT_EQ(core.run.SyncState, AwaitModemReset);
    }
    core.notices.LastNoticeId = 0;
  }
}

TEST_F(Protocol, ErrorGivesTheModemSixMoreSeconds) {
  core.run.SyncState = AwaitModemReset;
  core.run.ModemCounter = 5;
  EXPECT_TRUE(ProcessLine(core, "ERROR"));
  EXPECT_EQ(core.run.ModemCounter, 10);
  EXPECT_EQ(core.run.SyncState, AwaitModemReset);
  EXPECT_EQ(modem.Received(100), "");
}

TEST_F(Protocol, NistCodeIsSetAtTheNextLineWithTheMeasuredError) {
  Connected(0, 3600);
  EXPECT_TRUE(ProcessLine(core, "National Institute of Standards and Technology"));
  EXPECT_EQ(core.run.SyncState, AwaitTimeCode);
  EXPECT_TRUE(Line(Nist("99-05-20 14:35:16")));  // locks on
  EXPECT_EQ(core.run.SyncState, TimeCodeLocked);
  EXPECT_EQ(core.run.StatusText(), "SYNCHR..");
  EXPECT_FALSE(clock.RightEnabled());  // only ever around the set
  EXPECT_TRUE(Line(Nist("99-05-20 14:35:17")));
  EXPECT_EQ(core.run.LineCount, 6);
  EXPECT_EQ(core.run.ParsedNs, UtcNs(CivilTime(1999, 5, 20, 14, 35, 18)));

  // The PC's clock runs 250 ms behind: at the mark it reads 15:35:17.750,
  // 75 of the 100 ticks since the parsed line falling into its second 17.
  Ticks(100, 10);
  modem.Forget();
  EXPECT_FALSE(Line(Nist("99-05-20 14:35:18")));

  ASSERT_EQ(clock.SetCalls().size(), 1u);
  EXPECT_TRUE(SameTime(clock.SetCalls()[0], (SYSTEMTIME{1999, 5, 0, 20, 15, 35, 18, 0})));
  EXPECT_EQ(clock.EnableCalls(), 1);
  EXPECT_FALSE(clock.RightEnabled());
  EXPECT_EQ(core.run.LastSyncError, 25);
  EXPECT_EQ(LogLineText(core), "05/20/99 15:35:18  +0.25 Synchronization");
  EXPECT_TRUE(core.log.LogLinePending);
  EXPECT_TRUE(core.log.RunSucceeded);
  EXPECT_EQ(core.run.RunResult, 1);
  EXPECT_EQ(core.run.SyncState, Finished);
  EXPECT_EQ(core.run.StatusText(), "+0.25");
  // "%", then the escape with nothing after the pluses, then the hang-up.
  EXPECT_EQ(modem.Received(200), "%\r+++ATH0\r");
  EXPECT_EQ(desktop.PostedCommands().back(), kSwitchToIdle);
  EXPECT_EQ(sound.SetsBefore(), std::vector<size_t>{1});
}

// The code's zone name gives the instant; the PC's zone only how it reads.
TEST_F(Protocol, EuropeanCodeTakesTheSummerOffsetWhenItSaysSo) {
  struct Case {
    const char* zone;
    int pcZoneOffset;
    SYSTEMTIME utc, local;
  } cases[] = {
      {"MESZ", 3600, {1999, 5, 0, 20, 12, 35, 18, 0}, {1999, 5, 0, 20, 13, 35, 18, 0}},
      {"MEZ ", 3600, {1999, 5, 0, 20, 13, 35, 18, 0}, {1999, 5, 0, 20, 14, 35, 18, 0}},
      {"MESZ", 7200, {1999, 5, 0, 20, 12, 35, 18, 0}, {1999, 5, 0, 20, 14, 35, 18, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    Connected(3, c.pcZoneOffset);
    EXPECT_TRUE(Line(German(14, 35, 16, c.zone)));
    EXPECT_TRUE(Line(German(14, 35, 17, c.zone)));
    EXPECT_EQ(core.run.ParsedNs, UtcNs(c.utc));
    EXPECT_TRUE(SameTime(clock.LocalTimeOf(core.run.ParsedNs), c.local));
  }
}

TEST_F(Protocol, CodesNextToMidnightSendTheRunBackToWaitForCodes) {
  struct Case {
    const char* utc;  // the code, one hour behind local time
    bool kept;
    SYSTEMTIME setTo;
  } cases[] = {
      {"99-05-20 22:59:59", false, {}},  // 24:00:00 after the added second
      {"99-05-20 23:00:02", false, {}},  // 00:00:03
      {"99-05-20 23:00:00", false, {}},
      {"99-05-20 23:00:03", true, {1999, 5, 0, 21, 0, 0, 4, 0}},
      {"99-05-20 22:59:58", true, {1999, 5, 0, 20, 23, 59, 59, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    Connected(0, 3600);
    ASSERT_TRUE(Line(Nist(c.utc)));
    ASSERT_EQ(core.run.SyncState, TimeCodeLocked);
    EXPECT_TRUE(Line(Nist(c.utc)));
    if (c.kept) {
      EXPECT_EQ(core.run.SyncState, TimeCodeLocked);
      EXPECT_EQ(core.run.LineCount, 6);
      EXPECT_TRUE(SameTime(clock.LocalTimeOf(core.run.ParsedNs), c.setTo));
    } else {
      EXPECT_EQ(core.run.SyncState, AwaitTimeCode);
      EXPECT_EQ(core.run.LineCount, 0);
    }
  }
  EXPECT_TRUE(clock.SetCalls().empty());
}

TEST_F(Protocol, FourUnreadableLinesAfterLockingOnAreTolerated) {
  Connected(3, 3600);
  ASSERT_TRUE(Line(German(14, 35, 16)));
  for (const char* line : {"", "garbage !?#", "12345", "1999-05-20"}) {
    EXPECT_TRUE(Line(line));
    EXPECT_EQ(core.run.SyncState, TimeCodeLocked);
  }
  EXPECT_EQ(Notice(10), 0);
  // The fifth line ends the attempt, whatever it holds.
  EXPECT_TRUE(Line(German(14, 35, 21)));
  EXPECT_EQ(core.run.SyncState, Finished);
  EXPECT_EQ(Notice(10), 1);
  EXPECT_FALSE(clock.RightEnabled());
  EXPECT_EQ(modem.Received(200), "BYE\r");
  EXPECT_TRUE(clock.SetCalls().empty());
}

TEST_F(Protocol, AClockThatCannotBeSetEndsTheAttemptAndTheCallAtOnce) {
  clock.SetCanSet(false);
  Connected(3, 7200);
  desktop.TakePostedCommands();
  ASSERT_TRUE(Line(German(14, 35, 16)));
  ASSERT_TRUE(Line(German(14, 35, 17)));
  // The modem call is hung up right away, not left to the time-out.
  EXPECT_FALSE(Line(German(14, 35, 18)));
  EXPECT_EQ(Notice(17), 1);
  EXPECT_EQ(core.run.SyncState, Finished);
  EXPECT_EQ(core.run.RunResult, 0);
  EXPECT_FALSE(core.log.LogLinePending);
  EXPECT_FALSE(clock.RightEnabled());
  EXPECT_EQ(modem.Received(200), "BYE\r+++ATH0\r");
  EXPECT_EQ(desktop.TakePostedCommands().back(), kSwitchToIdle);

  // A Telephony call is dropped through its line at once, Quick hangup or not.
  core.run.RunUsesTelephony = true;
  core.settings.Options[3] = 0;
  core.notices.flags[17] = 0;
  modem.Forget();
  Connected(3, 7200);
  desktop.TakePostedCommands();
  ASSERT_TRUE(Line(German(14, 35, 16)));
  ASSERT_TRUE(Line(German(14, 35, 17)));
  EXPECT_TRUE(Line(German(14, 35, 18)));
  EXPECT_EQ(core.run.SyncState, HangingUp);
  EXPECT_EQ(desktop.TakePostedCommands().back(), kHangUp);
  EXPECT_EQ(Notice(17), 1);
}

TEST_F(Protocol, TheCallLostWhileWaitingForTheMarkSetsNothing) {
  // The first row waits for its first code; the second had read one and
  // would otherwise have set the clock at the modem's message.
  for (bool readCode : {false, true}) {
    SCOPED_TRACE(readCode);
    Connected(3, 7200);
    core.notices.flags[10] = 0;
    desktop.TakePostedCommands();
    modem.Forget();
    if (readCode) {
      ASSERT_TRUE(Line(German(14, 35, 16)));
      ASSERT_TRUE(Line(German(14, 35, 17)));
      ASSERT_EQ(core.run.LineCount, 6);
    }
    // The modem frames its result as CR LF text CR LF.
    EXPECT_TRUE(ProcessLine(core, ""));
    EXPECT_FALSE(ProcessLine(core, "NO CARRIER"));
    EXPECT_EQ(modem.Received(200), "ATH0\r");
    EXPECT_EQ(desktop.TakePostedCommands().back(), kSwitchToIdle);
    EXPECT_EQ(Notice(10), 1);
    EXPECT_FALSE(clock.RightEnabled());
  }
  EXPECT_TRUE(clock.SetCalls().empty());
}

// The tick arithmetic (the battery-clock path, and the benches' comparison).
TEST_F(Protocol, TheTickMissingTheNewSecondCountsNoTicksInIt) {
  core.clockAccess.TickArithmetic = true;
  Connected(3, 7200);
  clock.Set(SYSTEMTIME{1999, 5, 4, 20, 14, 35, 16, 750});  // German summer time
  ASSERT_TRUE(Line(German(14, 35, 16)));
  ASSERT_TRUE(Line(German(14, 35, 17)));
  Ticks(100, 10);  // clock at 15:35:17.750, 75 ticks into its second
  // The clock has reached its next second, and no tick has seen it yet.
  clock.AdvanceMs(260);
  EXPECT_FALSE(Line(German(14, 35, 18)));
  EXPECT_EQ(core.run.LastSyncError, 0);
  EXPECT_EQ(SecondOfMinute(core.run.ClockBeforeNs), 18);
}

// The clock is set by the mark where it arrived: NIST's OTM one character
// (ten bits at CONNECT's rate, else the port's speed) before the carriage
// return, the European code's carriage return itself. The set names that
// moment, so the time since it is added at the set; the error is the PC
// clock's reading at the mark against the instant, to the microsecond,
// booked in centiseconds to the nearest: no tick counted, lines at once
// after CONNECT.
TEST_F(Protocol, TheClockIsSetByTheMarkAndTheErrorMeasuredAtIt) {
  struct Case {
    int country;
    const char* connect;  // nullptr: no CONNECT seen (a Telephony call)
    int portSpeed;
    int64_t markBeforeEndNs;
    int64_t pcAheadUs;  // the PC clock's reading at the mark less the true time
    int32_t errorCs;
  } cases[] = {
      {0, "CONNECT 9600", 9600, 1041666, -1250000, 125},
      {0, "CONNECT 1200/ARQ", 9600, 8333333, -4999, 0},
      {0, "CONNECT 2400 EC", 9600, 4166666, -5000, 1},
      {0, "CONNECT", 2400, 4166666, 5000, -1},
      {0, nullptr, 9600, 1041666, 14999, -1},
      {3, "CONNECT 1200", 9600, 0, -15000, 2},
      {3, nullptr, 1200, 0, 3, 0},
  };
  // A Telephony call with quick hang-up: no escape to wait out after a set.
  core.run.RunUsesTelephony = true;
  core.settings.Options[3] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.country << " " << (c.connect ? c.connect : "-") << " " << c.pcAheadUs);
    core.serial.baud = c.portSpeed;
    core.run.ConnectRate = 0;
    core.run.RunResult = 0;
    core.history.LastSyncDate = 0;
    if (c.connect) {
      core.settings.Country = uint16_t(c.country);
      core.run.RunUsesTelephony = false;  // a modem's own CONNECT
      core.run.SyncState = Dialing;
      ASSERT_TRUE(ProcessLine(core, c.connect));
      core.run.RunUsesTelephony = true;
    }
    Connected(c.country, 7200);
    const bool nist = c.country == 0;
    ASSERT_TRUE(Line(nist ? Nist("99-05-20 14:35:16") : German(16, 35, 16)));
    ASSERT_TRUE(Line(nist ? Nist("99-05-20 14:35:17") : German(16, 35, 17)));
    const int64_t markNs = UtcNs(CivilTime(1999, 5, 20, 14, 35, 18));
    // The PC clock at the line's end: its reading at the mark plus the
    // character between them.
    clock.SetUtcNs(markNs + c.pcAheadUs * 1000 + c.markBeforeEndNs);
    const size_t sets = clock.SetInstantsNs().size();
    Line(nist ? Nist("99-05-20 14:35:18") : German(16, 35, 18));
    ASSERT_EQ(clock.SetInstantsNs().size(), sets + 1);
    EXPECT_EQ(clock.SetInstantsNs().back(), markNs);
    EXPECT_EQ(clock.SetAsOf().back(), arrival_ - std::chrono::nanoseconds(c.markBeforeEndNs));
    EXPECT_EQ(clock.NowNs(), markNs + c.markBeforeEndNs);
    EXPECT_EQ(core.run.LastSyncError, c.errorCs);
    EXPECT_EQ(core.run.LastMark.instantNs, markNs);
    EXPECT_EQ(core.run.LastMark.at, arrival_ - std::chrono::nanoseconds(c.markBeforeEndNs));
    EXPECT_FALSE(core.run.LastMark.measured);
    char line[64];
    std::snprintf(line, sizeof line, "20/05/99 16:35:18  %+.2f Synchronization", c.errorCs / 100.0);
    EXPECT_EQ(LogLineText(core), nist ? "05/20/99 16:35:18" + std::string(line + 17) : line);
  }
}

// With the echo on, the marks are echoed from CONNECT to the set, at the
// service's mark column; the run locks on to a measured mark ('#') at once
// and to an unmeasured one ('*') only after ten such lines.
TEST_F(Protocol, WithTheEchoTheRunLocksOnToMeasuredMarks) {
  struct Case {
    int country;
    size_t column;
    int unmeasuredFirst;  // '*' lines before the '#' ones; more than ten: none come
    int lockedAt;         // the line (from 1) the run locks on at
  } cases[] = {{0, 50, 3, 4}, {3, 78, 0, 1}, {3, 78, 9, 10}, {0, 50, 20, 11}};
  core.settings.EchoMark = 1;
  // A Telephony call with quick hang-up: no escape to wait out after a set.
  core.settings.Options[3] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.country << " after " << c.unmeasuredFirst);
    core.settings.Country = uint16_t(c.country);
    core.run.RunUsesTelephony = false;
    core.run.SyncState = Dialing;
    core.serial.echoMarkColumn = 0;
    ASSERT_TRUE(ProcessLine(core, "CONNECT 9600"));
    EXPECT_EQ(core.serial.echoMarkColumn, c.column);
    core.run.RunUsesTelephony = true;
    Connected(c.country, 7200);
    int line = 0;
    while (core.run.SyncState == AwaitTimeCode && line < 30) {
      ++line;
      const char mark = line > c.unmeasuredFirst ? '#' : '*';
      std::string text = c.country == 0 ? Nist("99-05-20 14:35:16") : German(16, 35, 16);
      text.back() = mark;
      ASSERT_TRUE(Line(text));
      EXPECT_EQ(core.serial.echoMarkColumn, c.column);
    }
    EXPECT_EQ(line, c.lockedAt);
    EXPECT_EQ(core.run.SyncState, TimeCodeLocked);
    EXPECT_EQ(core.run.LastMark.measured, c.unmeasuredFirst < 10);
    // The code, then the mark: set, and the echo stops.
    std::string code = c.country == 0 ? Nist("99-05-20 14:35:17") : German(16, 35, 17);
    std::string mark = c.country == 0 ? Nist("99-05-20 14:35:18") : German(16, 35, 18);
    code.back() = mark.back() = c.unmeasuredFirst < 10 ? '#' : '*';
    ASSERT_TRUE(Line(code));
    const size_t sets = clock.SetInstantsNs().size();
    Line(mark);
    EXPECT_EQ(clock.SetInstantsNs().size(), sets + 1);
    EXPECT_EQ(core.run.LastMark.measured, c.unmeasuredFirst < 10);
    EXPECT_EQ(core.serial.echoMarkColumn, 0u);
  }
  // Without the echo: no echo column, and a '*' line locks on at once.
  core.settings.EchoMark = 0;
  core.settings.Country = 3;
  core.run.RunUsesTelephony = false;
  core.run.SyncState = Dialing;
  ASSERT_TRUE(ProcessLine(core, "CONNECT 9600"));
  EXPECT_EQ(core.serial.echoMarkColumn, 0u);
  Connected(3, 7200);
  std::string text = German(16, 35, 16);
  text.back() = '*';
  ASSERT_TRUE(Line(text));
  EXPECT_EQ(core.run.SyncState, TimeCodeLocked);
}

// The clock is set only at a whole line of the service's form that names the
// second the last code said comes next, about a second after it. A line
// that fails is taken as any line after locking on: a code becomes the one
// the next line must follow.
TEST_F(Protocol, TheClockIsSetOnlyWhenConsecutiveCodesAgree) {
  const std::string good18 = German(14, 35, 18);
  std::string utcChanged18 = good18;
  utcChanged18[48] = '7';  // the UTC minute
  struct Step {
    std::string line;
    std::chrono::milliseconds after;
  };
  const struct {
    const char* name;
    std::vector<Step> lines;  // after the lock-on at 14:35:16
    int setTo;                // the second of 14:35 set at the last line
    const char* said;         // why the first candidate was no mark
  } cases[] = {
      {"agree", {{German(14, 35, 17), 1000ms}, {good18, 1000ms}}, 18, nullptr},
      {"parsed line with a changed digit",
       {{German(14, 36, 17), 1000ms}, {good18, 1000ms}, {German(14, 35, 19), 1000ms}},
       19,
       "does not name"},
      {"marking line with a changed digit",
       {{German(14, 35, 17), 1000ms},
        {German(14, 35, 28), 1000ms},
        {German(14, 35, 19), 1000ms},
        {German(14, 35, 20), 1000ms}},
       20,
       "does not name"},
      {"marking line's UTC fields changed",
       {{German(14, 35, 17), 1000ms},
        {utcChanged18, 1000ms},
        {German(14, 35, 19), 1000ms},
        {German(14, 35, 20), 1000ms}},
       20,
       "does not name"},
      {"marking line cut short",
       {{German(14, 35, 17), 1000ms}, {good18.substr(0, 40), 350ms}, {German(14, 35, 19), 1000ms}},
       19,
       "not a whole line"},
      {"marking line in a burst",
       {{German(14, 35, 17), 1000ms}, {good18, 0ms}, {German(14, 35, 19), 1000ms}},
       19,
       "came 0 ms"},
      {"marking line late",
       {{German(14, 35, 17), 1000ms}, {good18, 2000ms}, {German(14, 35, 19), 1000ms}},
       19,
       "came 2000 ms"},
      {"marking line a little early", {{German(14, 35, 17), 1000ms}, {good18, 800ms}}, 18, nullptr},
      {"marking line a little late", {{German(14, 35, 17), 1000ms}, {good18, 1200ms}}, 18, nullptr},
  };
  // A Telephony call with quick hang-up: no escape to wait out after a set.
  core.run.RunUsesTelephony = true;
  core.settings.Options[3] = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connected(3, 7200);
    core.run.RunResult = 0;
    desktop.TakePostedCommands();
    const size_t setsBefore = clock.SetCalls().size();
    const size_t tracesBefore = desktop.Traces().size();
    ASSERT_TRUE(Line(German(14, 35, 16)));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const bool last = i + 1 == c.lines.size();
      Line(c.lines[i].line, c.lines[i].after);
      EXPECT_EQ(clock.SetCalls().size(), setsBefore + (last ? 1 : 0)) << "line " << i;
    }
    ASSERT_EQ(clock.SetCalls().size(), setsBefore + 1);
    EXPECT_EQ(clock.SetInstantsNs().back(), UtcNs(CivilTime(1999, 5, 20, 12, 35, c.setTo)));
    const auto traces = desktop.Traces();
    const bool said =
        std::any_of(traces.begin() + long(tracesBefore), traces.end(), [&](const std::string& t) {
          return c.said && t.find("run: no mark: ") == 0 && t.find(c.said) != std::string::npos;
        });
    EXPECT_EQ(said, c.said != nullptr);
  }
}

// When no two codes agree before the call drops, nothing is set.
TEST_F(Protocol, NoSetWhenTheCallEndsBeforeTwoCodesAgree) {
  Connected(3, 7200);
  ASSERT_TRUE(Line(German(14, 35, 16)));
  ASSERT_TRUE(Line(German(14, 36, 17)));  // one digit changed
  EXPECT_TRUE(Line(German(14, 35, 18)));
  EXPECT_TRUE(Line(""));
  EXPECT_FALSE(Line("NO CARRIER", 500ms));
  EXPECT_TRUE(clock.SetCalls().empty());
  EXPECT_EQ(Notice(10), 1);
  EXPECT_EQ(core.run.RunResult, 0);
}

// The PC's zone has summer time (TZ): the set, the log line and the history
// follow the instants across both changes, whichever season the PC's clock
// was in before the call.
TEST_F(Protocol, SetsAcrossSummerTimeChangesFollowTheInstant) {
  ZoneScope zone("Europe/Berlin");
  struct Case {
    const char* name;
    SYSTEMTIME firstUtc;  // the second the lock-on line names
    const char* zones[3];
    char marks[3];
    int64_t pcErrorMs;  // the PC clock minus the true time
    const char* logLine;
    int64_t errorCs;
  } cases[] = {
      {"the repeated hour, first pass",
       {2026, 10, 0, 25, 0, 30, 4, 0},
       {"MESZ", "MESZ", "MESZ"},
       {'A', 'A', 'A'},
       2500,
       "25/10/26 02:30:06  -2.50 Synchronization",
       -250},
      {"the repeated hour, second pass",
       {2026, 10, 0, 25, 1, 30, 4, 0},
       {"MEZ", "MEZ", "MEZ"},
       {'B', 'B', 'B'},
       -1700,
       "25/10/26 02:30:06  +1.70 Synchronization",
       170},
      {"across the spring change",
       {2026, 3, 0, 29, 0, 59, 58, 0},
       {"MEZ", "MEZ", "MESZ"},
       {':', ':', ':'},
       -3240,
       "29/03/26 03:00:00  +3.24 Synchronization",
       324},
      {"the PC clock five months ahead",
       {2026, 1, 0, 15, 12, 0, 0, 0},
       {"MEZ", "MEZ", "MEZ"},
       {':', ':', ':'},
       150LL * 86400000,
       "15/01/26 13:00:02  -12960000.00 Synchronization",
       -1296000000},
      // Errors past 32 bits of centiseconds, told whole.
      {"the PC clock 400 days behind",
       {2026, 1, 0, 15, 12, 0, 0, 0},
       {"MEZ", "MEZ", "MEZ"},
       {':', ':', ':'},
       -400LL * 86400000,
       "15/01/26 13:00:02  +34560000.00 Synchronization",
       3456000000},
      {"the PC clock ten years ahead",
       {2026, 1, 0, 15, 12, 0, 0, 0},
       {"MEZ", "MEZ", "MEZ"},
       {':', ':', ':'},
       3652LL * 86400000,
       "15/01/26 13:00:02  -315532800.00 Synchronization",
       -31553280000},
  };
  // A Telephony call with quick hang-up: no escape to wait out after a set.
  core.run.RunUsesTelephony = true;
  core.settings.Options[3] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t firstMs = ToEpochMs(c.firstUtc);
    test::ManualClock zoneClock(test::ManualClock::ProcessZone{}, firstMs + c.pcErrorMs);
    core.clock = &zoneClock;
    TimeBase(zoneClock);
    core.history.LastSyncDate = 0;
    Connected(3, 0);
    core.run.LastSecond = zoneClock.LocalNow().wSecond;
    for (int i = 0; i < 3; ++i) {
      const int offset = std::string(c.zones[i]) == "MESZ" ? 7200 : 3600;
      const SYSTEMTIME local = test::FromEpochMs(firstMs + i * 1000 + offset * 1000);
      if (i > 0) {
        for (int t = 0; t < 100; ++t) {
          zoneClock.AdvanceMs(10);
          SyncTick(core, false);
        }
      }
      Line(EuropeanLine(local, c.zones[i], offset, c.marks[i]));
    }
    ASSERT_EQ(zoneClock.SetInstantsNs().size(), 1u);
    EXPECT_EQ(zoneClock.SetInstantsNs()[0], (firstMs + 2000) * 1000000);
    EXPECT_EQ(core.run.LastSyncError, c.errorCs);
    EXPECT_EQ(LogLineText(core), c.logLine);
    // The status text and the trace tell the figure the line logs.
    const std::string line = c.logLine;
    const std::string figure = line.substr(19, line.size() - 19 - 16);
    EXPECT_EQ(core.run.StatusText(), figure);
    const auto traces = desktop.Traces();
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [&](const std::string& t) {
      return t.starts_with("run: clock set: ") && t.find("; error " + figure + " s (") != t.npos;
    }));
    const SYSTEMTIME setLocal = LocalTimeOfInstant((firstMs + 2000) * 1000000);
    EXPECT_EQ(core.history.LastSyncDate, DateKeyOf(setLocal));
    EXPECT_EQ(core.history.LastSyncTime, HourStampOf(setLocal));
    core.clock = &clock;
    TimeBase(clock);
  }
}

TEST_F(Protocol, TelephonyCallsEndThroughTheirLine) {
  core.run.RunUsesTelephony = true;
  for (bool quick : {true, false}) {
    SCOPED_TRACE(quick);
    core.settings.Options[3] = quick;
    core.run.RunResult = 0;
    desktop.TakePostedCommands();
    modem.Forget();
    Connected(3, 7200);
    ASSERT_TRUE(Line(German(14, 35, 16)));
    ASSERT_TRUE(Line(German(14, 35, 17)));
    EXPECT_TRUE(Line(German(14, 35, 18)));
    EXPECT_EQ(modem.Received(100), "%\r");  // no escape, no hang-up command
    auto posted = desktop.TakePostedCommands();
    if (quick) {
      EXPECT_EQ(core.run.SyncState, HangingUp);
      EXPECT_EQ(posted.back(), kHangUp);
      EXPECT_TRUE(Line(German(14, 35, 19)));
      EXPECT_TRUE(desktop.TakePostedCommands().empty());
    } else {
      EXPECT_EQ(core.run.SyncState, Finished);
      EXPECT_TRUE(posted.empty() || posted.back() != kHangUp);
      EXPECT_FALSE(Line(German(14, 35, 19)));
      EXPECT_EQ(desktop.TakePostedCommands().back(), kHangUp);
    }
  }
  // NIST ends the call itself: its lines after the set are not answered,
  // and where the line cannot show the carrier, the modem's result of its
  // hang-up ends the call.
  core.settings.Country = 0;
  core.run.SyncState = Finished;
  EXPECT_TRUE(ProcessLine(core, "59999 99-05-20 14:35:19 50 0 0 0.0 UTC(NIST) *"));
  EXPECT_TRUE(desktop.TakePostedCommands().empty());
  EXPECT_FALSE(ProcessLine(core, "NO CARRIER"));
  EXPECT_EQ(desktop.TakePostedCommands().back(), kHangUp);
  EXPECT_EQ(modem.Received(100), "%\r");
}

// Feeding chronyd: every mark becomes a sample of the PC clock's reading
// and the code's second less it; the clock is not set, nothing is booked,
// and the run ends as a good one with the median offset.
TEST_F(Protocol, AFedCallGivesEveryMarkToChronydAndSetsNothing) {
  test::ChronyReceiver chronyd(dir_ + "/h.sock");
  ASSERT_TRUE(chronyd.Bound());
  FeedingGermanCall(3);
  auto utc = [](int second) { return CivilTime(1999, 5, 20, 12, 35, second); };
  ASSERT_TRUE(PacedLine(German(14, 35, 16), utc(16)));  // locks on
  ASSERT_TRUE(PacedLine(German(14, 35, 17), utc(17)));  // the first code
  const int64_t behindMs[] = {250, 300, 100};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PacedLine(German(14, 35, 18 + i), utc(18 + i), behindMs[i]), i < 2);
    const auto sample = chronyd.Take();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->length, 40u);
    const int64_t readingMs = ToEpochMs(utc(18 + i)) - behindMs[i];
    EXPECT_EQ(sample->sec, readingMs / 1000);
    EXPECT_EQ(sample->usec, readingMs % 1000 * 1000);
    EXPECT_DOUBLE_EQ(sample->offset, double(behindMs[i]) / 1000);
    EXPECT_EQ(sample->pulse, 0);
    EXPECT_EQ(sample->leap, 0);
    EXPECT_EQ(sample->magic, 0x534f434b);
  }
  EXPECT_FALSE(chronyd.Take());

  EXPECT_TRUE(clock.SetCalls().empty());
  EXPECT_EQ(clock.EnableCalls(), 0);
  EXPECT_EQ(core.history.LastSyncDate, 0);
  EXPECT_EQ(core.history.DriftRate, 0);
  EXPECT_EQ(LogLineText(core), "20/05/99 14:35:20  +0.25 Fed to chrony");
  EXPECT_TRUE(core.log.LogLinePending);
  EXPECT_TRUE(core.log.RunSucceeded);
  EXPECT_EQ(core.run.RunResult, 1);
  EXPECT_EQ(core.run.SyncState, Finished);
  EXPECT_EQ(core.run.StatusText(), "+0.25");
  EXPECT_EQ(modem.Received(200), "%\r+++ATH0\r");
  EXPECT_EQ(desktop.PostedCommands().back(), kSwitchToIdle);
  EXPECT_EQ(sound.SetsBefore(), std::vector<size_t>{0});
}

// However the call ends once marks went to chronyd, the run is a good one
// with what it gave, and raises no failure of its own.
TEST_F(Protocol, AFedCallEndedEarlyKeepsTheMarksItGave) {
  test::ChronyReceiver chronyd(dir_ + "/h.sock");
  ASSERT_TRUE(chronyd.Bound());
  auto utc = [](int second) { return CivilTime(1999, 5, 20, 12, 35, second); };
  enum End { kNoCarrier, kBadLines, kTimeOut };
  for (End end : {kNoCarrier, kBadLines, kTimeOut}) {
    SCOPED_TRACE(end);
    core.run.RunResult = 0;
    core.log.LogLinePending = false;
    core.log.RunSucceeded = false;
    ClearNotices(core);
    desktop.TakePostedCommands();
    FeedingGermanCall(30);
    ASSERT_TRUE(PacedLine(German(14, 35, 16), utc(16)));
    ASSERT_TRUE(PacedLine(German(14, 35, 17), utc(17)));
    ASSERT_TRUE(PacedLine(German(14, 35, 18), utc(18), 40));
    ASSERT_TRUE(PacedLine(German(14, 35, 19), utc(19), 60));
    modem.Forget();
    if (end == kNoCarrier) {
      EXPECT_FALSE(ProcessLine(core, "NO CARRIER", clock.MonotonicNow()));
      EXPECT_EQ(modem.Received(100), "ATH0\r");
    } else if (end == kBadLines) {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(ProcessLine(core, "garbage", clock.MonotonicNow()));
      EXPECT_FALSE(ProcessLine(core, "garbage", clock.MonotonicNow()));
      EXPECT_EQ(modem.Received(200), "%\r+++ATH0\r");
    } else {
      core.run.LastSecond = clock.LocalNow().wSecond;
      core.run.TimeoutArmed = 1;
      core.run.TimeoutSecond = (clock.LocalNow().wSecond + 1) % 60;
      Ticks(200, 10);
      EXPECT_EQ(core.run.StopListening, 1);
    }
    EXPECT_EQ(desktop.TakePostedCommands().back(), kSwitchToIdle);
    EXPECT_EQ(core.run.RunResult, 1);
    EXPECT_EQ(LogLineText(core), "20/05/99 14:35:19  +0.05 Fed to chrony");
    EXPECT_EQ(Notice(10) + Notice(11) + Notice(18), 0);
    EXPECT_TRUE(clock.SetCalls().empty());
    while (chronyd.Take()) {
    }
  }
}

TEST_F(Protocol, AChronydThatTakesNoMarkEndsTheCallWithItsNotice) {
  auto chronyd = std::make_unique<test::ChronyReceiver>(dir_ + "/h.sock");
  ASSERT_TRUE(chronyd->Bound());
  FeedingGermanCall(2);
  chronyd.reset();  // chronyd stopped after the call was placed
  auto utc = [](int second) { return CivilTime(1999, 5, 20, 12, 35, second); };
  ASSERT_TRUE(PacedLine(German(14, 35, 16), utc(16)));
  ASSERT_TRUE(PacedLine(German(14, 35, 17), utc(17)));
  ASSERT_TRUE(PacedLine(German(14, 35, 18), utc(18)));
  modem.Forget();
  EXPECT_FALSE(PacedLine(German(14, 35, 19), utc(19)));
  EXPECT_EQ(Notice(18), 1);
  EXPECT_EQ(Notice(10), 0);
  EXPECT_EQ(modem.Received(200), "BYE\r+++ATH0\r");
  EXPECT_FALSE(core.log.LogLinePending);
  EXPECT_EQ(core.run.RunResult, 0);
  EXPECT_TRUE(clock.SetCalls().empty());
}

TEST_F(Protocol, ConnectedRunTimesOutAtTheSecondReturnOfItsReferenceSecond) {
  // "CONNECT" while the clock's second was 17, and no code follows.
  clock.Set(SYSTEMTIME{1999, 5, 4, 20, 15, 35, 17, 0});
  core.run.LastSecond = 17;
  core.run.SyncState = Dialing;
  ASSERT_TRUE(ProcessLine(core, "CONNECT 1200"));
  core.run.UseMmTimer = true;  // the multimedia timer drives this run
  core.run.TickMode = kModeSyncConnected;
  desktop.TakePostedCommands();

  int ticks = 0;
  while (desktop.PostedCommands().empty() && ticks < 13000) {
    clock.AdvanceMs(10);
    SyncTick(core, false);  // the window timer's ticks are not this run's
    SyncTick(core, true);
    ++ticks;
  }
  EXPECT_GE(ticks, 11900);
  EXPECT_LE(ticks, 12000);
  EXPECT_EQ(desktop.PostedCommands(), (Commands{kSwitchToIdle}));
  EXPECT_EQ(core.run.StopListening, 1);
  EXPECT_EQ(Notice(11), 1);
  // "TELJJY" went out 30 clock seconds after the connection, once.
  const std::string sent = modem.Received(100);
  EXPECT_EQ(sent, "TELJJY\r");
}

TEST_F(Protocol, TimeOutRaisesNothingOnceTheClockWasSetOrANoticeWaits) {
  for (int variant = 0; variant < 2; ++variant) {
    core.notices.flags[11] = 0;
    core.run.RunResult = variant == 0 ? 1 : 0;
    if (variant == 1) RaiseNotice(core, 4);
    core.run.TimeoutArmed = 1;
    core.run.TimeoutSecond = (clock.LocalNow().wSecond + 1) % 60;
    core.run.LastSecond = clock.LocalNow().wSecond;
    core.run.StopListening = 0;
    desktop.TakePostedCommands();
    Ticks(100, 10);
    EXPECT_EQ(desktop.TakePostedCommands(), (Commands{kSwitchToIdle}));
    EXPECT_EQ(Notice(11), 0);
  }
}

TEST_F(Protocol, TeljjyWaitOfZeroNeverSendsIt) {
  core.settings.TdkWait = 0;
  core.run.SyncState = Dialing;
  ASSERT_TRUE(ProcessLine(core, "CONNECT"));
  Ticks(5000, 10);  // 50 s, short of the time-out
  EXPECT_EQ(modem.Received(100), "");
  EXPECT_EQ(Notice(11), 0);
}

// The reader thread hands the lines over as they arrive from the modem, a
// second apart as the service sends them, and sets the clock itself: the
// right to set it is raised on that thread for the set and on no other
// thread ever (the manual clock, like the kernel, refuses a set from a
// thread without it).
TEST_F(Protocol, LinesFromTheModemDriveTheRunOnTheReaderThread) {
  ClosePort(core.serial);
  core.serial.onLine = [this](std::string_view line, std::chrono::steady_clock::time_point at) {
    return ProcessLine(core, line, at);
  };
  core.settings.Country = 3;
  clock.SetZoneOffset(7200);
  core.run.SyncState = AwaitModemReset;
  core.run.StopListening = 2;
  ASSERT_NE(OpenPort(core.serial), 0);
  core.run.StopListening = 0;
  // The window timer of mode 5, on its own thread here, with the PC's clock
  // moving at the rate of the ticks.
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop) {
      clock.AdvanceMs(5);
      SyncTick(core, false);
      std::this_thread::sleep_for(5ms);
    }
  });

  modem.Write("ATZ\r\n\r\nOK\r\n");
  ASSERT_TRUE(modem.WaitFor("ATZ\r", 5000));
  modem.Write("\r\nOK\r\n");
  ASSERT_TRUE(modem.WaitFor("ATDT495315120\r", 5000));
  modem.Write("\r\nCONNECT 1200\r\n");
  modem.Write("14:35:15 MESZ 41\r\n");  // the tail of a line
  auto next = std::chrono::steady_clock::now();
  for (int second : {16, 17, 18}) {
    next += 1s;
    std::this_thread::sleep_until(next);
    modem.Write(German(14, 35, second) + "\r\n");
  }
  const bool hungUp = modem.WaitFor("ATH0\r", 8000);
  for (int i = 0; i < 200 && core.run.StopListening != 1; ++i) std::this_thread::sleep_for(10ms);
  stop = true;
  timer.join();
  ASSERT_TRUE(hungUp);
  EXPECT_EQ(core.run.StopListening, 1);
  ASSERT_EQ(clock.SetCalls().size(), 1u);
  EXPECT_TRUE(SameTime(clock.SetCalls()[0], (SYSTEMTIME{1999, 5, 0, 20, 14, 35, 18, 0})));
  EXPECT_EQ(clock.ThreadsEverHoldingRight(), 1);
  EXPECT_EQ(clock.ThreadsHoldingRight(), 0);
}

}  // namespace
}  // namespace horalta
