/*
 * Runs the real program end to end in a temporary directory of its own, with simulated modems on
 * its COM ports, a virtual clock kept in a file and, when a test asks for it, a clock helper that
 * steps that clock. Each of these is a child process whose owner stops and reaps it. Simulators
 * and helper have to be started before the program, because its environment is built from what has
 * been started at that moment. A step that fails returns false and leaves its reason in the
 * harness's error text. At the end the children are stopped first, then their error output is
 * searched for sanitizer reports, and last the directory is removed.
 */
#include "support/e2e_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/e2e_modem_client.h"
#include "support/test_env.h"

extern char** environ;

namespace horalta::test {

namespace {

using Clock = std::chrono::steady_clock;

// The casts matter: std::tolower is undefined for negative values, which a plain char holds for
// bytes above 127 where char is signed.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An entry without '=' is its own name, since find then returns npos and substr takes the whole
// string.
std::string EnvName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Our variables are always set by the harness, never inherited.
bool IsHarnessVariable(const std::string& name) {
  // rfind with position 0 can match at the start alone, so this is a prefix test. It keeps a
  // HORALTA_CLOCK or HORALTA_COM1 from the developer's shell out of the program's environment.
  return name == "QT_QPA_PLATFORM" || name == "XDG_RUNTIME_DIR" || name.rfind("HORALTA_", 0) == 0;
}

// The pointers borrow the strings' storage, so the argument must stay alive and unchanged while
// the result is in use. The closing null is the end mark that posix_spawn expects in both argv and
// envp.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Flushing first makes a write error, such as a full disk, show in the result instead of being
  // lost in the destructor.
  return static_cast<bool>(out.flush());
}

}  // namespace

// The default settings use these in order as Host1 to Host5.
const std::array<const char*, 5> kSimulatorHostNumbers{
    "1-303-4944774", "31-555-0101", "32-2-3730320", "49-531-512038", "43-555-0104"};

// ---------------------------------------------------------------- ZEB.INI

const std::array<const char*, 38>& ZebIni::KeyOrder() {
  // The order is that of the lines in the written file, and it is also where Set puts back a
  // removed key. The constructor pairs its values with these names by index, so a key added or
  // moved here needs the same change there.
  static const std::array<const char*, 38> kKeys{
      "Com",        "Country",   "Baud",    "Command",  "DialType",  "Line",
      "Host1",      "Host2",     "Host3",   "Host4",    "Host5",     "Interval",
      "Wait",       "Interrupt", "Options", "Machine",  "Font",      "Color",
      "Style",      "Position",  "NoTitle", "TopMost",  "AutoClose", "GoodAberration",
      "AdjustTime", "AdjustInt", "Correct", "TdkWait",  "Power",     "ShowDate",
      "OS",         "M.M.Timer", "TAPI",    "Location", "UseArea",   "Device",
      "Tray",       "3D"};
  return kKeys;
}

ZebIni::ZebIni() {
  const std::array<const char*, 38> values{"1",
                                           "0",
                                           "9600",
                                           "ATZ",
                                           "T",
                                           "0,",
                                           kSimulatorHostNumbers[0],
                                           kSimulatorHostNumbers[1],
                                           kSimulatorHostNumbers[2],
                                           kSimulatorHostNumbers[3],
                                           kSimulatorHostNumbers[4],
                                           "7",
                                           "30",
                                           "5",
                                           "0,0,0,0,1,1,1,1,2",
                                           "IBM",
                                           "Courier New",
                                           "12632256",
                                           "1,700,1,128",
                                           "50,44,204,196,0,0,0",
                                           "0",
                                           "0",
                                           "0",
                                           "0",
                                           "0",
                                           "12",
                                           "0",
                                           "30",
                                           "1",
                                           "0",
                                           "NT",
                                           "1",
                                           "0",
                                           "",
                                           "0",
                                           "",
                                           "0",
                                           "1"};
  for (size_t i = 0; i < values.size(); ++i) entries_.emplace_back(KeyOrder()[i], values[i]);
}

// Matches keys without regard to case and changes the value in place, so an existing entry keeps
// its position and spelling. Returning the object lets a test chain several changes.
ZebIni& ZebIni::Set(std::string_view key, std::string value) {
  for (auto& entry : entries_) {
    if (EqualNoCase(entry.first, key)) {
      entry.second = std::move(value);
      return *this;
    }
  }
  // A removed known key goes back to its place; an unknown one at the end.
  const auto& order = KeyOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    if (!EqualNoCase(order[i], key)) continue;
    size_t at = 0;
    // Finds the first entry that ranks after the key. With Host2 (rank 7) removed, the walk passes
    // Com to Host1 (ranks 0 to 6) and stops at Host3 (rank 8), so Host2 goes back between them.
    while (at < entries_.size()) {
      // An unknown entry keeps this rank, which is above that of every known key, so a known key
      // is put in front of it.
      size_t rank = order.size();
      for (size_t j = 0; j < order.size(); ++j) {
        if (EqualNoCase(order[j], entries_[at].first)) rank = j;
      }
      if (rank > i) break;
      ++at;
    }
    // The entry gets the table's spelling, whatever case the caller used.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                    {order[i], std::move(value)});
    return *this;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  return *this;
}

// Removing a key that is absent changes nothing. A removed key has no line at all in the file,
// which is a different test case from a key with an empty value.
ZebIni& ZebIni::Remove(std::string_view key) {
  std::erase_if(entries_, [&](const auto& entry) { return EqualNoCase(entry.first, key); });
  return *this;
}

// Gives nullopt for an absent key and an empty string for one that is present without a value.
std::optional<std::string> ZebIni::Get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (EqualNoCase(entry.first, key)) return entry.second;
  }
  return std::nullopt;
}

std::string ZebIni::Text() const {
  std::string text = "[ZEB]\n";
  for (const auto& [key, value] : entries_) text += key + "=" + value + "\n";
  return text;
}

// Binary mode keeps the line ends exactly as Text built them.
bool ZebIni::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Text();
  return static_cast<bool>(out.flush());
}

// Reads leniently: a missing file gives an empty map, a line that is neither a header nor an
// assignment is skipped, and assignments before the first header go under the empty section name.
// Keys keep their case here, unlike in ZebIni, and a repeated key keeps its last value.
std::map<std::string, std::map<std::string, std::string>> ReadIniFile(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::ifstream in(path, std::ios::binary);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      // Creates the section even if no key follows, so a test can tell an empty section from an
      // absent one.
      sections[section];
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      // Splits at the first '=', so a value may contain more of them: "A=B=C" gives key A with
      // value "B=C". Spaces around the sign are kept.
      sections[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return sections;
}

// ---------------------------------------------------------- virtual clock

bool WriteVirtualClock(const std::string& path, const VirtualClockState& state) {
  // The state is written beside the target and then renamed over it. As both are in one directory,
  // the rename replaces the file in one step, and another process reading it meanwhile gets the
  // old line or the new one, never half of one.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << state.offsetNs;
    // A clock without drift is written as its offset alone, since the reference time has no effect
    // then. With drift, the line has three numbers: offset, drift and reference time.
    if (state.driftPpb != 0) out << ' ' << state.driftPpb << ' ' << state.refNs;
    out << '\n';
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// A missing file counts as a clock with the default state, not as an error. An offset alone means
// no drift, while a drift without its reference time, or anything after the third number, is
// refused.
std::optional<VirtualClockState> ReadVirtualClock(const std::string& path) {
  std::ifstream in(path);
  if (!in) return VirtualClockState{};
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  VirtualClockState state;
  if (!(fields >> state.offsetNs)) return std::nullopt;
  if (fields >> state.driftPpb) {
    if (!(fields >> state.refNs)) return std::nullopt;
  } else {
    state.driftPpb = 0;
  }
  std::string rest;
  if (fields >> rest) return std::nullopt;
  return state;
}

std::optional<int64_t> VirtualOffsetNowNs(const std::string& path) {
  const auto state = ReadVirtualClock(path);
  if (!state) return std::nullopt;
  const long double elapsed = static_cast<long double>(RealNowNs() - state->refNs);
  // The drift is in parts per billion of the time since the reference. At 3000 ppb, one hour
  // (3.6e12 ns) adds 10800000 ns, or 10.8 ms, to the stored offset.
  return state->offsetNs + std::llround(elapsed * state->driftPpb / 1e9L);
}

// --------------------------------------------------------------- processes

ChildProcess::~ChildProcess() { Stop(); }

// The source is left without a pid, so its destructor finds nothing to stop and the child has a
// single owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be stopped before its pid is overwritten, or it would go on
    // running with nobody to reap it.
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

// Polls without blocking and reaps the child when it has ended. The status is kept from then on
// and the pid is not waited for again, as the system may give a reaped pid to another process. A
// child that was never started counts as not running.
bool ChildProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin. Nullopt means that
// the time ran out with the child still running, or that there never was a child. The child is
// polled before the deadline is tested, so a timeout of zero still notices one that has ended.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Asks with SIGTERM, then forces with SIGKILL once the grace time is over. It may be called again
// on a stopped child, and then just returns the stored status.
std::optional<int> ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return std::nullopt;
  if (Running()) {
    kill(pid_, SIGTERM);
    if (!Wait(grace)) {
      kill(pid_, SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught or ignored, so this wait needs no timeout. It also reaps the
      // child, which would otherwise stay a zombie.
      if (waitpid(pid_, &status, 0) == pid_) status_ = status;
    }
  }
  return status_;
}

// Starts a child with exactly the given environment, nothing being added from the test's own. The
// path in argv[0] is used as it stands, since posix_spawn does not search PATH. Output is
// appended, so a program started twice in one run keeps the text of both starts in the same files.
ChildProcess Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& stdoutPath, const std::string& stderrPath,
                   std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and need not set errno, so the message is made
  // from rc.
  if (rc != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return ChildProcess();
  }
  return ChildProcess(pid);
}

// The guard that keeps the program off the machine's real clock. The last HORALTA_CLOCK entry
// decides, and a file name must follow the prefix: "HORALTA_CLOCK=virtual:" alone is refused.
bool HasVirtualClock(const std::vector<std::string>& env) {
  const std::string prefix = "HORALTA_CLOCK=virtual:";
  const std::string* last = nullptr;
  for (const std::string& entry : env) {
    if (EnvName(entry) == "HORALTA_CLOCK") last = &entry;
  }
  return last && last->rfind(prefix, 0) == 0 && last->size() > prefix.size();
}

// An environment variable that is set and not empty takes the place of the path compiled in, so
// the same tests can run against another build.
std::string HoraltaBinary() {
  const char* env = std::getenv("HORALTA_BIN");
  return env && *env ? env : HORALTA_BIN;
}

std::string ModemsimBinary() {
  const char* env = std::getenv("HORALTA_MODEMSIM_BIN");
  return env && *env ? env : HORALTA_MODEMSIM_BIN;
}

std::string ClockHelperBinary() {
  const char* env = std::getenv("HORALTA_CLOCKD_BIN");
  return env && *env ? env : HORALTA_CLOCKD_BIN;
}

// ----------------------------------------------------------------- a run

E2eHarness::E2eHarness(const std::string& name) : root_(MakeTempDir(name)) {
  mkdir(Home().c_str(), 0755);
  // The XDG rules want the runtime directory open to its owner alone, hence the narrower mode.
  mkdir((root_ + "/runtime").c_str(), 0700);
}

E2eHarness::~E2eHarness() {
  // The children must have ended before their error files are read, because a sanitizer may write
  // its report, such as one on leaks, just as the process exits.
  StopAll();
  if (const std::string reports = SanitizerReports(); !reports.empty()) ADD_FAILURE() << reports;
  const char* keep = std::getenv("HORALTA_E2E_KEEP");
  // Only the exact value 1 keeps the directory; any other value removes it.
  if (keep && std::string(keep) == "1") {
    std::fprintf(stderr, "e2e harness: kept %s\n", root_.c_str());
  } else {
    RemoveTree(root_);
  }
}

// Always returns false, so a caller can store the reason and leave in one statement.
bool E2eHarness::Fail(const std::string& text) {
  error_ = text;
  return false;
}

bool E2eHarness::WriteIni() {
  if (!ini_.WriteTo(Home() + "/ZEB.INI")) return Fail("cannot write " + Home() + "/ZEB.INI");
  return true;
}

bool E2eHarness::SetClockOffsetNs(int64_t offsetNs, int64_t driftPpb) {
  // The reference time is the present moment, so the drift starts from nothing here and the clock
  // reads exactly offsetNs now.
  if (!WriteVirtualClock(ClockFile(), {offsetNs, driftPpb, RealNowNs()})) {
    return Fail("cannot write " + ClockFile());
  }
  return true;
}

bool E2eHarness::SpawnSimulator(const std::vector<std::string>& args, int com,
                                ChildProcess& simulator, std::string& device) {
  int pipeFds[2];
  // Both pipe ends close by themselves in the child. The copy made on descriptor 1 does not
  // inherit that flag and stays open as the simulator's standard output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> argv{ModemsimBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--link", ComLink(com), "--log", SimulatorLog(com)});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  const std::string errPath =
      root_ + (com == 1 ? "/modemsim.err" : "/modemsim-com" + std::to_string(com) + ".err");
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  auto cargs = CStrings(argv);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end. Otherwise read would not report the end of the pipe
  // when the simulator dies early, and the loop below would run its full ten seconds.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return Fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  simulator = ChildProcess(pid);

  // The first line of its output is the device path.
  std::string line;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // The line may arrive in pieces, so they are gathered until a newline shows up. The short poll
  // brings the loop back to its deadline test every 100 ms while the simulator is silent.
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (line.find('\n') == std::string::npos) {
    simulator.Stop(std::chrono::seconds(5));
    // Resetting the handle makes this port count as having no simulator when the program's
    // environment is built.
    simulator = ChildProcess();
    return Fail("the simulator printed no device path: " + ReadFile(errPath));
  }
  device = line.substr(0, line.find('\n'));
  return true;
}

bool E2eHarness::StartClockHelper(const std::string& config, const std::vector<std::string>& args) {
  StopClockHelper();
  const std::string configPath = root_ + "/clockd.conf";
  if (!WriteText(configPath, config)) return Fail("cannot write " + configPath);
  struct stat st {};
  // The clock file is created just when absent, so an offset that the test has set before is kept.
  if (stat(ClockFile().c_str(), &st) != 0 && !SetClockOffsetNs(0)) return false;
  std::vector<std::string> argv{ClockHelperBinary(), "--virtual", ClockFile(), "--socket",
                                ClockHelperSocket(), "--config",  configPath};
  // The group whose members may step: root's, as a machine without the
  // package has no group horalta (a test may name another).
  if (std::find(args.begin(), args.end(), "--group") == args.end()) {
    argv.insert(argv.end(), {"--group", "0"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  // The helper gets an empty environment, so nothing from the developer's shell can change how it
  // behaves.
  clockHelper_ = Spawn(argv, {}, root_ + "/clockd.out", ClockHelperStderr(), error);
  if (!clockHelper_.Started()) return Fail(error);
  // The wait ends as soon as the socket exists or the helper has died, so a bad configuration is
  // reported at once instead of after ten seconds. Running is asked again afterwards to tell the
  // two apart.
  if (!WaitFor(
          [&] { return stat(ClockHelperSocket().c_str(), &st) == 0 || !clockHelper_.Running(); },
          std::chrono::seconds(10)) ||
      !clockHelper_.Running()) {
    StopClockHelper();
    return Fail("the clock helper did not start: " + ReadFile(ClockHelperStderr()));
  }
  return true;
}

// Prepares later starts to run under another user, and needs root for that. It belongs after
// StartSimulator, because the device is opened up to that user only if its path is already known.
bool E2eHarness::RunProgramAs(uid_t uid, gid_t gid) {
  if (geteuid() != 0) return Fail("only root can run the program as another user");
  // The user reaches the run's directory and the files the program reads;
  // its own files become the user's.
  bool ok = chmod(root_.c_str(), 0755) == 0;
  for (const std::string& path : {Home(), root_ + "/runtime"}) {
    // Once a step has failed, the following ones are skipped, so errno still belongs to the failed
    // step when the message is made.
    ok = ok && chown(path.c_str(), uid, gid) == 0;
  }
  if (!device_.empty()) ok = ok && chmod(device_.c_str(), 0666) == 0;
  if (!ok) return Fail(std::string("cannot hand the run to another user: ") + std::strerror(errno));
  // StartProgram and RunCommand put this in front of the program's path. The "--" ends setpriv's
  // own options, so the program's arguments are not taken for them.
  programPrefix_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                    "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  return true;
}

void E2eHarness::StopClockHelper() {
  clockHelper_.Stop(std::chrono::seconds(5));
  clockHelper_ = ChildProcess();
}

// Replaces a running simulator on COM1 and remembers its device, which RunProgramAs uses. The
// other ports go through StartSimulatorOn, which does not keep the device path.
bool E2eHarness::StartSimulator(const std::vector<std::string>& args) {
  StopSimulator();
  return SpawnSimulator(args, 1, simulator_, device_);
}

bool E2eHarness::StartSimulatorOn(int com, const std::vector<std::string>& args) {
  if (com < 2 || com > 4) return Fail("another simulator is for COM2 to COM4");
  // The ports COM2 to COM4 are held at index 0 to 2, which is why the range is checked first.
  ChildProcess& simulator = others_[size_t(com - 2)];
  simulator.Stop(std::chrono::seconds(5));
  std::string device;
  return SpawnSimulator(args, com, simulator, device);
}

void E2eHarness::StopSimulator() {
  simulator_.Stop(std::chrono::seconds(5));
  simulator_ = ChildProcess();
  device_.clear();
}

std::string E2eHarness::ComLink(int com) const { return root_ + "/com" + std::to_string(com); }

std::string E2eHarness::SimulatorLog(int com) const {
  return root_ + (com == 1 ? "/modemsim.log" : "/modemsim-com" + std::to_string(com) + ".log");
}

// Builds the list in layers: the inherited variables without the harness's own, then the fixed
// settings, the ports, the helper and the library path, and last the test's extras. The order
// matters because an extra has to be able to replace anything set before it.
std::vector<std::string> E2eHarness::ProgramEnvironment(
    const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!IsHarnessVariable(EnvName(entry))) env.push_back(entry);
  }
  env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "HORALTA_NONINTERACTIVE=1", "HORALTA_TRACE=1",
                         "HORALTA_CLOCK=virtual:" + ClockFile(), "HORALTA_HOME=" + Home(),
                         "XDG_RUNTIME_DIR=" + root_ + "/runtime"});
  for (int com = 1; com <= 4; ++com) {
    const bool simulated = com == 1 ? simulator_.Started() : others_[size_t(com - 2)].Started();
    const std::string n = std::to_string(com);
    // A port without a simulator is pointed at a name inside the run's directory instead of being
    // left out, so the program is told explicitly where each of the four ports is.
    env.push_back("HORALTA_COM" + n + "=" +
                  (simulated ? ComLink(com) : root_ + "/no-such-com" + n));
  }
  // Only ever this run's own helper, which steps the virtual clock.
  if (clockHelper_.Started()) env.push_back("HORALTA_CLOCKD=" + ClockHelperSocket());
#ifdef HORALTA_SERVICE_LIBRARY_DIR
  // An inherited library path is dropped, not extended, so the libraries in the test's directory
  // are not mixed with those of the shell.
  std::erase_if(env, [](const std::string& entry) { return EnvName(entry) == "LD_LIBRARY_PATH"; });
  env.push_back("LD_LIBRARY_PATH=" HORALTA_SERVICE_LIBRARY_DIR);
#endif
  for (const std::string& extra : extraEnv) {
    const std::string name = EnvName(extra);
    // The old entry is erased first so that a name occurs once; with duplicates, which one a
    // process sees depends on how it looks them up. If the extras repeat a name, the last one
    // stays.
    std::erase_if(env, [&](const std::string& entry) { return EnvName(entry) == name; });
    env.push_back(extra);
  }
  return env;
}

bool E2eHarness::StartProgram(const std::vector<std::string>& args,
                              const std::vector<std::string>& extraEnv) {
  const std::vector<std::string> env = ProgramEnvironment(extraEnv);
  // Tested on the finished list, because an extra variable may have replaced the harness's own
  // HORALTA_CLOCK.
  if (!HasVirtualClock(env)) {
    // Never run the program on the machine's real clock.
    ADD_FAILURE() << "e2e harness: refusing to start horalta without HORALTA_CLOCK=virtual:FILE";
    return Fail("refused: HORALTA_CLOCK is not virtual:FILE");
  }
  if (program_.Running()) return Fail("horalta already runs");
  // The settings are written anew at each start, so changes a test made to them since the last
  // start take effect, and whatever the program saved in ZEB.INI is overwritten.
  if (!WriteIni()) return false;
  struct stat st {};
  if (stat(ClockFile().c_str(), &st) != 0 && !SetClockOffsetNs(0)) return false;
  if (!programPrefix_.empty()) {
    struct stat home {};
    const std::string ini = Home() + "/ZEB.INI";
    // The harness has just written the file as root, so it takes over the owner of the home
    // directory, which RunProgramAs set. Without that the program could not save its settings.
    if (stat(Home().c_str(), &home) != 0 || chown(ini.c_str(), home.st_uid, home.st_gid) != 0) {
      return Fail("cannot hand " + ini + " to the program's user");
    }
  }
  std::vector<std::string> argv = programPrefix_;
  argv.push_back(HoraltaBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  program_ = Spawn(argv, env, ProgramStdout(), ProgramStderr(), error);
  if (!program_.Started()) return Fail(error);
  return true;
}

std::optional<int> E2eHarness::StopProgram(std::chrono::milliseconds grace) {
  return program_.Stop(grace);
}

std::optional<int> E2eHarness::WaitProgram(std::chrono::milliseconds timeout) {
  return program_.Wait(timeout);
}

// Runs one command to its end and collects its output. Unlike StartProgram, it writes neither
// ZEB.INI nor the clock file, and it may be used while the program runs. After a timeout or a
// death by signal, exitCode keeps its initial value, and what was printed until then is still
// returned.
CommandResult E2eHarness::RunCommand(const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout,
                                     const std::vector<std::string>& extraEnv) {
  CommandResult result;
  const std::vector<std::string> env = ProgramEnvironment(extraEnv);
  if (!HasVirtualClock(env)) {
    ADD_FAILURE() << "e2e harness: refusing to start horalta without HORALTA_CLOCK=virtual:FILE";
    Fail("refused: HORALTA_CLOCK is not virtual:FILE");
    return result;
  }
  // The counter gives each command its own output files, so their texts do not run together.
  const std::string base = root_ + "/command-" + std::to_string(++commands_);
  std::vector<std::string> argv = programPrefix_;
  argv.push_back(HoraltaBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ChildProcess child = Spawn(argv, env, base + ".out", base + ".err", error);
  if (!child.Started()) {
    Fail(error);
    return result;
  }
  const auto status = child.Wait(timeout);
  if (!status) {
    child.Stop(std::chrono::seconds(2));
    Fail("horalta " + (args.empty() ? std::string() : args[0]) + " did not end in time");
  } else if (WIFEXITED(*status)) {
    result.exitCode = WEXITSTATUS(*status);
  }
  result.out = ReadFile(base + ".out");
  result.err = ReadFile(base + ".err");
  return result;
}

bool E2eHarness::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds poll) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // The condition is tested before the deadline, so it is tried at least once even with a
    // timeout of zero, and once more after the last sleep.
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

bool E2eHarness::HomeFileExists(const std::string& name) const {
  struct stat st {};
  return stat((Home() + "/" + name).c_str(), &st) == 0;
}

std::string E2eHarness::ReadHomeFile(const std::string& name) const {
  return ReadFile(Home() + "/" + name);
}

// A file that cannot be opened gives an empty string, the same as an empty file; HomeFileExists
// tells the two apart for files in the home directory.
std::string E2eHarness::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks through the .err files directly in the run's directory and returns an empty string if none
// holds a report. The destructor turns anything else into a test failure.
std::string E2eHarness::SanitizerReports() const {
  // Every sanitizer ends its report with a "SUMMARY: ...Sanitizer" line; the
  // report starts at its first "==PID==" line, a ThreadSanitizer warning or a
  // runtime error.
  static const std::regex kSummary("^SUMMARY: [A-Za-z]*Sanitizer");
  static const std::regex kStart("^(==[0-9]+==|WARNING: ThreadSanitizer|.*: runtime error: )");
  constexpr size_t kShown = 8000;
  std::string reports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
    if (entry.path().extension() != ".err") continue;
    const std::string text = ReadFile(entry.path().string());
    // A plain search first, which spares most files the regular expressions on every line.
    if (text.find("Sanitizer") == std::string::npos) continue;
    std::istringstream lines(text);
    std::string line;
    size_t at = 0, start = std::string::npos;
    bool summary = false;
    while (std::getline(lines, line)) {
      if (start == std::string::npos && std::regex_search(line, kStart)) start = at;
      if (std::regex_search(line, kSummary)) summary = true;
      // Keeps the byte offset of the next line, counting the newline that getline removed: after a
      // first line of 10 characters, the second starts at 11.
      at += line.size() + 1;
    }
    // The word alone is not enough, as a program may print it for other reasons; the summary line
    // is what marks a report.
    if (!summary) continue;
    // If no known first line was found, the text is shown from the beginning of the file.
    if (start == std::string::npos) start = 0;
    reports += entry.path().filename().string() + ":\n" + text.substr(start, kShown) + "\n";
  }
  return reports;
}

// The program goes first, while its modems and helper are still there, so it does not lose them
// during its own shutdown. It also gets the longest grace time, ten seconds against five.
void E2eHarness::StopAll() {
  program_.Stop(std::chrono::seconds(10));
  StopSimulator();
  for (ChildProcess& other : others_) {
    other.Stop(std::chrono::seconds(5));
    other = ChildProcess();
  }
  StopClockHelper();
}

}  // namespace horalta::test
