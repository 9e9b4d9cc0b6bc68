#include "sync/run_attempts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "pty_peer.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "sync/protocol.h"
#include "sync/scheduler.h"
#include "telephony/run_link.h"
#include "telephony/telephony.h"

namespace horalta {
namespace {

using namespace std::chrono_literals;

constexpr int kIdle = 200;

std::vector<std::string> Texts(const test::FakeDesktop& desktop) {
  std::vector<std::string> texts;
  for (const auto& b : desktop.Boxes()) texts.push_back(b.text);
  return texts;
}

class RunAttempts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("horalta-attempts");
    setenv("HORALTA_HOME", dir_.c_str(), 1);
    for (const char* name : {"HORALTA_COM1", "HORALTA_COM2", "HORALTA_COM3", "HORALTA_COM4"}) {
      setenv(name, "/nonexistent/horalta-com", 1);
    }
    core.programDir = dir_ + "/";
    core.settingsPath = dir_ + "/ZEB.INI";
    core.desktop = &desktop;
    core.clock = &clock;
    core.telephony->binding = TelephonyBinding("/nonexistent/libhoralta-telephony.so.1");
    core.settings.DisplayPeriod = kIdle;
    core.settings.TAPI = 0;
    core.settings.Machine = kMachinePc98;
    core.settings.Host[3] = "495315120";
    core.settings.Country = 3;
    core.run.TickMode = kIdle;
    core.run.LastSecond = clock.LocalNow().wSecond;
  }
  void TearDown() override {
    ClosePort(core.serial);
    test::RemoveTree(dir_);
  }

  // Arms a run as the menu (retryWait 0) or the schedule does.
  void Arm(int retryWait) {
    RunState& run = core.run;
    run.RetryWait = retryWait;
    run.WaitCounter = 1;
    run.ModemCounter = 0;
    run.MinTicks = 8;
    run.SyncDue = true;
    run.RunResult = 0;
    run.SyncState = AwaitModemReset;
    run.CpuLoadRestarts = 0;
    run.RunActive = true;
    run.TickMode = kModeArmed;
    core.notices.LastNoticeId = 0;
  }

  void UseModem() { setenv("HORALTA_COM1", modem.Path().c_str(), 1); }

  // One tick of mode 99, 100 ms of the PC's clock after the last.
  void Tick(int ms = 100) {
    clock.AdvanceMs(ms);
    RunTick(core);
  }
  // Ticks through whole seconds until done() holds; the seconds it took,
  // or -1 when it did not happen within limit seconds.
  int SecondsUntil(const std::function<bool()>& done, int limit) {
    for (int tick = 1; tick <= limit * 10; ++tick) {
      Tick();
      if (done()) return tick / 10;
    }
    return -1;
  }
  // Whether the modem has received text (the pseudo-terminal passes it on
  // within moments).
  bool Sent(const std::string& text) { return modem.Received(5).find(text) != std::string::npos; }
  bool Armed() const { return core.run.TickMode == kModeArmed; }
  int Notice(int id) const { return core.notices.flags[id]; }
  std::string Log() const {
    std::ifstream in(dir_ + "/ZEBW.LOG");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (in real time) for the reader thread to reach a state.
  bool WaitForState(int state) {
    for (int i = 0; i < 300; ++i) {
      if (core.run.SyncState == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Takes the armed run's next attempt through the modem's two "OK"s to its
  // dial command; false when it does not get there.
  bool ReachDialing() {
    if (SecondsUntil([&] { return Sent("ATZ\r"); }, 60) < 0) return false;
    modem.Forget();
    modem.Write("ATZ\r\nOK\r\n");
    if (!modem.WaitFor("ATZ\r", 3000)) return false;  // the initialisation command
    modem.Write("ATZ\r\nOK\r\n");
    return modem.WaitFor("ATDT495315120\r", 3000) && WaitForState(Dialing);
  }
  // Waits (in real time) until the reader thread has taken a result code
  // and let go of the line.
  bool WaitForReaderToStop() {
    for (int i = 0; i < 300; ++i) {
      if (core.run.ModemCounter == 0 && core.run.StopListening == 1) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::PtyPeer modem;
  test::FakeDesktop desktop;
  test::ManualClock clock{SYSTEMTIME{2026, 12, 5, 18, 10, 0, 10, 0}, 3600};
  Core core;
  TelephonyState telephony;
  TelephonyRunLink telephonyLink{core, telephony};
  std::string dir_;
};

TEST_F(RunAttempts, MenuRunStartsAtItsFirstGoodSecondAndShowsItsFailure) {
  Arm(0);
  EXPECT_EQ(SecondsUntil([&] { return !Armed(); }, 10), 1);
  EXPECT_EQ(core.run.TickMode, kIdle);
  EXPECT_EQ(core.run.FailedAttempts, 0);
  EXPECT_FALSE(core.run.RunActive);
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_EQ(desktop.Boxes()[0].caption, "ZEB");
  EXPECT_EQ(desktop.Boxes()[0].text, "Can't Open a COM port.");
}

TEST_F(RunAttempts, AutomaticRunRetriesAfterItsWaitAndGivesUpAfterTheThirdFailure) {
  core.settings.Wait = 12;
  core.settings.Options[5] = 0;  // Show Error off: failures are logged, not shown
  Arm(12);
  std::vector<int> attempts;
  int second = 0;
  while (Armed() && second < 100) {
    const int before = core.run.FailedAttempts;
    for (int i = 0; i < 10; ++i) Tick();
    ++second;
    if (core.run.FailedAttempts != before || !Armed()) attempts.push_back(second);
  }
  // Each attempt comes at the good second numbered Wait + 1 of its wait.
  EXPECT_EQ(attempts, (std::vector<int>{13, 26, 39}));
  EXPECT_EQ(core.run.TickMode, kIdle);
  EXPECT_EQ(core.run.FailedAttempts, 0);
  EXPECT_FALSE(core.notices.flags[5]);
  EXPECT_TRUE(desktop.Boxes().empty());
  EXPECT_EQ(Log(), "18/12/26 10:00:49 Can't Open a COM port.\n");
}

TEST_F(RunAttempts, WaitingStandsStillWhileANoticeShowsOrTheConfigurationIsOpen) {
  for (int hold : {0, 1}) {
    SCOPED_TRACE(hold);
    desktop.TakePostedCommands();
    Arm(3);
    for (int i = 0; i < 100; ++i) {
      if (hold == 0) core.notices.flags[2] = 2;  // its box is on screen
      if (hold == 1) core.run.MinTicks = 1000;   // the configuration dialog is open
      Tick();
    }
    EXPECT_EQ(core.run.WaitCounter, 1);
    core.notices.flags[2] = 0;
    core.run.MinTicks = 8;
    EXPECT_EQ(SecondsUntil([&] { return core.notices.LastNoticeId == 5; }, 10), 4);
    core.run.FailedAttempts = 0;
  }
}

TEST_F(RunAttempts, SkippedSecondsRestartTheWaitThenTheCpuLoadQuestionDecides) {
  struct Case {
    bool showDialog, showError;
    int answer;
    bool asked, proceeds;
  } cases[] = {
      {false, false, IDOK, false, true},
      {true, false, IDOK, true, true},
      {false, true, IDCANCEL, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.showDialog << c.showError);
    test::FakeDesktop boxes;
    core.desktop = &boxes;
    core.settings.Options[6] = c.showDialog;
    core.settings.Options[5] = c.showError;
    boxes.QueueAnswer(c.answer);
    // Whole seconds from :00, so that no skipped second falls on the wrap
    // from 59 to 0 (which does not count as skipped).
    clock.Set(SYSTEMTIME{2026, 12, 5, 18, 10, 0, 0, 0});
    core.run.LastSecond = 0;
    Arm(3);
    core.notices.flags[5] = 0;
    core.run.SkippedSeconds = 0;
    int restarts = 0;
    while (restarts < 21) {
      // A good second, a late tick skipping one, then the rest of the wait.
      for (int i = 0; i < 10; ++i) Tick();
      Tick(2000);
      for (int i = 0; i < 30; ++i) Tick();
      ASSERT_EQ(core.notices.LastNoticeId, restarts == 20 && c.proceeds ? 5 : 0) << restarts;
      ++restarts;
      if (restarts <= 20) {
        ASSERT_EQ(core.run.CpuLoadRestarts, restarts);
      }
    }
    std::vector<test::BoxCall> shown = boxes.Boxes();
    const bool asked = !shown.empty() && shown[0].caption == "ZEB Warning!";
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      EXPECT_EQ(shown[0].buttons, BoxButtons::OkCancel);
      EXPECT_EQ(shown[0].text,
                "CPU load is too high! Closing other windows is recommended\nsince adjusting "
                "operation may cause low accuracy on this condition.You dare continue now?");
    }
    if (!c.proceeds) {
      EXPECT_EQ(core.run.CpuLoadRestarts, 0);
    }
    core.notices.LastNoticeId = 0;
    core.run.FailedAttempts = 0;
  }
  core.desktop = &desktop;
}

TEST_F(RunAttempts, SilentModemGetsAtzAfterThreeSecondsAndFailsAfterSixteen) {
  UseModem();
  Arm(0);
  ASSERT_EQ(SecondsUntil([&] { return core.serial.connected.load(); }, 5), 1);
  EXPECT_FALSE(desktop.Enabled(256));
  EXPECT_TRUE(core.run.RunActive);
  EXPECT_EQ(SecondsUntil([&] { return Sent("ATZ\r"); }, 10), 3);
  EXPECT_EQ(core.run.StatusText(), "MODEM");
  EXPECT_EQ(SecondsUntil([&] { return !Armed(); }, 30), 13);
  EXPECT_EQ(core.run.StopListening, 1);
  EXPECT_EQ(Texts(desktop), std::vector<std::string>{"Failed to Initialize Modem."});
  EXPECT_EQ(modem.Received(), "ATZ\r");
}

TEST_F(RunAttempts, ErrorFromTheModemFailsTheAttemptSixSecondsLater) {
  UseModem();
  core.settings.Wait = 10;
  core.settings.Options[5] = 0;
  Arm(10);
  ASSERT_GT(SecondsUntil([&] { return Sent("ATZ\r"); }, 30), 0);
  modem.Write("ATZ\r\nERROR\r\n");
  for (int i = 0; i < 300 && core.run.ModemCounter != 10; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(core.run.ModemCounter, 10);
  // The counter starts again at 10 and fails past 15: at the seventh second
  // change after the line, six to seven seconds after it.
  EXPECT_EQ(SecondsUntil([&] { return core.run.FailedAttempts == 1; }, 30), 7);
  EXPECT_EQ(core.notices.LastNoticeId, 7);
  EXPECT_TRUE(Armed());  // it waits and tries again
  EXPECT_EQ(core.run.ModemCounter, 0);
  // The next second closes the port of the failed attempt.
  Tick();
  for (int i = 0; i < 9; ++i) Tick();
  EXPECT_EQ(core.run.StopListening, 2);
  EXPECT_FALSE(core.serial.connected);
}

TEST_F(RunAttempts, DialingEndsAtTheSecondReturnOfTheAtzSecond) {
  UseModem();
  core.settings.Wait = 10;
  Arm(10);
  ASSERT_GT(SecondsUntil([&] { return Sent("ATZ\r"); }, 30), 0);
  const int atzSecond = core.run.LastSecond;
  modem.Forget();
  modem.Write("ATZ\r\nOK\r\n");
  ASSERT_TRUE(modem.WaitFor("ATZ\r", 3000));  // the initialisation command
  modem.Write("ATZ\r\nOK\r\n");
  ASSERT_TRUE(WaitForState(Dialing));
  EXPECT_EQ(core.run.ModemCounter, 100);
  EXPECT_EQ(core.run.TimeoutSecond, atzSecond);
  // Nothing follows the dial command: the automatic run gives up on this
  // attempt 120 clock seconds after "ATZ" and waits to dial again.
  const int seconds = SecondsUntil([&] { return core.run.ModemCounter == 0; }, 200);
  EXPECT_GE(seconds, 115);
  EXPECT_LE(seconds, 121);
  EXPECT_EQ(core.run.SyncState, AwaitModemReset);
  EXPECT_EQ(core.run.StopListening, 1);
  EXPECT_TRUE(Armed());
}

// Logged, never shown, the third failure: with Show Error on the first two
// failures show their boxes, the third none.
TEST_F(RunAttempts, AutomaticRunGivesUpOnABusyLineOrADialThatTimesOutAfterTheThirdAttempt) {
  UseModem();
  core.settings.Wait = 3;
  struct Case {
    const char* name;
    bool busy;  // the modem answers BUSY; otherwise nothing follows the dial
    bool showError;
    const char* logged;
    size_t boxes;
  } cases[] = {
      {"busy", true, false, "Host busy.\n", 0},
      {"busy, Show Error", true, true, "Host busy.\n", 2},
      {"dial time-out", false, false, "Failed to Connect the host.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir_ + "/ZEBW.LOG").c_str());
    core.settings.Options[5] = c.showError ? 1 : 0;
    const size_t boxesBefore = desktop.Boxes().size();
    core.run.FailedAttempts = 0;
    Arm(3);
    for (int attempt = 1; attempt <= 3; ++attempt) {
      SCOPED_TRACE(attempt);
      modem.Forget();
      ASSERT_TRUE(ReachDialing());
      if (c.busy) {
        modem.Forget();
        modem.Write("BUSY\r\n");
        ASSERT_TRUE(modem.WaitFor("ATH0\rATZ\r", 3000));
        ASSERT_TRUE(WaitForReaderToStop());
        EXPECT_EQ(core.run.FailedAttempts, attempt);
        // The re-arm the reader thread posts, then the main thread's next
        // second: the wait again, or the give-up.
        for (auto [command, mode] : desktop.TakePostedCommands()) {
          if (command == kCmdSwitchTickMode) SwitchTickMode(core, mode);
        }
        for (int i = 0; i < 10; ++i) Tick();
      } else {
        const int seconds = SecondsUntil([&] { return core.run.ModemCounter == 0; }, 200);
        EXPECT_GE(seconds, 115);
        EXPECT_LE(seconds, 121);
      }
      if (attempt < 3) {
        // Dialed again after the wait.
        EXPECT_TRUE(Armed());
        EXPECT_EQ(core.run.FailedAttempts, attempt);
        EXPECT_EQ(core.run.ModemCounter, 0);
        EXPECT_EQ(core.run.RetryWait, 3);
      }
    }
    EXPECT_EQ(core.run.TickMode, kIdle);
    EXPECT_EQ(core.run.FailedAttempts, 0);
    EXPECT_EQ(core.notices.flags[1], 0);
    EXPECT_EQ(core.notices.LastNoticeId, 0);
    const std::vector<std::string> texts = Texts(desktop);
    ASSERT_EQ(texts.size() - boxesBefore, c.boxes);
    for (size_t i = boxesBefore; i < texts.size(); ++i) EXPECT_EQ(texts[i], "Host busy.");
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // No fourth attempt: the idle mode waits for the next check time (not
    // due here), and lets the last attempt's port go.
    core.run.NextHour = 20;
    core.run.NextMinute = 0;
    for (int i = 0; i < 100; ++i) {
      clock.AdvanceMs(100);
      TimerTick(core);
    }
    EXPECT_EQ(core.run.TickMode, kIdle);
    EXPECT_FALSE(core.serial.connected);
  }
}

// A service that cannot start: its own box says why when Show Error is on,
// and notice 14 does otherwise.
TEST_F(RunAttempts, TelephonyThatCannotStartEndsTwoSecondsLater) {
  void* service = dlopen(HORALTA_FAKE_TELEPHONY, RTLD_NOW);
  ASSERT_NE(service, nullptr);
  reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(service, "FakeTelephonyScript"))(
      LINEERR_OPERATIONUNAVAIL, 0);
  core.telephony->binding = TelephonyBinding(HORALTA_FAKE_TELEPHONY);
  core.settings.TAPI = 1;
  for (bool showError : {false, true}) {
    SCOPED_TRACE(showError);
    test::FakeDesktop boxes;
    core.desktop = &boxes;
    core.settings.Options[5] = showError;
    core.run.TimeoutArmed = 0;
    Arm(0);
    ASSERT_EQ(SecondsUntil([&] { return core.run.TimeoutArmed == 9; }, 5), 1);
    EXPECT_EQ(core.run.StatusText(), "TAPI");
    EXPECT_FALSE(core.run.RunActive);
    EXPECT_EQ(SecondsUntil([&] { return !Armed(); }, 5), 2);
    EXPECT_EQ(core.run.FailedAttempts, 0);
    if (showError) {
      EXPECT_TRUE(boxes.Boxes().empty());
    } else {
      EXPECT_EQ(Texts(boxes), std::vector<std::string>{"TAPI error."});
    }
  }
  core.desktop = &desktop;
}

// Without the service library the first run says how to do without it,
// whatever Show Error says; later runs end with its notice.
TEST_F(RunAttempts, TelephonyWithoutTheServiceSaysSo) {
  core.settings.TAPI = 1;
  core.settings.Options[5] = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    test::FakeDesktop boxes;
    core.desktop = &boxes;
    core.run.TimeoutArmed = 0;
    Arm(0);
    EXPECT_EQ(SecondsUntil([&] { return !Armed(); }, 5), 3);
    const std::vector<std::string> texts = Texts(boxes);
    ASSERT_EQ(texts.size(), 1u);
    if (run == 0) {
      EXPECT_NE(texts[0].find("untick \"Use TAPI\""), std::string::npos) << texts[0];
    } else {
      EXPECT_EQ(texts[0], "Telephony service not installed.");
    }
  }
  core.desktop = &desktop;
}

TEST_F(RunAttempts, AutomaticTelephonyRunCountsStartAndDialAsTwoFailures) {
  core.settings.TAPI = 1;
  core.settings.Wait = 10;
  core.settings.Options[5] = 0;
  Arm(10);
  ASSERT_EQ(SecondsUntil([&] { return core.run.TimeoutArmed == 9; }, 20), 11);
  EXPECT_EQ(core.run.FailedAttempts, 2);
  EXPECT_EQ(SecondsUntil([&] { return core.run.ModemCounter == 0; }, 5), 2);
  EXPECT_TRUE(Armed());
  // The second attempt is the third and fourth failure: given up.
  EXPECT_EQ(SecondsUntil([&] { return !Armed(); }, 30), 13);
  EXPECT_EQ(core.run.FailedAttempts, 0);
  // Only the missing service was told, once.
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_NE(desktop.Boxes()[0].text.find("not installed"), std::string::npos);
}

TEST_F(RunAttempts, RunIsAbandonedWhenTheHelperCannotStartOrSynchronizingIsOff) {
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    if (variant == 0) {
      core.settings.Machine = kMachineIbm;
      core.settings.OS = kOsNt;
      core.process = nullptr;  // the helper cannot be started
      Arm(0);
    } else {
      core.settings.Machine = kMachinePc98;
      core.settings.Options[1] = 1;  // Don't Synchronize, for an automatic run
      Arm(5);
    }
    EXPECT_GT(SecondsUntil([&] { return !Armed(); }, 10), 0);
    EXPECT_EQ(core.run.TickMode, kIdle);
    EXPECT_FALSE(core.run.RunActive);
    EXPECT_TRUE(desktop.Enabled(256));
    EXPECT_EQ(core.notices.LastNoticeId, 0);
    EXPECT_EQ(core.clockAccess.NtHelperState, 0);
  }
}

}  // namespace
}  // namespace horalta
