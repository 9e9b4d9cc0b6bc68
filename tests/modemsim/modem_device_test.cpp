// The simulator as a device: its pseudo-terminal, the caller closing and
// reopening it, the link, the time limit, the transcript and the help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "sim_session.h"

namespace horalta::test {
namespace {

TEST(ModemDevice, ClosingHangsUpAndTheDeviceOpensAgain) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");
  ASSERT_TRUE(sim.modem.WaitForText("MEZ", seconds(3)));

  // A port that closes drops DTR: the call ends, and the next caller finds
  // the modem quiet and in command state.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(sim.Reopen()) << round;
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(sim.modem.Text(), "") << "data after the hang-up, round " << round;
    EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n") << round;
  }
  EXPECT_NE(sim.run.ReadFile(sim.run.SimulatorLog()).find("closed the device"), std::string::npos);
}

TEST(ModemDevice, CloseClearsExclusiveUseLikeASerialPort) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(ioctl(sim.modem.Fd(), TIOCEXCL), 0);
  sim.modem.Close();
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(sim.modem.Open(sim.run.SimulatorDevice()));
  int exclusive = -1;
  ASSERT_EQ(ioctl(sim.modem.Fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(ModemDevice, HasNoModemLines) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  const int dtr = TIOCM_DTR;
  errno = 0;
  EXPECT_EQ(ioctl(sim.modem.Fd(), TIOCMBIS, &dtr), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(ModemDevice, RunsForTheGivenTimeAndRemovesItsLink) {
  E2eHarness run("modemsim-for");
  ASSERT_TRUE(run.StartSimulator({"--for", "1"})) << run.Error();
  struct stat st {};
  EXPECT_EQ(lstat(run.ComLink().c_str(), &st), 0);
  ASSERT_TRUE(E2eHarness::WaitFor([&] { return !run.SimulatorRunning(); }, seconds(10)));
  EXPECT_NE(lstat(run.ComLink().c_str(), &st), 0);
}

TEST(ModemDevice, RefusesToReplaceAFileWithItsLink) {
  E2eHarness run("modemsim-link");
  const std::string path = run.Root() + "/plain-file";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string command = ModemsimBinary() + " --link " + path + " --for 1 >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ModemDevice, TranscriptStampsEveryByteWithTimeAndState) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.modem.Command("ATE0"), "ATE0\r\r\nOK\r\n");
  const std::string log = sim.run.ReadFile(sim.run.SimulatorLog());
  // "YYYY-MM-DD HH:MM:SS.uuuuuu STATE  < "bytes"" for input, ">" for output.
  int received = 0, sent = 0;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    int y, mo, d, h, mi, s, us;
    char state[32], dir;
    ASSERT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6d %31s %c", &y, &mo, &d, &h, &mi,
                          &s, &us, state, &dir),
              9)
        << line;
    if (dir == '<' && line.find("\"ATE0\\r\"") != std::string::npos) ++received;
    if (dir == '>' && std::string(state) == "command") ++sent;
  }
  EXPECT_EQ(received, 1);
  EXPECT_GE(sent, 2);  // the echo and the result
}

TEST(ModemDevice, HelpDocumentsEveryOption) {
  const std::string out = ModemsimBinary() + " --help";
  std::FILE* pipe = popen(out.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) help.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  for (const char* word : {"--link",
                           "--log",
                           "--for",
                           "--advance",
                           "--delay",
                           "--season",
                           "--speed",
                           "--service",
                           "--fault",
                           "--modem",
                           "--shift",
                           "--print-line",
                           "busy",
                           "noanswer",
                           "nodialtone",
                           "nocarrier",
                           "drop:N",
                           "garbage",
                           "invalid",
                           "midline",
                           "silent",
                           "error",
                           "DTR cannot be signalled"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Bad arguments are refused with a message, not ignored.
  for (const char* bad : {"--season spring", "--fault 123=sleepy", "--service 123=7", "--speed 12",
                          "--advance -5", "--bogus"}) {
    const std::string command = ModemsimBinary() + " " + bad + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
  }
}

}  // namespace
}  // namespace horalta::test
