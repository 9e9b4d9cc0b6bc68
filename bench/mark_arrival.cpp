// How close to the true second the simulator's on-time marks arrive.
//
//   mark_arrival [SECONDS]     (default 180)
//
// Calls each of the five services in turn (NIST for up to 35 s of its 40,
// the European rows for 20 s each) for SECONDS in all, and prints, per row,
// the error of every on-time mark (NIST: the OTM character; European: the
// CR before the LF) against the second its line names: as written by the
// simulator (its transcript's time after the write) and as read by a caller
// (this program's reader thread). Never asserted in a test: a loaded
// machine is slower, and this prints what it is.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/e2e_modem_client.h"

using namespace horalta::test;

namespace {

const char* kNumbers[] = {"1-303-4944774", "31-555-0101", "32-2-3730320", "49-531-512038",
                          "43-555-0104"};

// The UTC second a time-code line names; -1 when it is not a code.
int64_t NamedSecond(const std::string& line) {
  tm parts{};
  if (line.size() == 50 && line.compare(39, 9, "UTC(NIST)") == 0) {
    if (!strptime(line.substr(6, 17).c_str(), "%y-%m-%d %H:%M:%S", &parts)) return -1;
    return timegm(&parts);
  }
  if (line.size() == 78 && line[4] == '-') {
    const std::string text = line.substr(37, 12) + line.substr(17, 2);
    if (!strptime(text.c_str(), "%Y%m%d%H%M%S", &parts)) return -1;
    return timegm(&parts);
  }
  return -1;
}

struct Stats {
  std::vector<double> client;     // ms, arrival minus the named second
  std::vector<double> simulator;  // ms, write done minus the whole second
};

// Marks as the simulator's transcript recorded them: the time after the
// write of a lone "*" (NIST) or "\r" (European) byte while online.
void ReadTranscript(const std::string& path, std::map<int, Stats>& stats,
                    const std::vector<std::pair<int64_t, int>>& calls) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const bool star =
        line.find("online") != std::string::npos && line.find("> \"*\"") != std::string::npos;
    const bool cr =
        line.find("online") != std::string::npos && line.find("> \"\\r\"") != std::string::npos;
    if (!star && !cr) continue;
    tm parts{};
    const char* rest = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
    if (!rest || *rest != '.') continue;
    const int64_t us = std::atoll(rest + 1);
    const int64_t at = static_cast<int64_t>(timegm(&parts)) * 1000000 + us;
    // Which call it belongs to, and whether that row marks with this byte.
    int row = -1;
    for (const auto& [startUs, callRow] : calls) {
      if (at >= startUs) row = callRow;
    }
    if (row < 0 || (row == 0) != star) continue;
    const double ms = static_cast<double>(at - (at + 500000) / 1000000 * 1000000) / 1000.0;
    stats[row].simulator.push_back(ms);
  }
}

void Print(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("  %-10s      -\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  std::vector<double> magnitude;
  for (double v : values) magnitude.push_back(std::abs(v));
  std::sort(magnitude.begin(), magnitude.end());
  const double median = values[values.size() / 2];
  const double p99 = magnitude[std::min(magnitude.size() - 1, magnitude.size() * 99 / 100)];
  std::printf("  %-10s %6zu  %+9.3f  %9.3f  %9.3f  %+9.3f  %+9.3f\n", what, values.size(), median,
              p99, magnitude.back(), values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const double total = argc > 1 ? std::atof(argv[1]) : 180;
  E2eHarness run("mark-arrival");
  if (!run.StartSimulator()) {
    std::fprintf(stderr, "mark_arrival: %s\n", run.Error().c_str());
    return 1;
  }
  ModemClient modem;
  if (!modem.Open(run.SimulatorDevice())) {
    std::fprintf(stderr, "mark_arrival: cannot open %s\n", run.SimulatorDevice().c_str());
    return 1;
  }
  std::map<int, Stats> stats;
  std::vector<std::pair<int64_t, int>> calls;
  const int64_t end = RealNowNs() + static_cast<int64_t>(total * 1e9);
  for (int row = 0; RealNowNs() < end; row = (row + 1) % 5) {
    modem.Clear();
    calls.push_back({RealNowNs() / 1000, row});
    const std::string reply =
        modem.Command(std::string("ATDT") + kNumbers[row], std::chrono::seconds(20));
    if (reply.find("CONNECT") == std::string::npos) {
      std::fprintf(stderr, "mark_arrival: row %d did not connect: %s\n", row, reply.c_str());
      return 1;
    }
    const int64_t callEnd =
        std::min(end, RealNowNs() + int64_t{row == 0 ? 35000000000 : 20000000000});
    while (RealNowNs() < callEnd) {
      const auto line = modem.NextLine(std::chrono::milliseconds(1500));
      if (!line) continue;
      const int64_t named = NamedSecond(line->text);
      if (named < 0) continue;
      const int64_t at = row == 0 ? line->timesNs[49] : line->crNs;
      stats[row].client.push_back(static_cast<double>(at - named * 1000000000) / 1e6);
    }
    // Closing the device hangs up, as dropping DTR would.
    modem.Close();
    if (!modem.Open(run.SimulatorDevice())) return 1;
  }
  modem.Close();
  run.StopSimulator();
  ReadTranscript(run.SimulatorLog(), stats, calls);

  std::printf("On-time mark arrival error, ms (arrival minus the second the line names)\n");
  std::printf(
      "over %.0f s of calls; 'written' is the simulator's write, 'read' a caller's read.\n\n",
      total);
  std::printf("  %-10s %6s  %9s  %9s  %9s  %9s  %9s\n", "", "marks", "median", "p99 |e|", "max |e|",
              "min", "max");
  Stats all;
  for (auto& [row, s] : stats) {
    std::printf("row %d (%s)\n", row, kNumbers[row]);
    Print("written", s.simulator);
    Print("read", s.client);
    all.simulator.insert(all.simulator.end(), s.simulator.begin(), s.simulator.end());
    all.client.insert(all.client.end(), s.client.begin(), s.client.end());
  }
  std::printf("all rows\n");
  Print("written", all.simulator);
  Print("read", all.client);
  return 0;
}
