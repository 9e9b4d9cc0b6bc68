// What the program costs while it only shows the clock, beside the simplest
// desktop clock: an idle horalta (virtual clock, no run due) and
// `xclock -update 1` on one Xvfb display over the same stretch, their CPU
// time (from the scheduler's per-thread counters, in nanoseconds: the
// kernel's tick counts are far too coarse for a program that sleeps) and
// resident memory, and horalta's over xclock's.
//
//   idle_footprint [--seconds N] [--interrupt N]   (defaults 60 and 5, the default display rate)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e_harness.h"

using namespace horalta::test;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of every thread of a process, in seconds; negative when it
// cannot be read.
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return -1;
  double total = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += double(ns) / 1e9;
  }
  ::closedir(dir);
  return total;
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

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int interrupt = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--interrupt") == 0 && i + 1 < argc) interrupt = std::atoi(argv[++i]);
  }
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xclock"}) {
    if (!Exists(tool)) {
      std::fprintf(stderr, "%s is missing (Debian xvfb, x11-apps: scripts/setup.sh)\n", tool);
      return 1;
    }
  }

  // A display of our own: the first free number from 90 on.
  int display = 90;
  while (display < 140 && Exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  const std::string name = ":" + std::to_string(display);
  E2eHarness run("horalta-bench-idle");
  std::string error;
  ChildProcess xvfb =
      Spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
            {"PATH=/usr/bin:/bin"}, run.Root() + "/xvfb.out", run.Root() + "/xvfb.err", error);
  if (!xvfb.Started() ||
      !E2eHarness::WaitFor([&] { return Exists("/tmp/.X11-unix/X" + std::to_string(display)); },
                           std::chrono::seconds(10))) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
    return 1;
  }

  // No run is due at the start-up check: no synchronization, no correction.
  run.Ini()
      .Set("Options", "0,1,1,0,1,1,0,1,2")
      .Set("Wait", "10")
      .Set("Interrupt", std::to_string(interrupt));
  if (!run.WriteIni() || !run.SetClockOffsetNs(0) ||
      !run.StartProgram({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + name})) {
    std::fprintf(stderr, "horalta did not start: %s\n", run.Error().c_str());
    return 1;
  }
  ChildProcess xclock = Spawn({"/usr/bin/xclock", "-update", "1"}, {"DISPLAY=" + name},
                              run.Root() + "/xclock.out", run.Root() + "/xclock.err", error);
  if (!xclock.Started()) {
    std::fprintf(stderr, "xclock did not start: %s\n", error.c_str());
    return 1;
  }
  // The start-up check waits its Wait (10 s) in the armed mode before it
  // finds nothing to do; measure after it.
  std::this_thread::sleep_for(std::chrono::seconds(14));
  const pid_t ours = run.ProgramPid(), theirs = xclock.Pid();
  const double ours0 = CpuSeconds(ours), theirs0 = CpuSeconds(theirs);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double ours1 = CpuSeconds(ours), theirs1 = CpuSeconds(theirs);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  if (ours0 < 0 || ours1 < 0 || theirs0 < 0 || theirs1 < 0 || !run.ProgramRunning()) {
    std::fprintf(stderr, "a program ended during the measurement\n%s",
                 run.ProgramStderrText().c_str());
    return 1;
  }
  const double oursCpu = 100.0 * (ours1 - ours0) / wall;
  const double theirsCpu = 100.0 * (theirs1 - theirs0) / wall;
  const double oursRss = RssMiB(ours), theirsRss = RssMiB(theirs);

  std::printf("idle on one Xvfb, %d s measured, horalta at Interrupt=%d (%d ms display period)\n\n",
              seconds, interrupt, 1000 / std::max(1, interrupt));
  std::printf("| program | CPU %% of one core | RSS MiB |\n");
  std::printf("|---|---|---|\n");
  std::printf("| horalta | %.3f | %.1f |\n", oursCpu, oursRss);
  std::printf("| xclock -update 1 | %.3f | %.1f |\n", theirsCpu, theirsRss);
  std::printf("| horalta / xclock | %.2f | %.2f |\n", theirsCpu > 0 ? oursCpu / theirsCpu : 0.0,
              theirsRss > 0 ? oursRss / theirsRss : 0.0);
  std::fflush(stdout);
  xclock.Stop();
  run.StopAll();
  xvfb.Stop();
  return 0;
}
