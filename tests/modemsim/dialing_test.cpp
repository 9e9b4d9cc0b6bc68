// Dialing the simulated modem: which numbers reach which service, aborting,
// the +++ escape and its guard times, and every failure a number can have.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sim_session.h"

namespace horalta::test {
namespace {

// The next line of exactly `length` characters (skipping the modem's
// framing, a banner and a partial first line).
std::optional<RxLine> NextFullLine(ModemClient& modem, size_t length, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto line = modem.NextLine(
        std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    if (line->text.size() == length) return line;
  }
  return std::nullopt;
}

TEST(Dialing, AnyPrefixStillReachesTheService) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--service", "555-0100=2", "--service", "12=3"})) << sim.run.Error();
  struct Case {
    const char* dial;
    const char* connect;
    const char* token;  // what the service's lines hold
  };
  const Case cases[] = {
      {"ATDT1-303-4944774", "CONNECT 9600", "UTC(NIST)"},
      {"ATDT0,00131555-0101", "CONNECT 1200", "MET "},
      {"ATD T 0W 32 2 373 0320", "CONNECT 1200", " ROY.OBS.BEL. "},
      {"ATDT9,0049-531-512038", "CONNECT 1200", "MEZ "},
      {"ATX4DT0,@43-555-0104", "CONNECT 1200", "CET "},
      {"ATDT5550100", "CONNECT 1200", " ROY.OBS.BEL. "},
      {"ATDP12", "CONNECT 1200", "MEZ "},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sim.Dial(c.dial), c.connect) << c.dial;
    EXPECT_TRUE(sim.modem.WaitForText(c.token, seconds(4))) << c.dial << ": " << sim.modem.Text();
    ASSERT_TRUE(sim.Reopen());
  }
  // A number no service answers: no carrier once S7 runs out.
  sim.modem.Command("ATS7=1");
  EXPECT_EQ(sim.Dial("ATDT0,1234567"), "NO CARRIER");
}

TEST(Dialing, ACharacterWhileDialingAbortsTheCall) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  sim.modem.Clear();
  sim.modem.SendLine("ATDT49-531-512038");
  std::this_thread::sleep_for(milliseconds(500));
  const int64_t sent = RealNowNs();
  sim.modem.Send("x");
  ASSERT_TRUE(sim.modem.WaitForText("NO CARRIER", seconds(2)));
  EXPECT_LT(SecondsBetween(sent, RealNowNs()), 1.0);
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(sim.modem.Text().find("CONNECT"), std::string::npos);
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(Dialing, SemicolonDialsAndReturnsToCommandState) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  EXPECT_EQ(sim.modem.Command("ATDT49;"), "ATDT49;\r\r\nOK\r\n");
  // The rest of the number is dialed on the same line.
  EXPECT_EQ(sim.Dial("ATDT531512038"), "CONNECT 1200");
}

TEST(Dialing, EscapeNeedsASecondOfSilenceOnEachSide) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");

  // No guard time before: data.
  sim.modem.Clear();
  sim.modem.Send("%");
  std::this_thread::sleep_for(milliseconds(200));
  sim.modem.Send("+++");
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(sim.modem.Text().find("OK"), std::string::npos);

  // A character right after it (as "+++" and a CR): data too.
  std::this_thread::sleep_for(milliseconds(1200));
  sim.modem.Clear();
  sim.modem.Send("+++\r");
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(sim.modem.Text().find("OK"), std::string::npos);
  EXPECT_NE(sim.modem.Text().find("MEZ"), std::string::npos) << "the call went on";

  // Silence, +++, silence: OK about a second later, and the data stops.
  std::this_thread::sleep_for(milliseconds(1200));
  sim.modem.Clear();
  const int64_t sent = RealNowNs();
  sim.modem.Send("+++");
  ASSERT_TRUE(sim.modem.WaitForText("\r\nOK\r\n", seconds(4)));
  const std::string text = sim.modem.Text();
  const size_t ok = text.find("\r\nOK\r\n");
  const int64_t okAt = sim.modem.TimesNs()[ok];
  EXPECT_GE(SecondsBetween(sent, okAt), 0.9);
  EXPECT_LE(SecondsBetween(sent, okAt), 2.5);
  sim.modem.Clear();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(sim.modem.Text(), "");

  // Online command state: ATO rejoins the call, +++ and ATH0 end it.
  EXPECT_NE(sim.modem.Command("ATO").find("CONNECT 1200"), std::string::npos);
  EXPECT_TRUE(sim.modem.WaitForText("MEZ", seconds(3)));
  std::this_thread::sleep_for(milliseconds(1200));
  sim.modem.Send("+++");
  ASSERT_TRUE(sim.modem.WaitForText("\r\nOK\r\n", seconds(4)));
  EXPECT_EQ(sim.modem.Command("ATH0"), "ATH0\r\r\nOK\r\n");
  sim.modem.Clear();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(sim.modem.Text(), "");
  EXPECT_EQ(sim.modem.Command("ATO"), "ATO\r\r\nERROR\r\n");
}

TEST(Dialing, EachFaultGivesItsResult) {
  SimSession sim;
  ASSERT_TRUE(
      sim.Start({"--fault", "49-531-512038=busy", "--fault", "32-2-3730320=noanswer", "--fault",
                 "1-303-4944774=nodialtone", "--fault", "43-555-0104=nocarrier"}))
      << sim.run.Error();
  struct Case {
    const char* setup;  // the extended result set, and S6/S7 kept short
    const char* dial;
    const char* result;
    double earliest, latest;  // seconds after the dial command
  };
  const Case cases[] = {
      {"ATX4S7=3", "ATDT49-531-512038", "BUSY", 1.5, 8},
      {"ATX4S7=3", "ATDT32-2-3730320", "NO ANSWER", 2.5, 9},
      {"ATX4S6=2", "ATDT1-303-4944774", "NO DIALTONE", 1.5, 6},
      {"ATX4S7=3", "ATDT43-555-0104", "NO CARRIER", 2.5, 9},
      // Without busy or dial-tone detection the modem only sees no carrier.
      {"ATX0S7=2", "ATDT49-531-512038", "NO CARRIER", 1.5, 8},
      {"ATX1S7=2", "ATDT1-303-4944774", "NO CARRIER", 1.5, 8},
      {"ATX2S7=2", "ATDT32-2-3730320", "NO CARRIER", 1.5, 8},
  };
  for (const Case& c : cases) {
    ASSERT_NE(sim.modem.Command(c.setup).find("OK"), std::string::npos);
    const int64_t sent = RealNowNs();
    EXPECT_EQ(sim.Dial(c.dial, seconds(15)), c.result) << c.setup << " " << c.dial;
    const double took = SecondsBetween(sent, RealNowNs());
    EXPECT_GE(took, c.earliest) << c.dial;
    EXPECT_LE(took, c.latest) << c.dial;
    EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n") << "back in command state";
  }
  // Numeric results of the same, after V0.
  sim.modem.Command("ATX4V0");
  EXPECT_NE(sim.modem.Command("ATDT49-531-512038", seconds(10)).find("\r7\r"), std::string::npos);
}

TEST(Dialing, DropSendsCodesForNSecondsThenNoCarrier) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--fault", "49-531-512038=drop:3"})) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");
  const int64_t connected = RealNowNs();
  ASSERT_TRUE(sim.modem.WaitForText("NO CARRIER", seconds(8)));
  EXPECT_NEAR(SecondsBetween(connected, RealNowNs()), 3.0, 0.8);
  const std::string text = sim.modem.Text();
  size_t codes = 0;
  for (size_t at = text.find(" MEZ "); at != std::string::npos; at = text.find(" MEZ ", at + 1)) {
    ++codes;
  }
  EXPECT_GE(codes, 2u);
  EXPECT_LE(codes, 4u);
  sim.modem.Clear();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(sim.modem.Text(), "");
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(Dialing, GarbageIsLinesOfRandomPrintableBytes) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--fault", "49-531-512038=garbage"})) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const auto line = NextFullLine(sim.modem, 78, seconds(4));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.size(), 78u);
    for (char c : line->text) EXPECT_TRUE(c >= 32 && c <= 126) << static_cast<int>(c);
    seen.insert(line->text);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Dialing, InvalidLinesAreWellFormedButHoldNoTimeCode) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--fault", "49-531-512038=invalid", "--fault", "1-303-4944774=invalid"}))
      << sim.run.Error();
  for (const auto& [dial, length] :
       {std::pair{"ATDT49-531-512038", size_t{78}}, std::pair{"ATDT1-303-4944774", size_t{50}}}) {
    ASSERT_NE(sim.Dial(dial).find("CONNECT"), std::string::npos);
    for (int i = 0; i < 2; ++i) {
      const auto line = NextFullLine(sim.modem, length, seconds(4));
      ASSERT_TRUE(line) << dial;
      EXPECT_EQ(line->text.size(), length);
      EXPECT_EQ(line->text.find_first_of("0123456789"), std::string::npos) << line->text;
    }
    ASSERT_TRUE(sim.Reopen());
  }
}

TEST(Dialing, MidlineConnectsInsideALine) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--fault", "49-531-512038=midline", "--fault", "1-303-4944774=midline"}))
      << sim.run.Error();
  for (const auto& [dial, length] :
       {std::pair{"ATDT49-531-512038", size_t{78}}, std::pair{"ATDT1-303-4944774", size_t{50}}}) {
    ASSERT_NE(sim.Dial(dial).find("CONNECT"), std::string::npos);
    // Up to the CONNECT line; the first data line after it is a tail.
    std::optional<RxLine> line;
    do {
      line = sim.modem.NextLine(seconds(3));
      ASSERT_TRUE(line) << dial;
    } while (line->text.find("CONNECT") == std::string::npos);
    line = sim.modem.NextLine(seconds(3));
    ASSERT_TRUE(line) << dial;
    EXPECT_GT(line->text.size(), length / 3) << line->text;
    EXPECT_LT(line->text.size(), length * 2 / 3) << line->text;
    // The tail ends as a whole line does; whole lines follow.
    const auto next = NextFullLine(sim.modem, length, seconds(3));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text.size(), length);
    EXPECT_EQ(line->text.back(), next->text.back());
    ASSERT_TRUE(sim.Reopen());
  }
}

}  // namespace
}  // namespace horalta::test
