// The simulated modem's command state, checked from the outside with a
// plain AT client: echo, result framing, reset, command lines, registers.
#include <gtest/gtest.h>

#include <thread>

#include "sim_session.h"

namespace horalta::test {
namespace {

// Sends a line and returns what arrived within `quiet` (for replies that
// carry no final result, or none at all).
std::string SendAndCollect(ModemClient& modem, const std::string& line,
                           milliseconds quiet = milliseconds(600)) {
  modem.Clear();
  modem.SendLine(line);
  std::this_thread::sleep_for(quiet);
  return modem.Text();
}

TEST(ModemCommands, EchoVerboseAndQuietFraming) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  struct Step {
    const char* command;
    const char* reply;
  };
  // Each reply is exact: echo as typed (E1), "CR LF text CR LF" (V1),
  // "code CR" (V0), nothing at all for the result under Q1.
  const Step steps[] = {
      {"AT", "AT\r\r\nOK\r\n"},
      {"at", "at\r\r\nOK\r\n"},
      {"ATV0", "ATV0\r0\r"},
      {"ATJ", "ATJ\r4\r"},
      {"ATV1E0", "ATV1E0\r\r\nOK\r\n"},  // echoed while still E1
      {"AT", "\r\nOK\r\n"},
      {"ATQ1", ""},
      {"ATJ", ""},
      {"ATQ0E1", "\r\nOK\r\n"},
      {"AT", "AT\r\r\nOK\r\n"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(SendAndCollect(sim.modem, step.command), step.reply) << step.command;
  }
}

TEST(ModemCommands, ResetTakesAboutASecondAndRestoresTheStoredProfile) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(SendAndCollect(sim.modem, "ATE0V0"), "ATE0V0\r0\r");

  sim.modem.Clear();
  const int64_t sent = RealNowNs();
  sim.modem.SendLine("ATZ");
  ASSERT_TRUE(sim.modem.WaitForText("OK\r\n", seconds(5)));
  const double took = SecondsBetween(sent, RealNowNs());
  EXPECT_GE(took, 0.8);
  EXPECT_LE(took, 3.0);
  // Typed under E0, answered under the restored V1.
  EXPECT_EQ(sim.modem.Text(), "\r\nOK\r\n");

  // &W stores the profile ATZ restores; &F brings the factory one back.
  EXPECT_EQ(sim.modem.Command("ATE0&W"), "ATE0&W\r\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("ATE1"), "\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("ATZ"), "ATZ\r\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT"), "\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT&F"), "\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(ModemCommands, ReadsSeveralCommandsInOneLineUpToAnError) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  EXPECT_EQ(sim.modem.Command("ATE0 V0 X3 S7=12"), "ATE0 V0 X3 S7=12\r0\r");
  EXPECT_EQ(sim.modem.Command("ATV1S7?"), "\r\n012\r\n\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT&V"), "\r\nE0 Q0 V1 X3 &D2 S07=012 S12=050\r\n\r\nOK\r\n");
  // Commands before the bad one take effect, the rest of the line does not.
  EXPECT_EQ(sim.modem.Command("ATE1 Q9 V0"), "\r\nERROR\r\n");
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
  // Z ends the line: what follows it is not read.
  EXPECT_EQ(sim.modem.Command("ATZE0"), "ATZE0\r\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
  // A/ repeats the last command line without a CR.
  sim.modem.Command("ATS12?");
  sim.modem.Clear();
  sim.modem.Send("A/");
  ASSERT_TRUE(sim.modem.WaitForText("OK\r\n", seconds(3)));
  EXPECT_EQ(sim.modem.Text(), "A/\r\n050\r\n\r\nOK\r\n");
}

TEST(ModemCommands, UnknownOrOutOfRangeCommandsGiveError) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  for (const char* command : {"ATJ", "AT&Z", "ATE2", "ATV5", "ATX7", "ATS99=1", "ATS7=300",
                              "AT\\N3", "AT%C1", "ATO", "AT&"}) {
    EXPECT_EQ(sim.modem.Command(command), std::string(command) + "\r\r\nERROR\r\n") << command;
  }
  // Found by fuzzing: a refused register stayed selected, and the next '?'
  // or '=' read or wrote past the registers.
  EXPECT_EQ(sim.modem.Command("ATS7=40"), "ATS7=40\r\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("ATS429?"), "ATS429?\r\r\nERROR\r\n");
  EXPECT_EQ(sim.modem.Command("AT?"), "AT?\r\r\n040\r\n\r\nOK\r\n");
  EXPECT_EQ(sim.modem.Command("AT=41S7?"), "AT=41S7?\r\r\n041\r\n\r\nOK\r\n");
  // A line that does not start with AT is not a command: echo only.
  EXPECT_EQ(SendAndCollect(sim.modem, "HELLO"), "HELLO\r");
  // Backspace edits the line.
  EXPECT_EQ(SendAndCollect(sim.modem, "ATJ\bE1"), "ATJ\bE1\r\r\nOK\r\n");
}

TEST(ModemKinds, SilentModemNeverAnswers) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--modem", "silent"})) << sim.run.Error();
  for (const char* command : {"AT", "ATZ", "ATDT49-531-512038"}) {
    EXPECT_EQ(SendAndCollect(sim.modem, command, milliseconds(1500)), "") << command;
  }
  // The transcript still shows what the modem heard.
  EXPECT_NE(sim.run.ReadFile(sim.run.SimulatorLog()).find("\"ATZ\\r\""), std::string::npos);
}

TEST(ModemKinds, ErrorModemAnswersEveryCommandWithError) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--modem", "error"})) << sim.run.Error();
  for (const char* command : {"AT", "ATZ", "AT&F", "ATE0", "ATDT49-531-512038"}) {
    EXPECT_EQ(sim.modem.Command(command), std::string(command) + "\r\r\nERROR\r\n") << command;
  }
}

}  // namespace
}  // namespace horalta::test
