// How well a correction moves the clock by what it books: the real program
// on the virtual clock, one correction per start, with pending amounts
// spread over +-10 s, for each timer kind, with the program's exact step
// and with the tick arithmetic it had before (HORALTA_TICK_ARITHMETIC=1),
// from the same amounts. Prints the difference between the booked move (the
// log line) and the actual move of the virtual clock.
//
//   correction_accuracy [--runs N] [--kind window|mm|both]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/correction_seed.h"
#include "support/e2e_harness.h"

using namespace horalta::test;

namespace {

struct Sample {
  int32_t pending;
  int32_t booked;
  double movedMs;
  double ErrorMs() const { return movedMs - booked * 10.0; }
};

struct Outcome {
  std::vector<Sample> samples;
  int failed = 0;
};

// One start of the program, one menu correction; false when it did not end
// with a correction line.
bool CorrectOnce(E2eHarness& run, int32_t pending, bool ticks, Sample& out, std::string& why) {
  run.SetClockOffsetNs(0);
  std::remove((run.Home() + "/ZEBW.LOG").c_str());
  SeedHistory(run.Home(), pending);
  std::vector<std::string> env;
  if (ticks) env.push_back("HORALTA_TICK_ARITHMETIC=1");
  if (!run.StartProgram({}, env)) {
    why = run.Error();
    return false;
  }
  CommandResult r;
  bool handed = E2eHarness::WaitFor(
      [&] {
        r = run.RunCommand({"--correct"});
        return r.exitCode == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200));
  bool logged = handed && E2eHarness::WaitFor([&] { return run.HomeFileExists("ZEBW.LOG"); },
                                              std::chrono::seconds(60));
  const auto offset = run.ClockOffsetNowNs();
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  run.StopProgram();
  int32_t booked = 0;
  if (!handed || !logged || !offset || !BookedFromLog(log, booked)) {
    why = !handed ? "command not handed over: " + r.err : "no correction line: " + log;
    return false;
  }
  out = Sample{pending, booked, double(*offset) / 1e6};
  return true;
}

Outcome Measure(bool mm, bool ticks, int runs, std::mt19937 rng) {
  E2eHarness run(mm ? "bench-correction-mm" : "bench-correction-window");
  // Wait 999: the start-up check never gets to run before the command.
  run.Ini().Set("M.M.Timer", mm ? "1" : "0").Set("Wait", "999");
  std::uniform_int_distribution<int32_t> amount(-1000, 1000);
  Outcome o;
  for (int i = 0; i < runs; ++i) {
    int32_t pending = 0;
    while (pending == 0) pending = amount(rng);
    Sample s;
    std::string why;
    if (CorrectOnce(run, pending, ticks, s, why)) {
      o.samples.push_back(s);
    } else {
      ++o.failed;
      std::fprintf(stderr, "run %d (%+d cs): %s\n", i + 1, pending, why.c_str());
    }
  }
  return o;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1));
  return v[i];
}

void Print(const std::string& kind, int tickMs, const Outcome& o) {
  std::vector<double> abs, signedErr;
  for (const Sample& s : o.samples) {
    abs.push_back(std::fabs(s.ErrorMs()));
    signedErr.push_back(s.ErrorMs());
  }
  double mean = 0;
  for (double e : signedErr) mean += e;
  if (!signedErr.empty()) mean /= double(signedErr.size());
  std::printf("%-18s %4d ms %5zu %6d %9.3f %9.3f %9.3f %9.3f\n", kind.c_str(), tickMs,
              o.samples.size(), o.failed, Percentile(abs, 0.5), Percentile(abs, 0.95),
              abs.empty() ? NAN : *std::max_element(abs.begin(), abs.end()), mean);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  std::string kind = "both";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
      kind = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--kind window|mm|both]\n", argv[0]);
      return 2;
    }
  }
  // Each method sees the same amounts.
  const std::mt19937 rng(20261218);
  std::vector<std::pair<std::string, Outcome>> results;
  for (bool ticks : {false, true}) {
    const std::string method = ticks ? " ticks" : " exact";
    if (kind == "window" || kind == "both")
      results.emplace_back("window" + method, Measure(false, ticks, runs, rng));
    if (kind == "mm" || kind == "both")
      results.emplace_back("multimedia" + method, Measure(true, ticks, runs, rng));
  }

  std::printf("Correction accuracy: actual move of the virtual clock minus the booked move\n");
  std::printf(
      "(pending amounts uniform in -10.00..+10.00 s, one correction per program start)\n\n");
  std::printf("%-18s %7s %5s %6s %9s %9s %9s %9s\n", "timer, method", "tick", "runs", "failed",
              "median", "p95", "max", "mean");
  std::printf("%-18s %7s %5s %6s %9s %9s %9s %9s\n", "", "asked", "", "", "|ms|", "|ms|", "|ms|",
              "ms");
  for (const auto& [name, o] : results) Print(name, name.rfind("window", 0) == 0 ? 4 : 5, o);
  return 0;
}
