// Calls on a scripted modem: the states of each modem result, dialing in
// parts, the dial characters a line cannot dial, the hand-over of a
// connected call's device, the drop, and a device that goes away.
#include <poll.h>

#include <cstring>

#include "fake_modem.h"
#include "service_fixture.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

class CallsTest : public ServiceTest {
 protected:
  // A modem on COM1 and its line open; lines.ini as given, if any.
  uint32_t OpenModemLine(const std::string& lines = "") {
    ::setenv("HORALTA_COM1", modem_.Path().c_str(), 1);
    if (!lines.empty()) WriteLines(lines);
    Initialize();
    return Open(0);
  }
  // Reads what the descriptor holds until it holds want bytes.
  static std::string ReadFd(int fd, size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, size_t(n));
    }
    return got;
  }

  FakeModem modem_;
};

TEST_F(CallsTest, AConnectedCallHandsItsDeviceOverWithEveryByteAfterConnect) {
  // The time code follows CONNECT at once, in the same burst.
  const std::string code = "\x02 23-11-05 12:34:56 MEZ\x03";
  modem_.Answer("CONNECT 9600\r\n" + code);
  const uint32_t line = OpenModemLine();
  uint32_t call = 0;
  const int32_t request = lineMakeCall(line, &call, "5551234", 0, nullptr);
  ASSERT_GT(request, 0);
  ASSERT_NE(call, 0u);
  // Nothing reaches the program but through its post function.
  EXPECT_TRUE(modem_.WaitForCommand("ATDT5551234"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(messages_.empty());
  EXPECT_GT(Queued(), 0u);

  EXPECT_EQ(WaitReply(request), 0);
  ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
  EXPECT_EQ(States(call),
            (std::vector<uint32_t>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING,
                                   LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED}));
  EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ", "ATE0Q0V1X4", "ATDT5551234"}));
  for (const LineMessage& m : messages_) {
    EXPECT_TRUE(m.onMainThread);
    EXPECT_EQ(m.instance, 77u);
    // The privilege is unchanged.
    if (m.message == LINE_CALLSTATE) {
      EXPECT_EQ(m.third, 0u);
    }
  }
  const HoraltaLineCallStatus status = CallStatus(call);
  EXPECT_EQ(status.callState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(status.callPrivilege, LINECALLPRIVILEGE_OWNER);
  EXPECT_EQ(status.callFeatures, LINECALLFEATURE_DROP);
  EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLSTATE);

  auto id = SizedRecord(1048);
  auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem"), 0);
  EXPECT_EQ(v->stringFormat, STRINGFORMAT_BINARY);
  int32_t fd;
  std::memcpy(&fd, id.data() + v->stringOffset, sizeof fd);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  // The line feed of CONNECT's framing, the code and its line end: all here.
  EXPECT_EQ(ReadFd(fd, code.size() + 3), "\n" + code + "\r\n");
  modem_.Send("more");
  EXPECT_EQ(ReadFd(fd, 4), "more");
  ::close(fd);

  // The drop escapes the modem and hangs it up.
  const auto dropAt = std::chrono::steady_clock::now();
  const int32_t drop = lineDrop(call, nullptr, 0);
  ASSERT_GT(drop, 0);
  EXPECT_EQ(WaitReply(drop), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - dropAt, 1s);  // the guard time before +++
  EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
  const std::string sent = modem_.Received();
  const size_t escape = sent.find("+++");
  ASSERT_NE(escape, std::string::npos);
  EXPECT_NE(sent.find("ATH0\r", escape), std::string::npos);
  EXPECT_EQ(CallStatus(call).callFeatures, 0u);
  EXPECT_EQ(lineDrop(call, nullptr, 0), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLHANDLE);
}

TEST_F(CallsTest, EachModemResultEndsTheCallInItsState) {
  struct Case {
    const char* result;
    uint32_t state, mode;
  } cases[] = {
      {"BUSY", LINECALLSTATE_BUSY, 0},
      {"NO ANSWER", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER},
      {"NO DIALTONE", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE},
      // No carrier has no disconnect mode of its own: the call is over.
      {"NO CARRIER", LINECALLSTATE_IDLE, 0},
      {"ERROR", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN},
      {"7", LINECALLSTATE_BUSY, 0},  // a modem set to numeric results
  };
  const uint32_t line = OpenModemLine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    modem_.Answer(c.result);
    uint32_t call = 0;
    const int32_t request = lineMakeCall(line, &call, "5551234", 0, nullptr);
    ASSERT_GT(request, 0);
    EXPECT_EQ(WaitReply(request), 0);
    ASSERT_TRUE(WaitState(call, c.state));
    EXPECT_EQ(LastState(call)->second, c.mode);
    if (c.state == LINECALLSTATE_IDLE) {
      // Nothing left to drop; the call is freed as it is.
      EXPECT_EQ(CallStatus(call).callFeatures, 0u);
      EXPECT_EQ(lineDrop(call, nullptr, 0), LINEERR_INVALCALLSTATE);
      EXPECT_EQ(lineDeallocateCall(call), 0);
      continue;
    }
    EXPECT_EQ(CallStatus(call).callFeatures, LINECALLFEATURE_DROP);
    DropAndFree(call);
  }
}

TEST_F(CallsTest, AModemThatNeverAnswersFailsTheRequestInBoundedTime) {
  modem_.SetScript([](const std::string&) { return std::string(); });
  const uint32_t line = OpenModemLine();
  uint32_t call = 0;
  const auto start = std::chrono::steady_clock::now();
  const int32_t request = lineMakeCall(line, &call, "5551234", 0, nullptr);
  EXPECT_EQ(WaitReply(request, 30s), LINEERR_OPERATIONFAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ", "ATZ"}));
  EXPECT_EQ(CallStatus(call).callState, LINECALLSTATE_IDLE);
  EXPECT_EQ(lineDeallocateCall(call), 0);
}

TEST_F(CallsTest, ANumberIsDialedInPartsWhereItEndsInASemicolon) {
  modem_.Answer("CONNECT 1200");
  const uint32_t line =
      OpenModemLine("[Line1]\nName=Parts\nPort=COM1\nInit=\nDialDialTone=0\nPartialDial=1\n");
  uint32_t call = 0;
  // A W the modem cannot wait for is refused, and the call not made.
  EXPECT_EQ(lineMakeCall(line, &call, "0W5551234", 0, nullptr), LINEERR_DIALDIALTONE);
  EXPECT_EQ(call, 0u);

  // A pulse location's number: its later parts keep the pulse mode.
  const int32_t first = lineMakeCall(line, &call, "P0;", 0, nullptr);
  ASSERT_GT(first, 0);
  EXPECT_EQ(lineDial(call, "5551234", 0), LINEERR_INVALCALLSTATE);  // not before the part is out
  EXPECT_EQ(WaitReply(first), 0);
  EXPECT_EQ(CallStatus(call).callFeatures, LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP);
  auto id = SizedRecord(1048);
  EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL,
                      reinterpret_cast<HoraltaVarString*>(id.data()), "comm/datamodem"),
            LINEERR_INVALCALLSTATE);  // no device for a call not connected
  const int32_t rest = lineDial(call, "5551234", 0);
  ASSERT_GT(rest, 0);
  EXPECT_EQ(WaitReply(rest), 0);
  EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
  EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ", "ATDP0;", "ATDP5551234"}));
  EXPECT_EQ(States(call),
            (std::vector<uint32_t>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING,
                                   LINECALLSTATE_DIALING, LINECALLSTATE_DIALING,
                                   LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED}));
  DropAndFree(call);
}

TEST_F(CallsTest, TheDialCharactersALineCannotDialAreTheDialErrors) {
  // No modem is needed: a number is judged before the device is looked at.
  WriteLines(
      "[Line1]\nName=Plain\nPort=COM1\nDialBilling=0\nDialQuiet=0\nDialDialTone=0\nPartialDial=0\n"
      "[Line2]\nName=Able\nPort=COM2\nDialBilling=1\nDialQuiet=1\nDialDialTone=1\nPartialDial=1\n");
  ASSERT_EQ(Initialize(), 2u);
  const uint32_t plain = Open(0), able = Open(1);
  struct Case {
    const char* number;
    int32_t plain, able;
  } cases[] = {
      {"5551234", LINEERR_NODEVICE, LINEERR_NODEVICE},
      {"0$123", LINEERR_DIALBILLING, LINEERR_NODEVICE},
      {"0W123", LINEERR_DIALDIALTONE, LINEERR_NODEVICE},
      {"0w123", LINEERR_DIALDIALTONE, LINEERR_NODEVICE},
      {"0@123", LINEERR_DIALQUIET, LINEERR_NODEVICE},
      {"0?123", LINEERR_DIALPROMPT, LINEERR_DIALPROMPT},
      {"0,555-1234;", LINEERR_INVALADDRESS, LINEERR_NODEVICE},
      {"12;34", LINEERR_INVALADDRESS, LINEERR_INVALADDRESS},
      {"123\rATH", LINEERR_INVALADDRESS, LINEERR_INVALADDRESS},
      {"", LINEERR_INVALADDRESS, LINEERR_INVALADDRESS},
  };
  for (const Case& c : cases) {
    uint32_t call = 0;
    EXPECT_EQ(lineMakeCall(plain, &call, c.number, 0, nullptr), c.plain) << c.number;
    EXPECT_EQ(lineMakeCall(able, &call, c.number, 0, nullptr), c.able) << c.number;
    EXPECT_EQ(call, 0u);
  }
  uint32_t call = 0;
  EXPECT_EQ(lineMakeCall(plain, &call, nullptr, 0, nullptr), LINEERR_INVALADDRESS);
  EXPECT_EQ(lineMakeCall(plain, &call, "1", 49, nullptr), LINEERR_INVALCOUNTRYCODE);
  HoraltaLineCallParams params{};
  params.totalSize = 40;
  EXPECT_EQ(lineMakeCall(plain, &call, "1", 0, &params), LINEERR_STRUCTURETOOSMALL);
}

TEST_F(CallsTest, ADropWhileDialingAbortsTheDialAndHangsUp) {
  modem_.Answer("");  // rings for ever
  const uint32_t line = OpenModemLine();
  uint32_t call = 0;
  const int32_t request = lineMakeCall(line, &call, "5551234", 0, nullptr);
  EXPECT_EQ(WaitReply(request), 0);
  ASSERT_TRUE(WaitState(call, LINECALLSTATE_PROCEEDING));
  DropAndFree(call);
  // The character that ended the dial, then the hang-up.
  const std::string sent = modem_.Received();
  const size_t dial = sent.find("ATDT5551234\r");
  ASSERT_NE(dial, std::string::npos);
  EXPECT_EQ(sent.substr(dial + 12, 1), "\r");
  EXPECT_NE(sent.find("ATH0\r", dial), std::string::npos);
}

TEST_F(CallsTest, ADeviceThatGoesAwayDisconnectsTheCallAndTheLine) {
  modem_.Answer("CONNECT 9600");
  const uint32_t line = OpenModemLine();
  uint32_t call = 0;
  ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, nullptr), 0);
  ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
  auto id = SizedRecord(1048);
  auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem"), 0);
  int32_t fd;
  std::memcpy(&fd, id.data() + v->stringOffset, sizeof fd);

  // Handed over and quiet: the service only watches the device.
  const auto goneAt = std::chrono::steady_clock::now();
  modem_.Vanish();
  ASSERT_TRUE(PumpUntil([&] { return SawDeviceState(line, LINEDEVSTATE_DISCONNECTED); }));
  EXPECT_LT(std::chrono::steady_clock::now() - goneAt, 5s);
  EXPECT_EQ(LastState(call)->first, LINECALLSTATE_DISCONNECTED);
  ::close(fd);
  DropAndFree(call);
  // The next call looks for the device again.
  EXPECT_EQ(lineMakeCall(line, &call, "5551234", 0, nullptr), LINEERR_NODEVICE);
}

}  // namespace
}  // namespace horalta::test
