// The services' lines as the caller receives them: the exact column layout
// of the published samples, every field against the true time of the second
// the line names, and the on-time mark arriving on that second. The lines
// are read with this test's own column arithmetic and the C library's
// calendar and time-zone rules, never with the program's parser.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

#include "sim_session.h"

namespace horalta::test {
namespace {

// Published lines (the services' own documentation and session captures).
constexpr const char* kNistSamples[] = {
    "47999 90-04-18 21:39:15 50 0 +.1 045.0 UTC(NIST) *",
    "51178 98-12-31 23:59:49 00 1 -.3 045.0 UTC(NIST) *",
};
constexpr const char* kPtbSample =
    "1995-01-23 20:58:51 MEZ  10402303260219950123195849740+40000500              *";
constexpr const char* kRobSample =
    "1996-05-13 09:41:00 CEST 12013410270319960513074150216+2-030500 ROY.OBS.BEL. *";
constexpr const char* kLeapSample =
    "1997-07-01 01:59:55 CEST 22718210260319970630235950629-5+060502!Leap Sec. on!*";

struct RowFacts {
  const char* number;
  const char* standardName;
  const char* summerName;
  const char* message;
  const char* zone;  // for the automatic season
};
const RowFacts kRows[] = {
    {"1-303-4944774", "", "", "", "America/New_York"},
    {"31-555-0101", "MET ", "MEZT", "              ", "Europe/Amsterdam"},
    {"32-2-3730320", "CET ", "CEST", " ROY.OBS.BEL. ", "Europe/Brussels"},
    {"49-531-512038", "MEZ ", "MESZ", "              ", "Europe/Berlin"},
    {"43-555-0104", "CET ", "CEST", "              ", "Europe/Vienna"},
};

// Digits become 9 and signs s, so lines compare by layout.
std::string Shape(std::string_view text) {
  std::string shape;
  for (char c : text) shape += (c >= '0' && c <= '9') ? '9' : (c == '+' || c == '-') ? 's' : c;
  return shape;
}

// Columns are counted from 1, as the services' documents count them.
std::string Cols(const std::string& line, size_t first, size_t last) {
  return line.substr(first - 1, last - first + 1);
}

std::string Strftime(const char* format, time_t t) {
  tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

// Whether a zone keeps summer time at t, by the system's time-zone rules.
bool ZoneIsSummer(const char* zone, time_t t) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  tm parts{};
  localtime_r(&t, &parts);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return parts.tm_isdst > 0;
}

// The next moment after t at which the zone leaves (fromSummer) or enters
// summer time.
time_t NextChange(const char* zone, time_t t, bool fromSummer) {
  time_t at = t + 3600;
  while (!(ZoneIsSummer(zone, at - 3600) == fromSummer && ZoneIsSummer(zone, at) != fromSummer)) {
    at += 3600;
  }
  time_t lo = at - 3600, hi = at;
  while (hi - lo > 1) {
    const time_t mid = lo + (hi - lo) / 2;
    (ZoneIsSummer(zone, mid) == fromSummer ? lo : hi) = mid;
  }
  return hi;
}

// Every field of a European line against the second `utc` it should name.
void CheckEuropeanFields(const std::string& line, int row, bool summer, time_t utc, int advanceMs) {
  const RowFacts& facts = kRows[row];
  const time_t local = utc + (summer ? 7200 : 3600);
  EXPECT_EQ(Cols(line, 1, 10), Strftime("%Y-%m-%d", local)) << line;
  EXPECT_EQ(Cols(line, 12, 19), Strftime("%H:%M:%S", local)) << line;
  EXPECT_EQ(Cols(line, 21, 24), summer ? facts.summerName : facts.standardName) << line;
  EXPECT_EQ(Cols(line, 26, 26), Strftime("%u", local)) << "ISO weekday: " << line;
  EXPECT_EQ(Cols(line, 27, 28), Strftime("%V", local)) << "ISO week: " << line;
  EXPECT_EQ(Cols(line, 29, 31), Strftime("%j", local)) << "day of year: " << line;
  // The next change is the end of summer time in summer, its start in winter.
  const time_t change = NextChange("Europe/Berlin", utc, summer);
  EXPECT_EQ(Cols(line, 32, 37), Strftime("%m%d%H", change + (summer ? 7200 : 3600)))
      << "next change: " << line;
  EXPECT_EQ(Cols(line, 38, 49), Strftime("%Y%m%d%H%M", utc)) << "UTC: " << line;
  EXPECT_EQ(std::stol(Cols(line, 50, 54)), utc / 86400 + 40587) << "MJD: " << line;
  EXPECT_EQ(Cols(line, 55, 56), "+0") << "DUT1: " << line;
  EXPECT_EQ(Cols(line, 57, 59), "000") << "leap second: " << line;
  char w[8];
  std::snprintf(w, sizeof w, "%03d", advanceMs);
  EXPECT_EQ(Cols(line, 60, 62), w) << line;
  EXPECT_EQ(Cols(line, 64, 77), facts.message) << line;
  EXPECT_EQ(Cols(line, 78, 78), "*") << line;
}

void CheckNistFields(const std::string& line, int dstCode, time_t utc) {
  EXPECT_EQ(std::stol(Cols(line, 1, 5)), utc / 86400 + 40587) << "MJD: " << line;
  EXPECT_EQ(Cols(line, 7, 14), Strftime("%y-%m-%d", utc)) << line;
  EXPECT_EQ(Cols(line, 16, 23), Strftime("%H:%M:%S", utc)) << line;
  char code[4];
  std::snprintf(code, sizeof code, "%02d", dstCode);
  EXPECT_EQ(Cols(line, 25, 26), code) << "DST code: " << line;
  EXPECT_EQ(Cols(line, 28, 28), "0") << "leap second: " << line;
  EXPECT_EQ(Cols(line, 30, 32), "+.0") << "DUT1: " << line;
  EXPECT_EQ(Cols(line, 34, 38), "045.0") << line;
  EXPECT_EQ(Cols(line, 40, 50), "UTC(NIST) *") << line;
}

// The UTC second a line names, from its own fields.
time_t NamedSecond(const std::string& line, bool nist) {
  tm parts{};
  if (nist) {
    strptime(Cols(line, 7, 23).c_str(), "%y-%m-%d %H:%M:%S", &parts);
    return timegm(&parts);
  }
  strptime((Cols(line, 38, 49) + Cols(line, 18, 19)).c_str(), "%Y%m%d%H%M%S", &parts);
  return timegm(&parts);
}

void CheckLayout(const std::string& line, bool nist) {
  if (nist) {
    ASSERT_EQ(line.size(), 50u) << line;
    for (const char* sample : kNistSamples) EXPECT_EQ(Shape(line), Shape(sample)) << line;
    return;
  }
  ASSERT_EQ(line.size(), 78u) << line;
  // The local time name and the message segment differ by service and season.
  const std::string shape = Shape(line), sample = Shape(kPtbSample);
  for (size_t col = 1; col <= 78; ++col) {
    if ((col >= 21 && col <= 24) || (col >= 64 && col <= 77)) continue;
    EXPECT_EQ(shape[col - 1], sample[col - 1]) << "column " << col << ": " << line;
  }
}

// Full time-code lines of a call, skipping the banner and a partial first line.
std::vector<RxLine> CollectLines(ModemClient& modem, bool nist, size_t count) {
  std::vector<RxLine> lines;
  const size_t length = nist ? 50 : 78;
  while (lines.size() < count) {
    auto line = modem.NextLine(seconds(4));
    if (!line) break;
    if (line->text.size() == length && line->text.find("OTM") == std::string::npos) {
      lines.push_back(*line);
    }
  }
  return lines;
}

int64_t MarkArrival(const RxLine& line, bool nist) { return nist ? line.timesNs[49] : line.crNs; }

struct LiveCase {
  int row;
  const char* season;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << "row " << c.row << ", " << c.season; }

class LiveTimeCode : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveTimeCode, FieldsNameTheTrueSecondAndTheMarkArrivesOnIt) {
  const auto [row, season] = GetParam();
  const bool nist = row == 0;
  const bool summer = std::string(season) == "summer";
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--season", season})) << sim.run.Error();
  const std::string connect = sim.Dial(std::string("ATDT") + kRows[row].number);
  ASSERT_EQ(connect, nist ? "CONNECT 9600" : "CONNECT 1200");
  if (nist) {
    ASSERT_TRUE(sim.modem.WaitForText("<OTM>\r\n", seconds(3)));
    const std::string text = sim.modem.Text();
    for (const char* banner :
         {"National Institute of Standards and Technology\r\n",
          "Telephone Time Service, Generator 3B\r\n", "Enter question mark \"?\" for HELP\r\n",
          " MJD  YR MO DA H  M  S  ST S UT1 msADV        <OTM>\r\n"}) {
      EXPECT_NE(text.find(banner), std::string::npos) << banner;
    }
  }
  const std::vector<RxLine> lines = CollectLines(sim.modem, nist, 3);
  ASSERT_EQ(lines.size(), 3u) << sim.modem.Text();
  time_t previous = 0;
  for (const RxLine& line : lines) {
    CheckLayout(line.text, nist);
    const time_t named = NamedSecond(line.text, nist);
    if (nist) {
      CheckNistFields(line.text, summer ? 50 : 0, named);
    } else {
      CheckEuropeanFields(line.text, row, summer, named, 50);
    }
    // The mark reaches us on the second the line names (the advance and the
    // delay cancel); the bound is wide enough for a loaded machine.
    const double error =
        SecondsBetween(static_cast<int64_t>(named) * 1000000000, MarkArrival(line, nist));
    EXPECT_LT(std::abs(error), 0.3) << line.text;
    if (previous) {
      EXPECT_EQ(named, previous + 1) << "one line a second";
    }
    previous = named;
    // Characters at the line rate: 10 bits each, the first one long before
    // the mark. The upper bounds leave a loaded machine's late reads room.
    const double span = SecondsBetween(line.timesNs.front(), MarkArrival(line, nist));
    if (nist) {
      EXPECT_GT(span, 0.025) << "49 characters at 9600 bit/s take 51 ms";
      EXPECT_LT(span, 0.5);
    } else {
      EXPECT_GT(span, 0.55) << "78 characters at 1200 bit/s take 650 ms";
      EXPECT_LT(span, 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRowAndSeason, LiveTimeCode,
                         testing::Values(LiveCase{0, "summer"}, LiveCase{0, "winter"},
                                         LiveCase{1, "summer"}, LiveCase{1, "winter"},
                                         LiveCase{2, "summer"}, LiveCase{2, "winter"},
                                         LiveCase{3, "summer"}, LiveCase{3, "winter"},
                                         LiveCase{4, "summer"}, LiveCase{4, "winter"}),
                         [](const testing::TestParamInfo<LiveCase>& p) {
                           return "Row" + std::to_string(p.param.row) + "_" + p.param.season;
                         });

TEST(LiveTimeCodeSeason, AutomaticSeasonFollowsTheZonesRules) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  for (const int row : {2, 0}) {
    const bool nist = row == 0;
    ASSERT_NE(sim.Dial(std::string("ATDT") + kRows[row].number).find("CONNECT"), std::string::npos);
    const auto lines = CollectLines(sim.modem, nist, 1);
    ASSERT_EQ(lines.size(), 1u);
    const time_t named = NamedSecond(lines[0].text, nist);
    const bool summer = ZoneIsSummer(kRows[row].zone, named);
    if (!nist) {
      CheckEuropeanFields(lines[0].text, row, summer, named, 50);
    } else if (const std::string month = Strftime("%m", named); month != "03" && month != "11") {
      CheckNistFields(lines[0].text, summer ? 50 : 0, named);
    }  // the countdown months are checked against fixed dates below
    ASSERT_TRUE(sim.Reopen());
  }
}

TEST(LiveTimeCodeTiming, AdvanceDelayAndSpeedMoveTheMarkAndThePacing) {
  struct Case {
    std::vector<std::string> args;
    const char* connect;
    double markError;  // seconds, arrival minus the named second
    double lineSpan;   // seconds from the first character to the CR
    const char* wField;
  };
  const Case cases[] = {
      {{"--advance", "200", "--delay", "0"}, "CONNECT 1200", -0.200, 0.650, "200"},
      {{"--delay", "300"}, "CONNECT 1200", 0.250, 0.650, "050"},
      {{"--speed", "2400"}, "CONNECT 2400", 0.0, 0.325, "050"},
  };
  for (const Case& c : cases) {
    SimSession sim;
    ASSERT_TRUE(sim.Start(c.args)) << sim.run.Error();
    ASSERT_EQ(sim.Dial("ATDT49-531-512038"), c.connect);
    const auto lines = CollectLines(sim.modem, false, 2);
    ASSERT_EQ(lines.size(), 2u);
    for (const RxLine& line : lines) {
      const time_t named = NamedSecond(line.text, false);
      const double error =
          SecondsBetween(static_cast<int64_t>(named) * 1000000000, MarkArrival(line, false));
      EXPECT_NEAR(error, c.markError, 0.1) << c.connect << " " << line.text;
      EXPECT_NEAR(SecondsBetween(line.timesNs.front(), line.crNs), c.lineSpan, 0.1) << line.text;
      EXPECT_EQ(Cols(line.text, 60, 62), c.wField);
    }
  }
}

TEST(LiveTimeCodeTiming, ShiftSendsAnotherDayOnTheSameSeconds) {
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--shift", "86400", "--season", "winter"})) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");
  const auto lines = CollectLines(sim.modem, false, 1);
  ASSERT_EQ(lines.size(), 1u);
  const time_t named = NamedSecond(lines[0].text, false);
  CheckEuropeanFields(lines[0].text, 3, false, named, 50);
  const double error = SecondsBetween(static_cast<int64_t>(named - 86400) * 1000000000,
                                      MarkArrival(lines[0], false));
  EXPECT_LT(std::abs(error), 0.3);
}

TEST(LiveTimeCodeTiming, AfterAStopTheMarksComeOnTimeNotInABurst) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT49-531-512038"), "CONNECT 1200");
  ASSERT_EQ(CollectLines(sim.modem, false, 1).size(), 1u);
  // As a paused machine or a jump of the real clock would.
  ASSERT_EQ(kill(sim.run.SimulatorPid(), SIGSTOP), 0);
  std::this_thread::sleep_for(milliseconds(2500));
  ASSERT_EQ(kill(sim.run.SimulatorPid(), SIGCONT), 0);
  const auto lines = CollectLines(sim.modem, false, 3);
  ASSERT_EQ(lines.size(), 3u);
  for (const RxLine& line : lines) {
    const time_t named = NamedSecond(line.text, false);
    const double error =
        SecondsBetween(static_cast<int64_t>(named) * 1000000000, MarkArrival(line, false));
    EXPECT_LT(std::abs(error), 0.3) << line.text;
  }
}

TEST(LiveTimeCodeCall, NistHangsUpAfterFortySecondsAndIgnoresWhatItHears) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT1-303-4944774"), "CONNECT 9600");
  const int64_t connected = RealNowNs();
  // What the program sends while connected changes nothing.
  for (const char* text : {"%\r", "TELJJY\r", "BYE\r", "?"}) {
    ASSERT_TRUE(sim.modem.WaitForText("UTC(NIST) *", seconds(3)));
    sim.modem.Clear();
    sim.modem.Send(text);
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_GE(CollectLines(sim.modem, true, 2).size(), 2u) << "after " << text;
  }
  ASSERT_TRUE(sim.modem.WaitForText("\r\nNO CARRIER\r\n", seconds(45)));
  EXPECT_NEAR(SecondsBetween(connected, RealNowNs()), 40.0, 1.5);
  EXPECT_EQ(sim.modem.Command("AT"), "AT\r\r\nOK\r\n");
}

TEST(LiveTimeCodeCall, EuropeanServiceSendsUntilTheCallerHangsUp) {
  SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.run.Error();
  ASSERT_EQ(sim.Dial("ATDT32-2-3730320"), "CONNECT 1200");
  std::this_thread::sleep_for(seconds(42));
  sim.modem.Clear();
  EXPECT_EQ(CollectLines(sim.modem, false, 2).size(), 2u);
  EXPECT_EQ(sim.modem.Text().find("NO CARRIER"), std::string::npos);
}

// The echo: a caller that sends each mark character back as it arrives has
// its line timed by the service. After three echoed marks the lines end in
// `#` and leave half the round trip early, so the marks land on the second
// whatever the delay; an asymmetric line leaves (down - up) / 2 of it.
struct EchoCase {
  int row;
  int downMs;
  int upMs;
  bool echo;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << "row " << c.row << ", down " << c.downMs << " ms, up " << c.upMs << " ms"
      << (c.echo ? ", echoing" : ", silent");
}

class EchoedMark : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoedMark, ThreeEchoesMeasureTheLineAndPutTheMarksOnTheSecond) {
  const EchoCase c = GetParam();
  const bool nist = c.row == 0;
  const size_t length = nist ? 50 : 78;
  SimSession sim;
  ASSERT_TRUE(
      sim.Start({"--delay", std::to_string(c.downMs), "--up-delay", std::to_string(c.upMs)}))
      << sim.run.Error();
  // Set before dialing, so that even a first line cut short is echoed: the
  // n-th mark heard is the n-th echo.
  if (c.echo) sim.modem.EchoBytes("*#");
  ASSERT_EQ(sim.Dial(std::string("ATDT") + kRows[c.row].number).rfind("CONNECT", 0), 0u);

  std::vector<RxLine> marked;  // every line ending in a mark, cut short or not
  std::vector<RxLine> measured;
  int firstHash = -1;
  while (marked.size() < 12 && measured.size() < 3) {
    const auto line = sim.modem.NextLine(seconds(4));
    ASSERT_TRUE(line) << sim.modem.Text();
    if (line->text.size() > length || line->text.empty()) continue;
    const char mark = line->text.back();
    if (mark != '*' && mark != '#') continue;
    if (mark == '#' && firstHash < 0) firstHash = static_cast<int>(marked.size());
    if (firstHash >= 0) {
      EXPECT_EQ(mark, '#') << "measured once, measured for the call";
    }
    marked.push_back(*line);
    if (mark == '#' && line->text.size() == length) measured.push_back(*line);
  }
  if (!c.echo) {
    EXPECT_EQ(firstHash, -1) << "a caller that does not echo keeps *";
    for (const RxLine& line : marked) {
      if (line.text.size() == length) {
        EXPECT_EQ(Cols(line.text, nist ? 34 : 60, nist ? 38 : 62), nist ? "045.0" : "050");
      }
    }
    return;
  }
  // Three echoes first; the fourth line, or under load one or two later.
  ASSERT_GE(firstHash, 3) << sim.modem.Text();
  EXPECT_LE(firstHash, 5);
  ASSERT_EQ(measured.size(), 3u);

  // Half the round trip: both delays and the caller's short turn-around.
  const double halfTripMs = (c.downMs + c.upMs) / 2.0;
  std::vector<double> errorsMs;
  for (const RxLine& line : measured) {
    const double advanceMs =
        nist ? std::stod(Cols(line.text, 34, 38)) : std::stod(Cols(line.text, 60, 62));
    EXPECT_GE(advanceMs, halfTripMs - 1) << line.text;
    EXPECT_LE(advanceMs, halfTripMs + 12) << line.text;
    const time_t named = NamedSecond(line.text, nist);
    errorsMs.push_back(
        SecondsBetween(static_cast<int64_t>(named) * 1000000000, MarkArrival(line, nist)) * 1e3);
  }
  std::sort(errorsMs.begin(), errorsMs.end());
  EXPECT_NEAR(errorsMs[1], (c.downMs - c.upMs) / 2.0, 12.0)
      << "median arrival minus the second, ms; without the echo it is "
      << c.downMs - (nist ? 45 : 50);

  // The transcript shows the echoes and what they measured.
  std::ifstream log(sim.run.SimulatorLog());
  const std::string transcript{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(transcript.find("echo 3 of the mark"), std::string::npos);
  EXPECT_NE(transcript.find("round trip"), std::string::npos);
  EXPECT_NE(transcript.find("end in # and leave"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DelaysAndRows, EchoedMark,
                         testing::Values(EchoCase{0, 20, 20, true}, EchoCase{0, 150, 150, true},
                                         EchoCase{0, 150, 50, true}, EchoCase{0, 150, 150, false},
                                         EchoCase{3, 20, 20, true}, EchoCase{3, 150, 150, true},
                                         EchoCase{3, 150, 50, true}, EchoCase{3, 150, 150, false}),
                         [](const testing::TestParamInfo<EchoCase>& p) {
                           const EchoCase& c = p.param;
                           return std::string(c.row == 0 ? "Nist" : "European") + "_Down" +
                                  std::to_string(c.downMs) + "_Up" + std::to_string(c.upMs) +
                                  (c.echo ? "_Echoing" : "_Silent");
                         });

// The lines for fixed instants (--print-line), against the published ones
// and against dates worked out by hand.
std::string PrintLine(int row, const char* utc, const char* season = "auto") {
  const std::string command =
      ModemsimBinary() + " --season " + season + " --print-line " + std::to_string(row) + " " + utc;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[256] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  std::string line = read ? buffer : "";
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(PrintedTimeCode, ReproducesThePublishedLines) {
  struct Case {
    int row;
    const char* utc;
    const char* published;
    std::vector<std::pair<size_t, size_t>> differ;  // columns of DUT1 and messages
  };
  const Case cases[] = {
      {0, "1990-04-18T21:39:15Z", kNistSamples[0], {{30, 32}}},
      {0, "1998-12-31T23:59:49Z", kNistSamples[1], {{30, 32}}},
      {3, "1995-01-23T19:58:51Z", kPtbSample, {{55, 56}}},
      {2, "1996-05-13T07:41:00Z", kRobSample, {{55, 59}}},
      {2, "1997-06-30T23:59:55Z", kLeapSample, {{55, 56}, {63, 77}}},
  };
  for (const Case& c : cases) {
    const std::string line = PrintLine(c.row, c.utc);
    ASSERT_EQ(line.size(), std::string(c.published).size()) << line;
    std::string ours = line, theirs = c.published;
    for (const auto& [first, last] : c.differ) {
      for (size_t col = first; col <= last; ++col) ours[col - 1] = theirs[col - 1] = '.';
    }
    EXPECT_EQ(ours, theirs) << c.utc;
  }
}

TEST(PrintedTimeCode, SummerTimeChangesDateLinesAndCountdowns) {
  struct Case {
    int row;
    const char* utc;
    size_t first, last;  // columns
    const char* expected;
  };
  const Case cases[] = {
      // The start of summer time: 02:00 MEZ becomes 03:00 MESZ.
      {3, "2026-03-29T00:59:59Z", 12, 37, "01:59:59 MEZ  713088032902"},
      {3, "2026-03-29T01:00:00Z", 12, 37, "03:00:00 MESZ 713088102503"},
      // Its end: the hour from 02:00 comes twice, A in summer time, B after.
      {3, "2026-10-25T00:00:00Z", 12, 37, "02A00:00 MESZ 743298102503"},
      {3, "2026-10-25T00:59:59Z", 12, 37, "02A59:59 MESZ 743298102503"},
      {3, "2026-10-25T01:00:00Z", 12, 37, "02B00:00 MEZ  743298032802"},
      {3, "2026-10-25T02:00:00Z", 12, 37, "03:00:00 MEZ  743298032802"},
      {1, "2026-07-01T12:00:00Z", 21, 24, "MEZT"},
      {4, "2026-01-15T12:00:00Z", 21, 24, "CET "},
      // Local New Year before the UTC one: ISO week 53 of 2026.
      {2, "2026-12-31T23:30:00Z", 1, 54, "2027-01-01 00:30:00 CET  55300103280220261231233061405"},
      // A leap second announced for the end of the month (June 2015).
      {3, "2015-06-15T00:00:00Z", 57, 59, "+06"},
      {3, "2015-07-01T00:00:00Z", 57, 59, "000"},
      // NIST's US code counts down to 51 (to summer) and 01 (to standard).
      {0, "2026-03-01T12:00:00Z", 25, 28, "58 0"},
      {0, "2026-03-08T12:00:00Z", 25, 28, "51 0"},
      {0, "2026-03-09T00:00:00Z", 25, 28, "50 0"},
      {0, "2026-10-31T12:00:00Z", 25, 28, "50 0"},
      {0, "2026-11-01T12:00:00Z", 25, 28, "01 0"},
      {0, "2026-11-02T00:00:00Z", 25, 28, "00 0"},
      {0, "2016-12-31T23:59:59Z", 1, 28, "57753 16-12-31 23:59:59 00 1"},
      {0, "2017-01-01T00:00:00Z", 1, 28, "57754 17-01-01 00:00:00 00 0"},
  };
  for (const Case& c : cases) {
    const std::string line = PrintLine(c.row, c.utc);
    ASSERT_GE(line.size(), c.last) << c.utc;
    EXPECT_EQ(Cols(line, c.first, c.last), c.expected) << c.utc << ": " << line;
  }
  // A forced season forces the form whatever the date.
  EXPECT_EQ(Cols(PrintLine(3, "2026-01-15T12:00:00Z", "summer"), 12, 37),
            "14:00:00 MESZ 403015102503");
  EXPECT_EQ(Cols(PrintLine(3, "2026-07-15T12:00:00Z", "winter"), 12, 37),
            "13:00:00 MEZ  329196032802");
  EXPECT_EQ(Cols(PrintLine(0, "2026-03-01T12:00:00Z", "summer"), 25, 26), "50");
}

}  // namespace
}  // namespace horalta::test
