#pragma once
// What the synchronization's end-to-end tests share: starting the program
// and asking it to synchronize, waiting for what it writes, and reading its
// log, host log and history.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted_modem.h"
#include "support/e2e_harness.h"

namespace horalta::test {

using namespace std::chrono_literals;

// A set lands on the marked second: a set a second off, or none, fails; how
// close it comes (slower under a sanitizer or on a loaded machine) is
// bench/sync_accuracy's figure. The logged error is held to the same.
constexpr int64_t kSetBoundNs = 500'000'000;
constexpr double kErrorBoundSeconds = 0.5;

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text's lines, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Starts the program and hands it the menu's Synchronization (--sync),
// retrying while its command socket is not up yet. The first idle tick arms
// the start-up check; asking after it keeps that check from following the
// menu run (its arming would drop the menu run's notice from the log).
inline bool StartAndSync(E2eHarness& run, const std::vector<std::string>& extraEnv = {}) {
  if (!run.StartProgram({}, extraEnv)) return false;
  std::this_thread::sleep_for(2s);
  return E2eHarness::WaitFor(
      [&] { return run.RunCommand({"--sync"}, 20s, extraEnv).exitCode == 0; }, 20s, 200ms);
}

// A menu run of the German service against a scripted modem linked beside
// the run's files, the PC clock offsetNs off. The program runs in UTC: the
// scripted codes are the service's own, whatever the zone.
inline bool StartWithScriptedModem(E2eHarness& run, std::unique_ptr<ScriptedModem>& modem,
                                   std::vector<ScriptedModem::Line> script, bool silentAfter,
                                   int64_t offsetNs) {
  const std::string link = run.Root() + "/com-scripted";
  modem = std::make_unique<ScriptedModem>(link, std::move(script), silentAfter);
  if (!modem->Ready()) return false;
  // The scripted service never measures the line: without the echo the
  // run locks on to its first code, as the scripts expect.
  run.Ini().Set("Country", "3").Set("EchoMark", "0");
  return run.SetClockOffsetNs(offsetNs) && StartAndSync(run, {"HORALTA_COM1=" + link, "TZ=UTC"});
}

inline bool WaitForStderr(E2eHarness& run, const std::string& text,
                          std::chrono::milliseconds timeout) {
  return E2eHarness::WaitFor([&] { return Contains(run.ProgramStderrText(), text); }, timeout);
}

inline bool WaitForLog(E2eHarness& run, const std::string& text,
                       std::chrono::milliseconds timeout) {
  return E2eHarness::WaitFor([&] { return Contains(run.ReadHomeFile("ZEBW.LOG"), text); }, timeout);
}

// The offset the clock file holds, without drift: the PC clock minus the
// true time.
inline std::optional<int64_t> ClockFileOffsetNs(const E2eHarness& run) {
  const auto state = ReadVirtualClock(run.ClockFile());
  if (!state) return std::nullopt;
  return state->offsetNs;
}

struct SyncLine {
  int first = 0, second = 0, year = 0;  // the date fields in the line's order
  int hour = 0, minute = 0, sec = 0;
  double errorSeconds = 0;
};

// The last "dd/mm/yy hh:mm:ss  +e.ee Synchronization" line of ZEBW.LOG.
inline std::optional<SyncLine> LastSyncLine(const std::string& log) {
  static const std::regex pattern(
      R"((\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)  ([+-]\d+\.\d\d) Synchronization\n)");
  std::optional<SyncLine> last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    SyncLine line;
    line.first = std::stoi(m[1]);
    line.second = std::stoi(m[2]);
    line.year = std::stoi(m[3]);
    line.hour = std::stoi(m[4]);
    line.minute = std::stoi(m[5]);
    line.sec = std::stoi(m[6]);
    line.errorSeconds = std::stod(m[7]);
    last = line;
  }
  return last;
}

// The civil time of now in a time zone (the program's TZ).
inline tm LocalTimeIn(const std::string& zone, time_t when) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", zone.c_str(), 1);
  tzset();
  tm t{};
  localtime_r(&when, &t);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return t;
}

// A little-endian signed 32-bit field of the history file.
inline int32_t HistoryField(const std::string& his, size_t offset) {
  if (his.size() < offset + 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(his[offset + size_t(i)]);
  return int32_t(v);
}

// CPU time (user and system) the process has used, in seconds.
inline double CpuSeconds(pid_t pid) {
  const std::string stat = [&] {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::string();
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  }();
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    const size_t space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return -1;
  // Fields 14 and 15 of the file, counted from the state (field 3).
  return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace horalta::test
