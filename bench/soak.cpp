// The fault soak: one program kept running for many synchronizations, each
// asked for with --sync while the simulated modem misbehaves in a way drawn
// at random: a busy line, no answer, no dial tone or carrier, a line that
// drops, garbage or codeless lines, a mid-line start, a modem that is silent
// or answers ERROR, the simulator killed mid-call and started again on the
// same link, or the program killed (SIGKILL) while it saves its records and
// started again. Prints the runs per fault with their outcomes, hangs (a run
// not ended within three minutes), crashes, the program's descriptors,
// threads and resident memory after the first and the last run, and whether
// ZEBW.LOG, ZEBW.HIS and ZEB.INI stayed well-formed with no temporary file
// left behind.
//
//   soak [RUNS] [--seed N] [--faults none,busy,...]
//
// RUNS defaults to 500. The two faults that can only end by the run's
// two-minute time-out (garbage, invalid) are drawn a quarter as often as the
// others, to keep a long soak affordable.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_harness.h"
#include "sync/core.h"
#include "sync/notices.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

// SIGINT or SIGTERM: finish the run under way and report the runs done.
volatile sig_atomic_t stopSoon = 0;
void AskToStop(int) { stopSoon = 1; }
using Clock = std::chrono::steady_clock;

constexpr const char* kNumber = "49-531-512038";  // Host4: the German service, Country 3
constexpr auto kHangAfter = 180s;
// ZEBW.JNL: a 4-byte tag, the 36-byte history, the log's old length (8
// bytes), then the line.
constexpr size_t kJournalHead = 4 + 36 + 8;

enum class Fault {
  None,
  Busy,
  NoAnswer,
  NoDialTone,
  NoCarrier,
  Drop,
  Garbage,
  Invalid,
  Midline,
  SilentModem,
  ErrorModem,
  SimulatorKilled,
  ProgramKilled
};

struct FaultInfo {
  Fault fault;
  const char* name;
  double weight;
};

constexpr FaultInfo kFaults[] = {
    {Fault::None, "none", 1},
    {Fault::Busy, "busy", 1},
    {Fault::NoAnswer, "noanswer", 1},
    {Fault::NoDialTone, "nodialtone", 1},
    {Fault::NoCarrier, "nocarrier", 1},
    {Fault::Drop, "drop:N", 1},
    {Fault::Garbage, "garbage", 0.25},
    {Fault::Invalid, "invalid", 0.25},
    {Fault::Midline, "midline", 1},
    {Fault::SilentModem, "modem silent", 1},
    {Fault::ErrorModem, "modem error", 1},
    {Fault::SimulatorKilled, "simulator killed", 1},
    {Fault::ProgramKilled, "program killed", 1},
};
constexpr size_t kFaultCount = std::size(kFaults);

// The text of a notice, as a log line ends with it.
std::string NoticeName(int id) {
  static const Core idle;
  const std::string text = NoticeText(idle, id);
  return text.empty() ? "notice " + std::to_string(id) : text;
}

struct Footprint {
  int fds = -1;
  int threads = -1;
  long rssKb = -1;
};

Footprint FootprintOf(pid_t pid) {
  Footprint f;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (DIR* dir = opendir((proc + "/fd").c_str())) {
    f.fds = 0;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++f.fds;
    }
    closedir(dir);
  }
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::atol(line.c_str() + 6);
  }
  return f;
}

// Follows the program's standard error (appended across restarts) and
// counts the trace lines that mark a run's progress.
class TraceFollower {
 public:
  explicit TraceFollower(std::string path) : path_(std::move(path)) {}

  void Poll() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= offset_) return;
    in.seekg(offset_);
    std::string chunk(size_t(size - offset_), '\0');
    in.read(chunk.data(), std::streamsize(chunk.size()));
    offset_ = size;
    partial_ += chunk;
    size_t start = 0;
    for (size_t nl = partial_.find('\n'); nl != std::string::npos;
         nl = partial_.find('\n', start)) {
      Classify(partial_.substr(start, nl - start));
      start = nl + 1;
    }
    partial_.erase(0, start);
  }

  int runEnds = 0;
  int connects = 0;
  int portOpens = 0;
  int portCloses = 0;
  std::string lastRunEnd;

 private:
  void Classify(const std::string& line) {
    if (line.rfind("run end:", 0) == 0) {
      ++runEnds;
      lastRunEnd = line;
    } else if (line.find("status: CONNECT") != std::string::npos) {
      ++connects;
    } else if (line.rfind("serial: COM", 0) == 0 && line.find(" open (") != std::string::npos) {
      ++portOpens;
    } else if (line == "serial: port closed") {
      ++portCloses;
    }
  }

  std::string path_;
  std::streamoff offset_ = 0;
  std::string partial_;
};

// Where a kill during a save landed, judged by the files it left.
enum class KillPoint { BeforeJournal, JournalWritten, AfterSave, NoSave };

struct FaultTally {
  int runs = 0;
  int clockSet = 0;
  double seconds = 0;  // from asking to the run's end
  std::map<std::string, int> notices;
};

struct Soak {
  E2eHarness run{"horalta-soak"};
  std::vector<std::string> env;
  ChildProcess program;
  TraceFollower trace{run.ProgramStderr()};
  std::mt19937 random;

  int hangs = 0;
  int crashes = 0;
  int refused = 0;
  int restarts = 0;
  int linesMayBeLost = 0;  // runs whose record a kill, hang or crash may cost
  std::map<KillPoint, int> killPoints;
  std::vector<std::string> problems;
  FaultTally tally[kFaultCount];

  struct Sample {
    int run;
    pid_t pid;
    Footprint footprint;
  };
  std::vector<Sample> samples;

  explicit Soak(uint32_t seed) : random(seed) {}

  bool StartProgram() {
    if (!HasVirtualClock(env)) return false;  // never on the machine's own clock
    std::string error;
    program = Spawn({HoraltaBinary()}, env, run.ProgramStdout(), run.ProgramStderr(), error);
    if (!program.Started()) {
      problems.push_back("cannot start horalta: " + error);
      return false;
    }
    // The first idle tick arms the start-up check; a --sync after it
    // replaces that run.
    std::this_thread::sleep_for(2s);
    return true;
  }

  void Restart(const char* why) {
    program.Stop(2s);
    ++restarts;
    // A program killed with its port open never traces the close.
    trace.Poll();
    trace.portCloses = trace.portOpens;
    if (!StartProgram()) problems.push_back(std::string("no restart after ") + why);
  }

  bool AskForSync() {
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
      if (!program.Running()) return false;
      if (run.RunCommand({"--sync"}, 20s, env).exitCode == 0) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  std::string Home(const std::string& name) const { return run.Home() + "/" + name; }

  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::lstat(Home(name).c_str(), &st) == 0;
  }

  void CheckHistory(const std::string& when) {
    struct stat st {};
    if (::stat(Home("ZEBW.HIS").c_str(), &st) == 0 && st.st_size != 36) {
      problems.push_back(when + ": ZEBW.HIS holds " + std::to_string(st.st_size) + " bytes");
    }
  }

  std::vector<std::string> SimulatorArgs(Fault fault) {
    const std::string number = kNumber;
    switch (fault) {
      case Fault::Busy:
        return {"--fault", number + "=busy"};
      case Fault::NoAnswer:
        return {"--fault", number + "=noanswer"};
      case Fault::NoDialTone:
        return {"--fault", number + "=nodialtone"};
      case Fault::NoCarrier:
        return {"--fault", number + "=nocarrier"};
      case Fault::Drop:
        return {"--fault",
                number + "=drop:" + std::to_string(std::uniform_int_distribution<>(0, 8)(random))};
      case Fault::Garbage:
        return {"--fault", number + "=garbage"};
      case Fault::Invalid:
        return {"--fault", number + "=invalid"};
      case Fault::Midline:
        return {"--fault", number + "=midline"};
      case Fault::SilentModem:
        return {"--modem", "silent"};
      case Fault::ErrorModem:
        return {"--modem", "error"};
      default:
        return {};
    }
  }

  // One synchronization with its fault, up to the end of the run.
  void OneRun(int index, size_t faultIndex) {
    const Fault fault = kFaults[faultIndex].fault;
    FaultTally& t = tally[faultIndex];
    ++t.runs;
    if (!run.StartSimulator(SimulatorArgs(fault))) {
      problems.push_back("run " + std::to_string(index) + ": simulator: " + run.Error());
      return;
    }
    int watch = -1;
    std::string killAt;
    if (fault == Fault::ProgramKilled) {
      watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      inotify_add_watch(watch, run.Home().c_str(), IN_CREATE | IN_MODIFY);
      const char* points[] = {"ZEBW.JNL.tmp", "ZEBW.HIS.tmp", "ZEBW.LOG"};
      killAt = points[std::uniform_int_distribution<>(0, 2)(random)];
    }
    trace.Poll();
    const int endsBefore = trace.runEnds;
    const int connectsBefore = trace.connects;
    if (!AskForSync()) {
      if (!program.Running()) {
        ++crashes;
        ++linesMayBeLost;
        problems.push_back("run " + std::to_string(index) + ": the program was gone");
        Restart("a crash");
      } else {
        ++refused;
        problems.push_back("run " + std::to_string(index) + ": --sync was not taken");
      }
      if (watch >= 0) close(watch);
      return;
    }

    const auto asked = Clock::now();
    Clock::time_point killSimulatorAt = Clock::time_point::max();  // none yet
    bool simulatorKillDrawn = false;
    bool killed = false;
    bool ended = false;
    while (Clock::now() - asked < kHangAfter) {
      trace.Poll();
      if (trace.runEnds > endsBefore) {
        ended = true;
        break;
      }
      if (!program.Running()) break;
      if (fault == Fault::SimulatorKilled && !simulatorKillDrawn &&
          trace.connects > connectsBefore) {
        simulatorKillDrawn = true;
        killSimulatorAt = Clock::now() + std::chrono::milliseconds(
                                             std::uniform_int_distribution<>(0, 3000)(random));
      }
      if (Clock::now() >= killSimulatorAt) {
        killSimulatorAt = Clock::time_point::max();
        kill(run.SimulatorPid(), SIGKILL);
        run.StopSimulator();
        if (!run.StartSimulator())
          problems.push_back("run " + std::to_string(index) +
                             ": simulator restart: " + run.Error());
      }
      if (watch < 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      pollfd pfd{watch, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n && !killed;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && killAt == event->name) {
          kill(program.Pid(), SIGKILL);
          killed = true;
        }
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
      if (killed) break;
    }
    if (watch >= 0) close(watch);
    t.seconds += std::chrono::duration<double>(Clock::now() - asked).count();

    if (killed) {
      program.Wait(10s);
      // What the kill left: a journal means the save had its record.
      const KillPoint point = Exists("ZEBW.JNL")       ? KillPoint::JournalWritten
                              : Exists("ZEBW.JNL.tmp") ? KillPoint::BeforeJournal
                                                       : KillPoint::AfterSave;
      ++killPoints[point];
      // The run killed may not have come to its own save; a kill before the
      // journal also costs the line of the failed run before, saved then.
      linesMayBeLost += point == KillPoint::BeforeJournal ? 2 : 1;
      // A journal must be finished at the start: its line ends the log once.
      std::string journal;
      const bool journalled = Exists("ZEBW.JNL");
      if (journalled) journal = run.ReadHomeFile("ZEBW.JNL");
      CheckHistory("run " + std::to_string(index) + " after the kill");
      CheckSettings("run " + std::to_string(index) + " after the kill");
      t.notices["killed at " + killAt]++;
      Restart("the kill");
      for (const std::string& name : TemporaryFiles()) {
        problems.push_back("run " + std::to_string(index) + ": " + name + " outlived the restart");
      }
      if (Exists("ZEBW.JNL")) {
        problems.push_back("run " + std::to_string(index) + ": the journal outlived the restart");
      } else if (journalled && journal.size() > kJournalHead) {
        const std::string line = journal.substr(kJournalHead);
        const std::string log = run.ReadHomeFile("ZEBW.LOG");
        const bool endsWithIt = log.size() >= line.size() &&
                                log.compare(log.size() - line.size(), line.size(), line) == 0;
        if (!endsWithIt || log.find(line) != log.size() - line.size()) {
          problems.push_back("run " + std::to_string(index) +
                             ": the journal's line is not once at the log's end");
        }
      }
      return;
    }
    if (!ended) {
      if (program.Running()) {
        ++hangs;
        problems.push_back("run " + std::to_string(index) + " (" + kFaults[faultIndex].name +
                           "): not ended after 3 minutes");
        Restart("a hang");
      } else {
        ++crashes;
        const auto status = program.Wait(0ms);
        problems.push_back("run " + std::to_string(index) + " (" + kFaults[faultIndex].name +
                           "): the program ended, status " + std::to_string(status.value_or(-1)));
        Restart("a crash");
      }
      ++linesMayBeLost;
      return;
    }
    if (fault == Fault::ProgramKilled) ++killPoints[KillPoint::NoSave];
    const std::string& end = trace.lastRunEnd;
    if (end.find("clock changed") != std::string::npos &&
        end.find("not changed") == std::string::npos) {
      ++t.clockSet;
    } else {
      const size_t at = end.find("last notice ");
      t.notices[at == std::string::npos ? end : NoticeName(std::atoi(end.c_str() + at + 12))]++;
    }
    // The port closes once the notice is answered.
    const auto closeBy = Clock::now() + 15s;
    while (trace.portCloses < trace.portOpens && Clock::now() < closeBy) {
      std::this_thread::sleep_for(50ms);
      trace.Poll();
    }
    if (trace.portCloses < trace.portOpens) {
      problems.push_back("run " + std::to_string(index) + ": the port stayed open");
    }
    std::this_thread::sleep_for(500ms);
    samples.push_back({index, program.Pid(), FootprintOf(program.Pid())});
  }

  void CheckSettings(const std::string& when) {
    const auto ini = ReadIniFile(Home("ZEB.INI"));
    const auto section = std::find_if(ini.begin(), ini.end(), [](const auto& s) {
      return strcasecmp(s.first.c_str(), "ZEB") == 0;
    });
    if (section == ini.end()) {
      problems.push_back(when + ": ZEB.INI has no [ZEB]");
      return;
    }
    for (const char* key : ZebIni::KeyOrder()) {
      const bool there =
          std::any_of(section->second.begin(), section->second.end(),
                      [&](const auto& kv) { return strcasecmp(kv.first.c_str(), key) == 0; });
      if (!there) problems.push_back(when + ": ZEB.INI lacks " + key);
    }
  }

  // Every line in one of the log's formats; the count against the runs.
  void CheckLog(int runs, int& lines, int& malformed) {
    std::string alternatives;
    for (int id = 1; id < kNoticeCount; ++id) {
      const std::string text = NoticeName(id);
      if (text.rfind("notice ", 0) == 0) continue;
      if (!alternatives.empty()) alternatives += '|';
      alternatives += std::regex_replace(text, std::regex(R"([.'])"), R"(\$&)");
    }
    const std::regex format(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d()"
                            R"(  [+-]\d+\.\d\d (Synchronization|Correction)( on high CPU load)?)"
                            R"(| ()" +
                            alternatives + R"()|Abort -?\d+ms correction\.))");
    std::ifstream log(Home("ZEBW.LOG"));
    std::string line;
    lines = malformed = 0;
    while (std::getline(log, line)) {
      ++lines;
      if (!std::regex_match(line, format)) {
        ++malformed;
        if (malformed <= 5)
          problems.push_back("ZEBW.LOG line " + std::to_string(lines) + ": " + line);
      }
    }
    if (lines > runs) problems.push_back("ZEBW.LOG holds more lines than runs");
    if (lines < runs - linesMayBeLost) problems.push_back("ZEBW.LOG lost lines");
  }

  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    if (DIR* dir = opendir(run.Home().c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
      }
      closedir(dir);
    }
    return found;
  }
};

std::vector<size_t> ParseFaults(const std::string& list) {
  std::vector<size_t> chosen;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    for (size_t i = 0; i < kFaultCount; ++i) {
      std::string own = kFaults[i].name;
      std::replace(own.begin(), own.end(), ' ', '-');
      if (name == own || name == kFaults[i].name ||
          (name == "drop" && kFaults[i].fault == Fault::Drop)) {
        chosen.push_back(i);
      }
    }
  }
  return chosen;
}

void PrintFootprint(const char* what, const Soak::Sample& s) {
  std::printf("  %-22s run %4d, pid %7d: %3d descriptors, %3d threads, RSS %6.1f MB\n", what, s.run,
              int(s.pid), s.footprint.fds, s.footprint.threads, double(s.footprint.rssKb) / 1024);
}

}  // namespace
}  // namespace horalta::test

int main(int argc, char** argv) {
  using namespace horalta::test;
  int runs = 500;
  uint32_t seed = std::random_device{}();
  std::vector<size_t> faults;
  for (size_t i = 0; i < kFaultCount; ++i) faults.push_back(i);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--faults" && i + 1 < argc) {
      faults = ParseFaults(argv[++i]);
    } else if (std::atoi(arg.c_str()) > 0) {
      runs = std::atoi(arg.c_str());
    } else {
      std::fprintf(stderr, "usage: soak [RUNS] [--seed N] [--faults none,busy,...]\n");
      return 2;
    }
  }
  if (faults.empty()) {
    std::fprintf(stderr, "soak: no known fault in --faults\n");
    return 2;
  }
  std::vector<double> weights;
  for (size_t i : faults) weights.push_back(kFaults[i].weight);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());

  Soak soak(seed);
  std::printf("%d synchronizations of one program, seed %u, directory %s\n", runs, seed,
              soak.run.Root().c_str());
  std::fflush(stdout);
  // A shorter wait for the carrier keeps the unanswered faults short.
  soak.run.Ini().Set("Country", "3").Set("Command", "ATS7=5");
  // COM1 leads to the simulator's link only while a simulator runs.
  if (!soak.run.StartSimulator()) {
    std::fprintf(stderr, "soak: %s\n", soak.run.Error().c_str());
    return 1;
  }
  soak.env = soak.run.ProgramEnvironment();
  if (!soak.run.SetClockOffsetNs(1'500'000'000) || !soak.run.WriteIni() || !soak.StartProgram()) {
    std::fprintf(stderr, "soak: cannot start: %s\n", soak.run.Error().c_str());
    return 1;
  }
  signal(SIGINT, AskToStop);
  signal(SIGTERM, AskToStop);
  const auto started = Clock::now();
  int done = 0;
  for (int i = 1; i <= runs && !stopSoon; ++i, ++done) {
    const size_t fault = faults[pick(soak.random)];
    soak.OneRun(i, fault);
    if (i % 10 == 0) {
      std::printf("  %d runs, %.0f min, %d hangs, %d crashes\n", i,
                  std::chrono::duration<double>(Clock::now() - started).count() / 60, soak.hangs,
                  soak.crashes);
      std::fflush(stdout);
    }
  }
  const bool quit = soak.run.RunCommand({"--quit"}, 20s, soak.env).exitCode == 0;
  const auto status = soak.program.Wait(30s);
  if (!quit || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    soak.problems.push_back("the program did not quit cleanly");
  }

  runs = done;
  const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
  std::printf("\n%d runs in %.0f minutes\n\n", runs, minutes);
  std::printf("  %-18s %5s %6s %9s   %s\n", "fault", "runs", "mean s", "clock set", "ended with");
  for (size_t i = 0; i < kFaultCount; ++i) {
    const FaultTally& t = soak.tally[i];
    if (t.runs == 0) continue;
    std::string ends;
    for (const auto& [text, n] : t.notices) {
      ends += (ends.empty() ? "" : ", ") + std::to_string(n) + " " + text;
    }
    std::printf("  %-18s %5d %6.1f %9d   %s\n", kFaults[i].name, t.runs, t.seconds / t.runs,
                t.clockSet, ends.c_str());
  }
  std::printf("\n  hangs %d, crashes %d, --sync not taken %d, program restarts %d\n", soak.hangs,
              soak.crashes, soak.refused, soak.restarts);
  if (!soak.killPoints.empty()) {
    std::printf(
        "  kills during a save: %d before the journal, %d with the journal written, %d "
        "after the save, %d runs without a save to kill\n",
        soak.killPoints[KillPoint::BeforeJournal], soak.killPoints[KillPoint::JournalWritten],
        soak.killPoints[KillPoint::AfterSave], soak.killPoints[KillPoint::NoSave]);
  }
  if (!soak.samples.empty()) {
    std::printf("\n");
    PrintFootprint("first run:", soak.samples.front());
    PrintFootprint("last run:", soak.samples.back());
    // The longest stretch of one process, which shows a leak best.
    size_t best = 0, bestLength = 0;
    for (size_t from = 0; from < soak.samples.size();) {
      size_t to = from;
      while (to + 1 < soak.samples.size() && soak.samples[to + 1].pid == soak.samples[from].pid)
        ++to;
      if (to - from + 1 > bestLength) best = from, bestLength = to - from + 1;
      from = to + 1;
    }
    std::printf("  longest-lived program, %zu runs:\n", bestLength);
    PrintFootprint("  its first run:", soak.samples[best]);
    PrintFootprint("  its last run:", soak.samples[best + bestLength - 1]);
  }
  int lines = 0, malformed = 0;
  soak.CheckLog(runs, lines, malformed);
  soak.CheckHistory("at the end");
  soak.CheckSettings("at the end");
  struct stat st {};
  const bool history = ::stat(soak.Home("ZEBW.HIS").c_str(), &st) == 0 && st.st_size == 36;
  const std::vector<std::string> temporary = soak.TemporaryFiles();
  for (const std::string& name : temporary) soak.problems.push_back("left behind: " + name);
  std::printf(
      "\n  ZEBW.LOG: %d lines for %d runs (up to %d may be lost to kills before the "
      "journal, hangs and crashes), %d malformed\n",
      lines, runs, soak.linesMayBeLost, malformed);
  std::printf("  ZEBW.HIS: %s\n", history ? "36 bytes" : "not 36 bytes");
  std::printf("  temporary files left: %zu\n", temporary.size());
  std::printf("\n%zu problems%s\n", soak.problems.size(), soak.problems.empty() ? "" : ":");
  for (const std::string& p : soak.problems) std::printf("  %s\n", p.c_str());
  return soak.problems.empty() ? 0 : 1;
}
