// Calls through the simulated modem: a whole call to a time service with
// the hand-over and the hang-up the simulator records, and the simulator
// killed in the middle of a call.
#include <poll.h>
#include <signal.h>

#include <cstring>

#include "service_fixture.h"
#include "support/e2e_harness.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

class SimulatorTest : public ServiceTest {
 protected:
  uint32_t OpenSimulatorLine() {
    EXPECT_TRUE(sim_.StartSimulator()) << sim_.Error();
    ::setenv("HORALTA_COM1", sim_.ComLink().c_str(), 1);
    Initialize();
    return Open(0);
  }
  // Makes a call to the German service and waits for it to connect.
  uint32_t Connect(uint32_t line) {
    uint32_t call = 0;
    const int32_t request = lineMakeCall(line, &call, "049531512038", 0, nullptr);
    EXPECT_GT(request, 0);
    EXPECT_EQ(WaitReply(request, 30s), 0);
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED, 30s))
        << sim_.ReadFile(sim_.SimulatorLog());
    return call;
  }
  int HandOver(uint32_t call) {
    auto id = SizedRecord(1048);
    auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
    EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem"), 0);
    int32_t fd = -1;
    if (v->stringSize >= 4) std::memcpy(&fd, id.data() + v->stringOffset, sizeof fd);
    return fd;
  }

  E2eHarness sim_{"telephony-service-sim"};
};

TEST_F(SimulatorTest, ACallToATimeServiceIsHandedOverAndHungUp) {
  const uint32_t line = OpenSimulatorLine();
  const uint32_t call = Connect(line);
  const int fd = HandOver(call);
  ASSERT_GE(fd, 0);
  // The service's time code reaches the program's copy: two whole lines.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::count(got.begin(), got.end(), '\r') < 3 && std::chrono::steady_clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, size_t(n));
  }
  EXPECT_GE(std::count(got.begin(), got.end(), '\r'), 3) << got;
  ::close(fd);

  const int32_t drop = lineDrop(call, nullptr, 0);
  EXPECT_EQ(WaitReply(drop, 20s), 0);
  EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
  const std::string log = sim_.ReadFile(sim_.SimulatorLog());
  EXPECT_NE(log.find("escape: online command state"), std::string::npos) << log;
  EXPECT_NE(log.find("hang-up: ATH"), std::string::npos) << log;
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(lineClose(line), 0);
}

TEST_F(SimulatorTest, TheSimulatorKilledMidCallDisconnectsTheLinePromptly) {
  const uint32_t line = OpenSimulatorLine();
  const uint32_t call = Connect(line);
  const int fd = HandOver(call);
  const auto killedAt = std::chrono::steady_clock::now();
  ::kill(sim_.SimulatorPid(), SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return SawDeviceState(line, LINEDEVSTATE_DISCONNECTED); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 5s);
  EXPECT_EQ(LastState(call)->first, LINECALLSTATE_DISCONNECTED);
  ::close(fd);
  DropAndFree(call);
  EXPECT_EQ(lineClose(line), 0);
}

}  // namespace
}  // namespace horalta::test
