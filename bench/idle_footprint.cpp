// What the program costs while it only shows the clock: the CPU time and
// resident memory of an idle horalta (offscreen, virtual clock, no run due)
// over a measured stretch, for the display rates 1, 5 and 10 a second.
//
//   idle_footprint [--seconds N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/e2e_harness.h"

using namespace horalta::test;
using Clock = std::chrono::steady_clock;

namespace {

// utime + stime of a process, in seconds; negative when it cannot be read.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// VmRSS in MiB; negative when it cannot be read.
double RssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }
  std::printf("idle horalta, offscreen, %d s measured per row\n\n", seconds);
  std::printf("| display rate | CPU %% of one core | RSS MiB |\n");
  std::printf("|---|---|---|\n");
  for (int rate : {1, 5, 10}) {
    E2eHarness run("horalta-bench-idle");
    // No run is due at the start-up check: no synchronization, no correction.
    run.Ini()
        .Set("Options", "0,1,1,0,1,1,0,1,2")
        .Set("Wait", "10")
        .Set("Interrupt", std::to_string(rate));
    if (!run.WriteIni() || !run.SetClockOffsetNs(0)) {
      std::fprintf(stderr, "set-up failed: %s\n", run.Error().c_str());
      return 1;
    }
    if (!run.StartProgram()) {
      std::fprintf(stderr, "start failed: %s\n", run.Error().c_str());
      return 1;
    }
    // The start-up check waits its Wait (10 s) in the armed mode before it
    // finds nothing to do; measure after it.
    std::this_thread::sleep_for(std::chrono::seconds(14));
    const pid_t pid = run.ProgramPid();
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = CpuSeconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rss = RssMiB(pid);
    std::printf("| %d/s | %.2f | %.1f |\n", rate, 100.0 * (cpu1 - cpu0) / wall, rss);
    std::fflush(stdout);
    run.StopAll();
  }
  return 0;
}
