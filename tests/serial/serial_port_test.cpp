// The serial connection end to end over a pseudo-terminal: open and close,
// the run commands, the reader and its lines, the host log, writes, a call's
// line, and a device that vanishes.
#include "serial/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/thread_priority.h"
#include "serial/pty_fixture.h"
#include "serial/reader_thread.h"
#include "support/fake_desktop.h"
#include "support/realtimekit_standin.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::WaitUntil;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before Set runs, because setenv may invalidate the
    // pointer getenv returned. An empty optional means the variable was not set at all, which is
    // different from set but empty.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // Puts the old text back, or removes the variable again if it was not there when the object was
  // made. Calls to Set in between do not touch old_, so they don't change what is restored.
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  void Set(const char* value) {
    if (value)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A call's line as the Telephony service hands it over: already set up raw.
int OpenCallLine(const std::string& path) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  // A failed open is passed on as a negative descriptor, which the callers assert against.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    // Raw mode turns off echo, line editing and the translation of carriage return to newline, so
    // bytes such as the "\r" ending a line reach the reader unchanged.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Each test gets its own pseudo-terminal as COM1 and its own directory for the log and the
// settings. COM2 to COM4 name paths that don't exist, so a test never opens a real port of the
// machine.
class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest()
      : com1_("HORALTA_COM1", pty.SlavePath().c_str()),
        com2_("HORALTA_COM2", "/nonexistent/horalta-com2"),
        com3_("HORALTA_COM3", "/nonexistent/horalta-com3"),
        com4_("HORALTA_COM4", "/nonexistent/horalta-com4") {
    dir = test::MakeTempDir("horalta-serialport") + "/";
    c.desktop = &desktop;
    c.runActive = &runActive;
    c.stopListening = &stopListening;
    c.programDir = dir;
    c.settingsPath = dir + "ZEB.INI";
    // The line is recorded before the handler is asked, so a line that makes the handler return
    // false is in the list too. It also means that a count seen by WaitUntil does not show that
    // the handler has finished. Without a handler the answer is true, which lets the reader go on.
    c.onLine = [this](std::string_view line, std::chrono::steady_clock::time_point) {
      lines.Add(line);
      return handler ? handler(line) : true;
    };
  }
  // The close comes first because it writes the host log into dir and ends the reader, which uses
  // the other members. Only then can the tree be removed.
  ~SerialPortTest() override {
    ClosePort(c);
    c.impl.reset();
    test::RemoveTree(dir);
  }

  std::string HostLog() const { return test::ReadWholeFile(dir + "ZEBWHOST.LOG"); }
  void WriteHostLog(const std::string& text) const {
    std::ofstream(dir + "ZEBWHOST.LOG", std::ios::binary) << text;
  }
  // The test for null lets this be asked before a first open, when there may be no impl yet.
  bool ReaderRunning() const { return c.impl && c.impl->readerRunning; }

  test::PtyPair pty;
  // Declared after pty, because com1_ takes the slave's path from it while the fixture is being
  // built.
  ScopedEnv com1_, com2_, com3_, com4_;
  std::string dir;
  test::FakeDesktop desktop;
  std::atomic<bool> runActive{false};
  std::atomic<int> stopListening{0};
  test::LineLog lines;
  std::function<bool(std::string_view)> handler;  // set before the port opens
  SerialConnection c;                             // last: goes first, with its reader
};

TEST_F(SerialPortTest, OpenAndCloseGreyAndRestoreTheRunCommands) {
  // Old text is put there first, so that the empty log seen after the open shows a file that was
  // emptied and not one that was missing.
  WriteHostLog("text of the previous connection");
  ASSERT_EQ(OpenPort(c), 1);
  EXPECT_TRUE(c.connected);
  EXPECT_TRUE(runActive);
  EXPECT_FALSE(desktop.Enabled(256));
  EXPECT_FALSE(desktop.Enabled(257));
  EXPECT_EQ(HostLog(), "") << "emptied at once by the open";
  EXPECT_TRUE(ReaderRunning());

  // One connection at a time: a second open leaves the first alone.
  EXPECT_EQ(OpenPort(c), 0);
  // The descriptor is an open terminal, so the 0 comes from the connection already up and not from
  // an unusable argument.
  EXPECT_EQ(OpenCallPort(c, pty.Master()), 0);
  EXPECT_TRUE(c.connected);

  EXPECT_EQ(ClosePort(c), 1);
  EXPECT_FALSE(c.connected);
  EXPECT_FALSE(runActive);
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  EXPECT_FALSE(ReaderRunning());
  EXPECT_TRUE(desktop.Boxes().empty());

  // Nothing to close: the menu is left as it is.
  desktop.EnableCommand(256, false);
  // A close with no connection still returns 1. Command 256 was greyed by hand just before, so a
  // close that restored the menu regardless would show up in the next line.
  EXPECT_EQ(ClosePort(c), 1);
  EXPECT_FALSE(desktop.Enabled(256));

  // The port is free again, for this process and for others.
  EXPECT_NE(SerialDevice::Open(pty.SlavePath()), nullptr);
}

TEST_F(SerialPortTest, FailedOpenLeavesEverythingAsItWas) {
  // The inner pointer plays the other opener. It is empty except in the third case, where it keeps
  // the device until the next round resets it.
  auto held = std::make_unique<std::unique_ptr<SerialDevice>>();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"port 0 selects no port", [&] { c.portNumber = 0; }},
      {"no such device", [&] { c.portNumber = 2; }},
      {"held by another opener", [&] { *held = SerialDevice::Open(pty.SlavePath()); }},
      {"a speed the line cannot run", [&] { c.baud = 1234; }},
  };
  for (const Case& tc : cases) {
    // Each round starts from a port and speed that work, so that only the case's own arrangement
    // can make the open fail. Otherwise port 0 from the first case would carry over into the later
    // ones.
    c.portNumber = 1;
    c.baud = 9600;
    held->reset();
    tc.arrange();
    // Written anew each round: an open that emptied the log before it failed would leave "" here
    // instead of "kept".
    WriteHostLog("kept");
    EXPECT_EQ(OpenPort(c), 0) << tc.name;
    EXPECT_FALSE(c.connected) << tc.name;
    EXPECT_FALSE(runActive) << tc.name;
    EXPECT_TRUE(desktop.Enabled(256)) << tc.name;
    EXPECT_EQ(HostLog(), "kept") << tc.name;
    EXPECT_FALSE(ReaderRunning()) << tc.name;
    // A port another program holds is named for the box; the others have
    // nothing the user could do about it (root may use any device).
    if (*held) {
      // The full stop after the path makes the match exact: a path ending in 1 would otherwise
      // also be found inside one ending in 12.
      EXPECT_NE(c.openAdvice.find(pty.SlavePath() + "."), std::string::npos) << c.openAdvice;
    } else {
      EXPECT_EQ(c.openAdvice, "") << tc.name;
    }
  }
  EXPECT_TRUE(desktop.Boxes().empty());
  held->reset();
  c.portNumber = 1;
  c.baud = 9600;
  EXPECT_EQ(OpenPort(c), 1) << "a failed open leaves the port free";
}

TEST_F(SerialPortTest, PortsSectionMapsAPortUnlessTheEnvironmentDoes) {
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before OpenPort reads it.
  std::ofstream(c.settingsPath) << "[ZEB]\nCom=2\n[Ports]\nCOM2=" << pty.SlavePath() << "\n";
  c.portNumber = 2;
  // With the variable removed, the [Ports] entry decides and leads to the pseudo-terminal. Once it
  // is set again below, its path wins over the same entry and the open fails.
  com2_.Set(nullptr);
  ASSERT_EQ(OpenPort(c), 1);
  ClosePort(c);
  com2_.Set("/nonexistent/horalta-com2");
  EXPECT_EQ(OpenPort(c), 0);
  EXPECT_NE(test::ReadWholeFile(c.settingsPath).find("COM2="), std::string::npos)
      << "read, never written";
}

TEST_F(SerialPortTest, SendLineFramesTheTextWithACarriageReturn) {
  EXPECT_EQ(SendLine(c, "ATZ"), 0) << "no connection";
  ASSERT_EQ(OpenPort(c), 1);
  // The "ATZ" refused above must have been dropped, not queued for the next connection.
  EXPECT_EQ(pty.Receive(1, 200ms), "") << "nothing was sent before the open";

  EXPECT_EQ(SendLine(c, "ATZ"), 1);
  EXPECT_EQ(pty.Receive(4), "ATZ\r");
  EXPECT_EQ(SendLine(c, ""), 1);
  EXPECT_EQ(pty.Receive(1), "\r");

  // A dial command with a long outside-line prefix and number goes out whole.
  const std::string dial = "ATDT" + std::string(38, ',') + std::string(58, '9');
  // 4 letters, 38 commas and 58 digits make 100 characters, so 101 bytes with the carriage return
  // are expected back.
  ASSERT_GT(dial.size(), 82u);
  EXPECT_EQ(SendLine(c, dial), 1);
  EXPECT_EQ(pty.Receive(dial.size() + 1), dial + "\r");
  EXPECT_EQ(pty.Receive(1, 200ms), "");

  EXPECT_EQ(WriteBlock(c, "+++", 3), 1);
  EXPECT_EQ(pty.Receive(3), "+++");
  EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(SerialPortTest, LinesReachTheHandlerWhichCanAnswerFromTheReader) {
  handler = [this](std::string_view line) {
    // This runs inside the reader's own callback, so SendLine must not wait for the reader to
    // finish its step, or the two would block each other.
    if (line == "OK") SendLine(c, "ATDT12345");
    return true;
  };
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("OK\r\n");
  EXPECT_EQ(pty.Receive(10), "ATDT12345\r");
  // CR LF counts as one line end, so this gives "CONNECT 9600" and an empty line, and leaves
  // "line" open. The next write completes it to "line one", which with the earlier "OK" makes four
  // lines.
  pty.Send("CONNECT 9600\r\n\r\nline");
  pty.Send(" one\r");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 4; }));
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"OK", "CONNECT 9600", "", "line one"}));
}

// The mark at the echo column goes back the moment it arrives, before its
// line has ended; a mark character elsewhere in the line, or with no echo
// column, does not.
TEST_F(SerialPortTest, TheReaderEchoesTheMarkAtItsColumnAsItArrives) {
  ASSERT_EQ(OpenPort(c), 1);
  // Columns count from 1: in "ab*d*" the mark at column 5 is echoed and the one at column 3 is
  // not.
  c.echoMarkColumn = 5;
  pty.Send("ab*d*");
  // Two bytes are asked for although one is expected, so that a wrong echo of the first mark would
  // be seen as well.
  EXPECT_EQ(pty.Receive(2, std::chrono::milliseconds(1000)), "*");
  EXPECT_EQ(lines.Count(), 0u);
  // The line end finishes the first line and starts the column count again, so the "#" is at
  // column 5 of the second line.
  pty.Send("\r\nabcd#\r\n");
  EXPECT_EQ(pty.Receive(1), "#");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 2; }));
  // Changed only after both earlier lines were handed over, so that it applies to the third line
  // alone.
  c.echoMarkColumn = 0;
  pty.Send("abcd*\r\n");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 3; }));
  EXPECT_EQ(pty.Receive(1, std::chrono::milliseconds(200)), "");
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"ab*d*", "abcd#", "abcd*"}));
}

TEST_F(SerialPortTest, AfterAStopNoLinesAreHandedOverUntilANewRunClearsIt) {
  handler = [](std::string_view line) { return line != "BYE"; };
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("A\rBYE\rB\r");
  ASSERT_TRUE(WaitUntil([&] { return stopListening == 1; }));
  // Neither "B", which follows the stop in the same write, nor this "C" may reach the list. "BYE"
  // does, because the handler has to see it to answer false.
  pty.Send("C\r");
  ClosePort(c);
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"A", "BYE"}));

  // The run has to clear the flag itself; OpenPort leaves it as it finds it.
  stopListening = 0;
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("D\r");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 3; }));
  EXPECT_EQ(lines.Lines().back(), "D");
}

TEST_F(SerialPortTest, HostLogHoldsTheConnectionsTextCleaned) {
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("OK\r\n\tX\x01Y\x7f\xe9\r\n");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 2; }));
  EXPECT_EQ(HostLog(), "") << "written only at the end";
  ClosePort(c);
  // The tab and the 0x01 byte each become one space, while 0x7f, 0xe9 and the line ends stay as
  // received.
  EXPECT_EQ(HostLog(), "OK\r\n X Y\x7f\xe9\r\n");

  // A connection that receives nothing leaves the log empty.
  ASSERT_EQ(OpenPort(c), 1);
  ClosePort(c);
  EXPECT_EQ(HostLog(), "");
}

TEST_F(SerialPortTest, AnUnfinishedLineIsContinuedByTheNextConnection) {
  ASSERT_EQ(OpenPort(c), 1);
  // Only "FIRST" can be waited for, since "HAL" has no line end and so never reaches the handler.
  // The partial text is kept in the connection object across the close, and "LO\r" then completes
  // it.
  pty.Send("FIRST\rHAL");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 1; }));
  ClosePort(c);
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("LO\r");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 2; }));
  EXPECT_EQ(lines.Lines().back(), "HALLO");
}

TEST_F(SerialPortTest, ClosePortEndsAWaitingReaderAtOnce) {
  // Again and again, so that a wake that comes before the wait is caught too.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(OpenPort(c), 1);
    // Rounds 1 and 3 give the reader time to settle into its wait; rounds 0, 2 and 4 close right
    // away, when it may not have got that far.
    if (round % 2) std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    EXPECT_EQ(ClosePort(c), 1);
    // A reader that missed the wake would hold the close for 2.5 s at least.
    EXPECT_LT(Clock::now() - start, 2000ms) << "round " << round;
    EXPECT_FALSE(ReaderRunning());
  }
}

TEST_F(SerialPortTest, ClosePortWaitsForAReaderHeldUpInALongStep) {
  std::atomic<bool> inStep{false};
  handler = [&](std::string_view line) {
    if (line == "SLOW") {
      // Set before the sleep, so the close below begins while the handler is still busy.
      inStep = true;
      std::this_thread::sleep_for(3000ms);
    }
    return true;
  };
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("SLOW\r");
  ASSERT_TRUE(WaitUntil([&] { return inStep.load(); }));
  const auto start = Clock::now();
  EXPECT_EQ(ClosePort(c), 1);
  // The step lasts 3000 ms and the clock starts a little after it began. The 500 ms of slack
  // covers the delay until WaitUntil noticed the flag.
  EXPECT_GE(Clock::now() - start, 2500ms);
  EXPECT_FALSE(ReaderRunning());
  EXPECT_FALSE(runActive);
}

TEST_F(SerialPortTest, VanishedDeviceEndsTheReaderAndNothingSpins) {
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("OK\r\n");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 1; }));
  // With the master closed, the slave side reports a hang-up, as when a device is pulled out.
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !ReaderRunning(); }));
  EXPECT_TRUE(PortGone(c));
  EXPECT_TRUE(c.connected) << "up until the run closes it";

  // Processor time is measured, not elapsed time: a thread looping on the dead device would use
  // about 1 s of it during the sleep, an idle process next to none.
  const double cpuBefore = test::ProcessCpuSeconds();
  std::this_thread::sleep_for(1000ms);
  EXPECT_LT(test::ProcessCpuSeconds() - cpuBefore, 0.5);

  // The failed write still returns 1, because the connection counts as up; the failure is told by
  // the message box instead. Without a connection SendLine returns 0.
  EXPECT_EQ(SendLine(c, "ATZ"), 1);
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_EQ(desktop.Boxes()[0].caption, "Horalta");
  EXPECT_EQ(desktop.Boxes()[0].text, "Can't write a COM port.");
  EXPECT_EQ(desktop.Boxes()[0].icon, BoxIcon::Warning);

  const auto start = Clock::now();
  EXPECT_EQ(ClosePort(c), 1);
  EXPECT_LT(Clock::now() - start, 2000ms);
  EXPECT_FALSE(c.connected);
  EXPECT_EQ(HostLog(), "OK\r\n");
}

TEST_F(SerialPortTest, AVanishedDeviceIsReportedOnceWhileLinesAreWanted) {
  struct Case {
    const char* name;
    int listening;  // stopListening at the vanishing
    bool answer;    // the handler's
    int calls;
    int listeningAfter;
  } cases[] = {
      {"wanted, the handler stops", 0, false, 1, 1},
      {"wanted, the handler goes on", 0, true, 1, 0},
      {"no longer wanted", 1, false, 0, 1},
  };
  for (const Case& tc : cases) {
    // Each case needs a fresh pseudo-terminal, since closing the master uses it up. COM1 is
    // pointed at it before the open.
    test::PtyPair modem;
    com1_.Set(modem.SlavePath().c_str());
    std::atomic<int> calls{0};
    c.onGone = [&] {
      ++calls;
      return tc.answer;
    };
    stopListening = tc.listening;
    ASSERT_EQ(OpenPort(c), 1) << tc.name;
    modem.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !ReaderRunning(); })) << tc.name;
    EXPECT_EQ(calls, tc.calls) << tc.name;
    // The handler's false sets stopListening to 1 and its true leaves it at 0. In the third case
    // it was 1 from the start, and the handler is not called at all.
    EXPECT_EQ(stopListening, tc.listeningAfter) << tc.name;
    EXPECT_EQ(ClosePort(c), 1) << tc.name;
    EXPECT_EQ(calls, tc.calls) << tc.name;
  }
  // The callback refers to variables of the loop that are gone by now, so it is removed before the
  // fixture closes the port once more.
  c.onGone = nullptr;
}

TEST_F(SerialPortTest, ConnectionGoesOnWithoutAHostLogThatCannotBeMade) {
  // The directory doesn't exist, so the log can't be created in it.
  c.programDir = dir + "missing/";
  ASSERT_EQ(OpenPort(c), 1);
  ASSERT_EQ(desktop.Boxes().size(), 1u);
  EXPECT_EQ(desktop.Boxes()[0].caption, "Horalta");
  EXPECT_EQ(desktop.Boxes()[0].text, "Can't Create 'ZEBWHOST.LOG'.");
  EXPECT_EQ(desktop.Boxes()[0].icon, BoxIcon::Warning);
  pty.Send("OK\r");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 1; }));
  EXPECT_EQ(ClosePort(c), 1);
}

TEST_F(SerialPortTest, CallLineLeavesTheRunCommandsToTheCall) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(OpenCallPort(c, pipeFds[0]), 0) << "not a character device";
  EXPECT_EQ(OpenCallPort(c, -1), 0);
  // F_GETFD succeeds only on an open descriptor, so this shows that the refusal did not close it.
  EXPECT_GE(fcntl(pipeFds[0], F_GETFD), 0) << "a refused line stays the caller's";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const int fd = OpenCallLine(pty.SlavePath());
  ASSERT_GE(fd, 0);
  desktop.EnableCommand(256, false);  // greyed by the run's start
  // What came since the call connected is the call's: it is not purged.
  pty.Send("NO CARRIER\r");
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    // "NO CARRIER\r" is 11 bytes. Waiting until all are queued makes sure they were there before
    // the open, where a purge would lose them.
    return ioctl(fd, FIONREAD, &queued) == 0 && queued == 11;
  }));
  ASSERT_EQ(OpenCallPort(c, fd), 1);
  EXPECT_FALSE(runActive);
  EXPECT_FALSE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  pty.Send("DCF77 line\r");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 2; }));
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"NO CARRIER", "DCF77 line"}));
  EXPECT_EQ(SendLine(c, "TELJJY"), 1);
  EXPECT_EQ(pty.Receive(7), "TELJJY\r");

  // In a Telephony run the close is the call's hang-up, which ends the line.
  int hangUps = 0;
  // The hang-up ends the line through CloseCallPort, which also enables both commands again. The 7
  // is a value of the test's own, to show that ClosePort passes on the hang-up's result.
  c.hangUp = [&] {
    ++hangUps;
    CloseCallPort(c);
    return 7;
  };
  EXPECT_EQ(ClosePort(c), 7);
  EXPECT_EQ(hangUps, 1);
  EXPECT_FALSE(c.connected);
  EXPECT_FALSE(ReaderRunning());
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  EXPECT_FALSE(runActive);
}

TEST_F(SerialPortTest, CallLineIsEndedEvenWhenTheHangUpFindsNoCall) {
  const int fd = OpenCallLine(pty.SlavePath());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(OpenCallPort(c, fd), 1);
  // This hang-up doesn't call CloseCallPort, so ClosePort has to end the line and the reader
  // itself.
  c.hangUp = [] { return 1; };
  EXPECT_EQ(ClosePort(c), 1);
  EXPECT_FALSE(c.connected);
  EXPECT_FALSE(ReaderRunning());
}

TEST_F(SerialPortTest, CloseCallPortWithoutALineStillRestoresTheRunCommands) {
  desktop.EnableCommand(256, false);
  desktop.EnableCommand(257, false);
  // Together with the two greyed commands this is the state of a run in progress, though no line
  // was ever opened.
  runActive = true;
  EXPECT_EQ(CloseCallPort(c), 1);
  EXPECT_TRUE(desktop.Enabled(256));
  EXPECT_TRUE(desktop.Enabled(257));
  EXPECT_FALSE(runActive);
}

TEST_F(SerialPortTest, TraceFollowsSentAndReceivedLines) {
  ScopedEnv trace("HORALTA_TRACE", "1");
  ASSERT_EQ(OpenPort(c), 1);
  pty.Send("OK\r\n");
  ASSERT_TRUE(WaitUntil([&] { return lines.Count() == 1; }));
  SendLine(c, "ATZ");
  ClosePort(c);
  // Taken after the close, when the reader has ended and can add no more.
  const auto traces = desktop.Traces();
  auto has = [&](const std::string& t) {
    return std::find(traces.begin(), traces.end(), t) != traces.end();
  };
  EXPECT_TRUE(has("received: OK"));
  EXPECT_TRUE(has("sent: ATZ"));
}

// While the connection is up the reader asks RealtimeKit for real-time
// priority on its own thread and says what it got; with no bus to ask it
// reads on as before.
TEST_F(SerialPortTest, TheReaderAsksRealtimeKitAndReadsOnWithoutIt) {
  if (!test::PrivateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv trace("HORALTA_TRACE", "1");
  ThreadPriority priority;
  // Points to a local variable, so it is set back to null at the end, before the fixture's
  // destructor uses the connection again.
  c.priority = &priority;
  for (const bool withService : {true, false}) {
    SCOPED_TRACE(withService ? "RealtimeKit on the bus" : "no bus");
    test::PrivateBus bus;
    test::RealtimeKitStandIn rtkit;
    if (withService) {
      ASSERT_TRUE(bus.Start()) << bus.Error();
      ASSERT_TRUE(rtkit.Start(bus.Address(), {})) << rtkit.Error();
    }
    // Without the service the address leads nowhere, so the reader can't reach the machine's own
    // system bus instead.
    ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS",
                      withService ? bus.Address().c_str() : "unix:path=/nonexistent/horalta-bus");
    // The recorded lines add up over both rounds, so each round waits for one more than it started
    // with.
    const size_t before = lines.Count();
    ASSERT_EQ(OpenPort(c), 1);
    pty.Send("OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return lines.Count() == before + 1; }));
    ClosePort(c);
    std::string said;
    for (const std::string& t : desktop.Traces()) {
      // The traces of both rounds are in the list, so the last match is kept, which is the one
      // from this round.
      if (t.rfind("serial: reader at ", 0) == 0) said = t;
    }
    const auto requests = rtkit.Requests();
    if (!withService) {
      EXPECT_NE(said.find("no system bus"), std::string::npos) << said;
      continue;
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].caller, getpid());
    EXPECT_NE(requests[0].thread, uint64_t(gettid()));  // the reader's own thread
    // Whether the priority is granted depends on the machine, so either outcome passes as long as
    // the trace agrees with what the service recorded.
    if (requests[0].granted)
      EXPECT_EQ(said.rfind("serial: reader at real-time priority 5 (SCHED_RR)", 0), 0u) << said;
    else
      EXPECT_NE(said.find(requests[0].refusal), std::string::npos) << said;
  }
  c.priority = nullptr;
}

}  // namespace
}  // namespace horalta
