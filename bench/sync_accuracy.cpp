// How well a synchronization sets the clock: the real program against the
// simulated modem, on the virtual clock, from random starting errors within
// +-5 s, for every service and both timer kinds, with the modem on the
// serial port and through the Telephony service. Each series runs the
// program twice on the same simulator and the same starting errors: with
// its own arithmetic (the clock set by the mark where it arrived, the error
// measured on the clock's nanoseconds, the mark echoed), and with the tick
// arithmetic it had before (HORALTA_TICK_ARITHMETIC=1, no echo), and with
// its own arithmetic through the clock helper horalta-clockd (the set sent
// as a step, as an installed program sets the clock). Prints per
// service and method the offset left afterwards (as the lag behind the true
// second: median, 95th percentile, maximum), the logged error against the
// true error, and the set path's own latency: from the marking line's end
// to the set, as the program traces it, and from the simulator writing the
// carriage return to the moment the virtual clock took the new time.
//
// A second table calls NIST and the German service through a line of
// --delay 20 to 150 ms each way (the services send 45 and 50 ms early): the
// lag with the echo, against the lag without it, which is the delay less the
// advance.
//
//   sync_accuracy [--runs N] [--services 0,1,2,3,4] [--timers 0,1] [--forms 0,1]
//                 [--delays 20,50,100,150] [--delay-runs N]
//
// Form 0 dials the modem on its serial port, form 1 through the Telephony
// service. The services and forms run side by side, one program and one
// simulator each; --delays "" leaves the second table out.
//
//   --methods exact,helper,ticks   the methods to run (the default); a name
//       with "+rt" runs the program with a RealtimeKit to ask (a stand-in on
//       a private bus, granting what RealtimeKit grants), without it the
//       program finds none
//   --load [N]   N busy processes (one per core when N is left out) and one
//       that keeps writing 1 GiB of memory, beside the synchronizations
//
// Run as root, the bench runs each simulator at real-time priority: it
// stands for a time service far away, whose marks the PC's load does not
// delay; only the program under test shares the load.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_harness.h"
#include "support/realtimekit_standin.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServiceNames[] = {"USA, NIST", "Netherlands", "Belgium", "Germany",
                                         "Austria"};

struct Sample {
  double lagMs;  // the true second minus the moment the clock took it
  double loggedMinusTrueMs;
  double traceUs;    // the program's trace: line end to the set call
  double crToSetUs;  // the simulator's carriage return to the set, NaN unknown
};

constexpr const char* kFormNames[] = {"serial", "TAPI"};

// How the program is run: its arithmetic and whether it echoes the mark.
struct Method {
  const char* name;
  bool ticks;   // HORALTA_TICK_ARITHMETIC=1
  bool echo;    // EchoMark
  bool helper;  // the set goes through horalta-clockd (as installed), not straight to the clock
  bool rtkit = false;  // a RealtimeKit to ask for the timing threads' priority
};
constexpr Method kExact{"exact", false, true, false};
constexpr Method kHelper{"helper", false, true, true};
constexpr Method kTicks{"ticks", true, false, false};
constexpr Method kNoEcho{"no echo", false, false, false};
constexpr Method kExactRt{"exact+rt", false, true, false, true};
constexpr Method kHelperRt{"helper+rt", false, true, true, true};
constexpr Method kTicksRt{"ticks+rt", true, false, false, true};

constexpr const char* kNoBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/horalta-no-bus";

struct Outcome {
  std::vector<Sample> samples;
  int failures = 0;
  std::string firstFailure;
  std::string readerGrant;  // what the reader thread got, from the trace
};

struct Series {
  int row = 0;
  int mmTimer = 0;
  int form = 0;      // 0 serial port, 1 Telephony
  int delayMs = -1;  // the simulator's --delay; -1 its default (the advance)
  std::vector<Method> methods;
  std::vector<Outcome> outcomes;  // one per method
  std::string rtkitBus;           // the stand-in RealtimeKit's bus, for the "+rt" methods
};

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The number in the first group of the last match of pattern in text.
std::optional<double> LastNumber(const std::string& text, const std::regex& pattern) {
  std::optional<double> last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    last = std::stod((*it)[1]);
  }
  return last;
}

const std::regex kLoggedError(R"(  ([+-]\d+\.\d\d) Synchronization)");
const std::regex kTraceLatencyNs(R"(run: clock set: (\d+) ns from the marking line's end)");
const std::regex kReaderGrant(R"(serial: reader at ([^,(]*))");

// A transcript time ("YYYY-MM-DD HH:MM:SS.uuuuuu", the machine's local time,
// as the simulator prints it) in nanoseconds since the epoch.
std::optional<int64_t> TranscriptTimeNs(const std::string& text) {
  tm t{};
  int micro = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &micro) != 7) {
    return std::nullopt;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const time_t seconds = mktime(&t);
  return int64_t(seconds) * 1'000'000'000 + int64_t(micro) * 1000;
}

// The carriage return the simulator sent nearest to the set (the
// transcript stamps a byte as it writes it, which may come a moment after
// the reader already had it).
std::optional<int64_t> NearestCarriageReturn(const std::string& transcript, int64_t setNs) {
  std::optional<int64_t> best;
  std::istringstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("> \"\\r\"") == std::string::npos) continue;
    const auto at = TranscriptTimeNs(line);
    if (at && (!best || std::llabs(*at - setNs) < std::llabs(*best - setNs))) best = at;
  }
  return best;
}

void RunMethod(E2eHarness& run, const Series& series, const Method& method, Outcome& out, int runs,
               uint32_t seed) {
  // No end-of-run message box; a Telephony call hangs up right after the set.
  const bool telephony = series.form == 1;
  run.Ini()
      .Set("Country", std::to_string(series.row))
      .Set("M.M.Timer", std::to_string(series.mmTimer))
      .Set("Wait", "999")
      .Set("TAPI", telephony ? "1" : "0")
      .Set("Options", telephony ? "0,0,0,1,1,1,0,1,2" : "0,0,0,0,1,1,0,1,2")
      .Set("EchoMark", method.echo ? "1" : "0");
  const char* portClosed = telephony ? "serial: call line closed" : "serial: port closed";
  auto fail = [&](const std::string& why) {
    ++out.failures;
    if (out.firstFailure.empty()) out.firstFailure = why;
  };
  std::vector<std::string> env;
  if (method.ticks) env.push_back("HORALTA_TICK_ARITHMETIC=1");
  env.push_back(method.rtkit && !series.rtkitBus.empty()
                    ? "DBUS_SYSTEM_BUS_ADDRESS=" + series.rtkitBus
                    : std::string(kNoBus));
  if (method.helper && !run.StartClockHelper()) return fail(run.Error());
  if (!run.StartProgram({}, env)) return fail(run.Error());
  std::this_thread::sleep_for(2s);

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> startError(-5.0, 5.0);
  for (int i = 0; i < runs; ++i) {
    const int64_t offsetNs = int64_t(startError(random) * 1e9);
    if (!run.SetClockOffsetNs(offsetNs)) return fail("clock file not written");
    const int logged = Occurrences(run.ReadHomeFile("ZEBW.LOG"), "Synchronization");
    const int closed = Occurrences(run.ProgramStderrText(), portClosed);
    if (!E2eHarness::WaitFor([&] { return run.RunCommand({"--sync"}).exitCode == 0; }, 30s,
                             500ms)) {
      fail("--sync was not taken");
      continue;
    }
    const bool done = E2eHarness::WaitFor(
        [&] { return Occurrences(run.ReadHomeFile("ZEBW.LOG"), "Synchronization") > logged; }, 120s,
        100ms);
    // The next run starts once this one has closed its port.
    E2eHarness::WaitFor([&] { return Occurrences(run.ProgramStderrText(), portClosed) > closed; },
                        20s, 100ms);
    if (!done) {
      fail("no synchronization within 120 s");
      continue;
    }
    const auto clock = ReadVirtualClock(run.ClockFile());
    const auto loggedError = LastNumber(run.ReadHomeFile("ZEBW.LOG"), kLoggedError);
    const auto traceNs = LastNumber(run.ProgramStderrText(), kTraceLatencyNs);
    if (!clock || !loggedError || !traceNs) {
      fail("missing clock file, log line or trace");
      continue;
    }
    Sample s;
    s.lagMs = -double(clock->offsetNs) / 1e6;
    // The error the program measures is the true time minus the old clock.
    s.loggedMinusTrueMs = *loggedError * 1000.0 + double(offsetNs) / 1e6;
    s.traceUs = *traceNs / 1000.0;
    // A step leaves the clock file's reference time as it was: the moment
    // of the set is known only when the program set the clock itself.
    const auto cr = method.helper
                        ? std::nullopt
                        : NearestCarriageReturn(run.ReadFile(run.SimulatorLog()), clock->refNs);
    s.crToSetUs = cr ? double(clock->refNs - *cr) / 1e3 : NAN;
    out.samples.push_back(s);
  }
  const std::string err = run.ProgramStderrText();
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kReaderGrant);
       it != std::sregex_iterator(); ++it)
    out.readerGrant = (*it)[1];
  while (!out.readerGrant.empty() && out.readerGrant.back() == ' ') out.readerGrant.pop_back();
  run.StopProgram();
  run.StopClockHelper();
}

// The far end's timing is not the PC's: every thread of the simulator runs
// at real-time priority (as root; otherwise it shares the load too).
void RaiseSimulator(pid_t pid) {
  if (geteuid() != 0 || pid <= 0) return;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    sched_param p{};
    p.sched_priority = 10;
    sched_setscheduler(std::atoi(task.path().filename().c_str()), SCHED_RR, &p);
  }
}

// The methods one after the other on one simulator, from the same errors.
void RunSeries(Series& series, int runs, uint32_t seed) {
  E2eHarness run("horalta-bench-sync");
  series.outcomes.assign(series.methods.size(), Outcome{});
  std::vector<std::string> args{"--season", "auto"};
  if (series.delayMs >= 0) {
    args.push_back("--delay");
    args.push_back(std::to_string(series.delayMs));
  }
  if (!run.StartSimulator(args)) {
    for (Outcome& o : series.outcomes) {
      ++o.failures;
      o.firstFailure = run.Error();
    }
    return;
  }
  RaiseSimulator(run.SimulatorPid());
  for (size_t m = 0; m < series.methods.size(); ++m) {
    RunMethod(run, series, series.methods[m], series.outcomes[m], runs, seed);
  }
  run.StopAll();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t k = size_t(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(k, v.size() - 1)];
}

double Median(const std::vector<double>& v) {
  if (v.empty()) return NAN;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

double Max(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// The lag a method is expected to leave: the tick arithmetic set NIST by
// the carriage return, one character (at 9600 bit/s) after its mark.
double ExpectedLagMs(const Series& s, const Method& m) {
  return m.ticks && s.row == 0 ? 10.0 / 9600 * 1000 : 0.0;
}

void Print(const Series& s, size_t m) {
  const Method& method = s.methods[m];
  const Outcome& o = s.outcomes[m];
  const double expectedLag = ExpectedLagMs(s, method);
  std::vector<double> lag, fromExpected, logged, loggedAbs, trace, crToSet;
  for (const Sample& x : o.samples) {
    lag.push_back(x.lagMs);
    fromExpected.push_back(std::fabs(x.lagMs - expectedLag));
    logged.push_back(x.loggedMinusTrueMs);
    loggedAbs.push_back(std::fabs(x.loggedMinusTrueMs));
    trace.push_back(x.traceUs);
    if (!std::isnan(x.crToSetUs)) crToSet.push_back(x.crToSetUs);
  }
  if (o.samples.empty()) {
    std::printf("%-12s %-6s %2d %-9s no samples: %s\n", kServiceNames[s.row], kFormNames[s.form],
                s.mmTimer, method.name, o.firstFailure.c_str());
    return;
  }
  std::printf(
      "%-12s %-6s %2d %-9s %4zu %7.2f   %7.3f %7.3f %7.3f   %6.3f %6.3f   %6.2f %6.2f %6.2f   "
      "%5.1f %6.1f   %5.0f %6.0f",
      kServiceNames[s.row], kFormNames[s.form], s.mmTimer, method.name, o.samples.size(),
      expectedLag, Median(lag), Percentile(lag, 0.95), Max(lag), Median(fromExpected),
      Percentile(fromExpected, 0.95), Median(logged), Percentile(loggedAbs, 0.95), Max(loggedAbs),
      Median(trace), Max(trace), Median(crToSet), Max(crToSet));
  std::printf("   %s", o.readerGrant.empty() ? "-" : o.readerGrant.c_str());
  if (o.failures) std::printf("   failures: %d (%s)", o.failures, o.firstFailure.c_str());
  std::printf("\n");
}

// The delay table's row: the lag with and without the echo.
void PrintDelay(const Series& s) {
  const double advance = s.row == 0 ? 45 : 50;
  std::printf("%-12s %6d %8.0f", kServiceNames[s.row], s.delayMs, std::fabs(s.delayMs - advance));
  for (const Outcome& o : s.outcomes) {
    std::vector<double> abs;
    for (const Sample& x : o.samples) abs.push_back(std::fabs(x.lagMs));
    std::printf("   %4zu %8.3f %8.3f %8.3f", o.samples.size(), Median(abs), Percentile(abs, 0.95),
                Max(abs));
  }
  for (size_t m = 0; m < s.outcomes.size(); ++m) {
    if (s.outcomes[m].failures) {
      std::printf("   %s failures: %d (%s)", s.methods[m].name, s.outcomes[m].failures,
                  s.outcomes[m].firstFailure.c_str());
    }
  }
  std::printf("\n");
}

void RunAll(std::vector<Series>& all, int runs, uint32_t seedBase) {
  std::vector<std::thread> threads;
  for (Series& s : all) {
    // Both forms of a service start from the same errors.
    threads.emplace_back(RunSeries, std::ref(s), runs,
                         seedBase + uint32_t(s.row) * 7 + uint32_t(s.mmTimer) * 101);
  }
  for (auto& t : threads) t.join();
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

bool ParseMethods(const char* text, std::vector<Method>& out) {
  std::vector<Method> methods;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    bool found = false;
    for (const Method& m : {kExact, kHelper, kTicks, kExactRt, kHelperRt, kTicksRt}) {
      if (item == m.name) {
        methods.push_back(m);
        found = true;
      }
    }
    if (!found) return false;
  }
  out = methods;
  return !out.empty();
}

// Busy processes, and one that keeps writing a large block of memory (the
// cache, the memory bus and the page tables a build also churns). Each
// dies with the bench.
std::vector<ChildProcess> StartLoad(int busy, bool memory) {
  std::vector<ChildProcess> children;
  for (int i = 0; i < busy + (memory ? 1 : 0); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (i < busy) {
        volatile uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ull + 1442695040888963407ull;
      }
      constexpr size_t kBytes = size_t(1) << 30;
      auto* block = static_cast<unsigned char*>(std::malloc(kBytes));
      for (int round = 0; block; ++round) std::memset(block, round, kBytes);
      _exit(1);
    }
    if (pid > 0) children.emplace_back(pid);
  }
  return children;
}

}  // namespace
}  // namespace horalta::test

int main(int argc, char** argv) {
  using namespace horalta::test;
  int runs = 20;
  int delayRuns = 10;
  std::vector<int> services{0, 1, 2, 3, 4};
  std::vector<int> timers{0, 1};
  std::vector<int> forms{0, 1};
  std::vector<int> delays{20, 50, 100, 150};
  std::vector<Method> methods{kExact, kHelper, kTicks};
  int busy = 0;
  bool memoryLoad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '-';
    if (flag == "--load") {
      memoryLoad = true;
      busy = hasValue ? std::atoi(argv[++i]) : int(std::thread::hardware_concurrency());
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (flag == "--runs") runs = std::atoi(value);
    if (flag == "--delay-runs") delayRuns = std::atoi(value);
    if (flag == "--services") services = ParseList(value);
    if (flag == "--timers") timers = ParseList(value);
    if (flag == "--forms") forms = ParseList(value);
    if (flag == "--delays") delays = ParseList(value);
    if (flag == "--methods" && !ParseMethods(value, methods)) {
      std::fprintf(stderr, "sync_accuracy: unknown method in %s\n", value);
      return 2;
    }
  }
  // The load is forked before any thread starts.
  std::vector<ChildProcess> load = StartLoad(busy, memoryLoad);
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<RealtimeKitStandIn> rtkit;
  const bool wantRtkit =
      std::any_of(methods.begin(), methods.end(), [](const Method& m) { return m.rtkit; });
  if (wantRtkit) {
    bus = std::make_unique<PrivateBus>();
    rtkit = std::make_unique<RealtimeKitStandIn>();
    if (!bus->Start() || !rtkit->Start(bus->Address(), {})) {
      std::fprintf(stderr, "sync_accuracy: no stand-in RealtimeKit: %s%s\n", bus->Error().c_str(),
                   rtkit->Error().c_str());
      return 1;
    }
  }
  const std::string rtkitBus = bus ? bus->Address() : "";
  if (busy || memoryLoad)
    std::printf("load: %d busy processes and one writing 1 GiB of memory\n", busy);
  else
    std::printf("load: none of the bench's own\n");
  std::printf(
      "+rt: a stand-in RealtimeKit on a private bus (SCHED_RR up to 20, RTTimeUSecMax 200 ms)"
      "; without: no bus\nsimulators at SCHED_RR 10: %s\n",
      geteuid() == 0 ? "yes" : "no (not root)");
  std::printf(
      "%d synchronizations per service, timer kind, form and method, starting errors within +-5 "
      "s\n",
      runs);
  std::printf(
      "exact: the program's arithmetic, the mark echoed; helper: the same, the set a step through "
      "horalta-clockd;\nticks: the tick arithmetic, no echo\n"
      "lag: the true second minus the moment the clock took it (ms); |lag-exp|: its distance from "
      "the expected lag;\nlogged-true: the logged error minus the true error (ms); trace: line end "
      "to the set call (us); CR->set: simulator's CR to the set (us)\n\n");
  const char* header =
      "%-12s %-6s %2s %-9s %4s %7s   %7s %7s %7s   %6s %6s   %6s %6s %6s   %5s %6s   %5s %6s   "
      "%s\n";
  std::printf(header, "", "", "", "", "", "", "lag", "", "", "|lag-", "exp|", "logged", "-true", "",
              "trace", "", "CR->", "set", "");
  std::printf(header, "service", "form", "MM", "method", "n", "exp.lag", "median", "p95", "max",
              "median", "p95", "median", "|p95|", "|max|", "med", "max", "med", "max",
              "the reader thread's priority");
  for (int mm : timers) {
    std::vector<Series> all;
    for (int row : services) {
      for (int form : forms) {
        Series s;
        s.row = row;
        s.mmTimer = mm;
        s.form = form;
        s.methods = methods;
        s.rtkitBus = rtkitBus;
        all.push_back(s);
      }
    }
    RunAll(all, runs, 1000u);
    for (const Series& s : all) {
      for (size_t m = 0; m < s.methods.size(); ++m) Print(s, m);
    }
    std::fflush(stdout);
  }

  if (delays.empty()) return 0;
  std::printf(
      "\nThe line's delay: --delay D each way, serial port, window timer, %d synchronizations "
      "each;\n|lag| (ms) with the mark echoed (the service measures the line) and without\n\n",
      delayRuns);
  std::printf("%-12s %6s %8s   %4s %8s %8s %8s   %4s %8s %8s %8s\n", "", "delay", "|delay-", "",
              "echo", "", "", "", "no echo", "", "");
  std::printf("%-12s %6s %8s   %4s %8s %8s %8s   %4s %8s %8s %8s\n", "service", "ms", "advance|",
              "n", "median", "p95", "max", "n", "median", "p95", "max");
  std::vector<Series> all;
  for (int row : {0, 3}) {
    for (int delay : delays) {
      Series s;
      s.row = row;
      s.delayMs = delay;
      s.methods = {kExact, kNoEcho};
      all.push_back(s);
    }
  }
  for (Series& s : all) s.rtkitBus = rtkitBus;
  RunAll(all, delayRuns, 2000u);
  for (const Series& s : all) PrintDelay(s);
  return 0;
}
