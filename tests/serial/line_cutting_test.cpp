// Cutting received bytes into the protocol's lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "serial/reader_thread.h"
#include "serial/serial_port.h"

namespace horalta {
namespace {

using Lines = std::vector<std::string>;

struct Collector {
  SerialConnection c;
  std::atomic<int> stopListening{0};
  Lines lines;
  const char* stopAt = nullptr;  // the handler asks to stop after this line

  Collector() {
    c.stopListening = &stopListening;
    c.onLine = [this](std::string_view line, std::chrono::steady_clock::time_point at) {
      lines.emplace_back(line);
      arrivals.push_back(at);
      return !stopAt || line != stopAt;
    };
  }
  void Feed(std::string_view bytes,
            std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) {
    CollectLines(c, bytes.data(), bytes.size(), at);
  }
  std::vector<std::chrono::steady_clock::time_point> arrivals;
};

TEST(CollectLines, CutsAtLineEndsAndKeepsPromptCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines want;
  } cases[] = {
      {"CR LF after OK", {"OK\r\n"}, {"OK"}},
      {"the LF is dropped, the next line starts empty", {"OK\r\n", "\r"}, {"OK", ""}},
      {"two CRs give an empty line", {"A\r\rB\r"}, {"A", "", "B"}},
      {"bare LF ends nothing", {"12\n34\r"}, {"1234"}},
      {"a question mark ends the line at once and stays in it",
       {"Enter number?\r\n"},
       {"Enter number?", ""}},
      {"so does '>'", {"> \r"}, {">", " "}},
      {"CR LF split across reads",
       {"CONN", "ECT 9600\r", "\n", "NEXT", "\r\n"},
       {"CONNECT 9600", "NEXT"}},
      {"byte by byte", {"O", "K", "\r", "\n"}, {"OK"}},
      {"nothing without a line end", {"NO CARRIER"}, {}},
      {"LF CR order", {"A\n\rB\n\r"}, {"A", "B"}},
  };
  for (const Case& tc : cases) {
    Collector col;
    for (const std::string& chunk : tc.chunks) col.Feed(chunk);
    EXPECT_EQ(col.lines, tc.want) << tc.name;
  }
}

TEST(CollectLines, ZeroByteEndsTheTextTheHandlerSees) {
  Collector col;
  col.Feed(std::string_view("AB\0CD\r", 6));
  col.Feed("EF\r");
  EXPECT_EQ(col.lines, (Lines{"AB", "EF"}));
}

TEST(CollectLines, OverlongLineIsCutAndHandedOverAtItsRealEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines want;
  } cases[] = {
      {"299 characters fit", std::string(299, 'a') + "\r", {std::string(299, 'a')}},
      {"the rest of a longer line is dropped until its CR",
       std::string(299, 'b') + "TAIL" + std::string(500, 'c') + "\rNEXT\r",
       {std::string(299, 'b'), "NEXT"}},
      {"a '?' past the limit still ends the line",
       std::string(320, 'd') + "?X\r",
       {std::string(299, 'd'), "X"}},
  };
  for (const Case& tc : cases) {
    Collector col;
    // In blocks as the reader reads them.
    for (size_t at = 0; at < tc.bytes.size(); at += kReadBlockSize)
      col.Feed(std::string_view(tc.bytes).substr(at, kReadBlockSize));
    EXPECT_EQ(col.lines, tc.want) << tc.name;
  }
}

TEST(CollectLines, LinesAfterAStopAreAssembledAndDropped) {
  Collector col;
  col.stopAt = "STOP";
  col.Feed("ONE\rSTOP\rTWO\rTHR");
  EXPECT_EQ(col.lines, (Lines{"ONE", "STOP"}));
  EXPECT_EQ(col.stopListening, 1);

  col.Feed("EE\r");
  EXPECT_EQ(col.lines.size(), 2u);
  // A new run clears the flag: the lines come again, the dropped ones do not.
  col.stopListening = 0;
  col.Feed("FOUR\r");
  EXPECT_EQ(col.lines, (Lines{"ONE", "STOP", "FOUR"}));

  // A stop that the closer has already moved on (2) is left as it is.
  col.stopAt = "FIVE";
  col.stopListening = 0;
  col.c.onLine = [&](std::string_view, std::chrono::steady_clock::time_point) {
    col.stopListening = 2;
    return false;
  };
  col.Feed("FIVE\r");
  EXPECT_EQ(col.stopListening, 2);
}

// A line arrives with the read that completed it, however many reads
// brought its first bytes.
TEST(CollectLines, ALineArrivesWithTheReadThatEndedIt) {
  Collector col;
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  const auto t1 = t0 + std::chrono::milliseconds(640);
  col.Feed("1999-05-20 14:35:", t0);
  col.Feed("16 MESZ\r\nOK\r", t1);
  EXPECT_EQ(col.lines, (Lines{"1999-05-20 14:35:16 MESZ", "OK"}));
  EXPECT_EQ(col.arrivals, (std::vector<std::chrono::steady_clock::time_point>{t1, t1}));
}

}  // namespace
}  // namespace horalta
