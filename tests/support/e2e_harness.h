#pragma once
// The end-to-end harness: everything a test or benchmark needs to run the
// real `horalta` against `horalta-modemsim`, and nothing it must not touch.
//
//   E2eHarness run("sync-basic");            // a fresh temporary directory
//   run.Ini().Set("Country", "3");           // a complete ZEB.INI, keys overridable
//   run.SetClockOffsetNs(2'500'000'000);     // the PC clock 2.5 s fast
//   ASSERT_TRUE(run.StartSimulator({"--season", "winter"})) << run.Error();
//   ASSERT_TRUE(run.StartProgram({"--minimized"})) << run.Error();
//   ASSERT_TRUE(run.RunCommand({"--sync"}).exitCode == 0);
//   ASSERT_TRUE(run.WaitFor([&] { return run.HomeFileExists("ZEBW.LOG"); },
//                           std::chrono::seconds(60)));
//   EXPECT_NEAR(*run.ClockOffsetNowNs(), 0, 50'000'000);
//   run.StopAll();                           // also done by the destructor
//
// Layout of the temporary directory (kept when HORALTA_E2E_KEEP=1):
//   home/            HORALTA_HOME: ZEB.INI and the files the program writes
//   clock            the virtual clock file (HORALTA_CLOCK=virtual:clock)
//   com1             the simulator's --link, given to the program as HORALTA_COM1
//   com2..com4       the links of simulators on the other ports, if started
//   clockd.sock      the clock helper's socket (StartClockHelper), clockd.err its stderr
//   runtime/         XDG_RUNTIME_DIR of the program, private to this run
//   horalta.out/.err the program's standard output and error
//   modemsim.log     the simulator's transcript (--log), modemsim.err its stderr;
//                    modemsim-comN.log and .err those of the one on COMn
//   command-N.out/.err  output of the Nth RunCommand
//
// The program is started only with HORALTA_CLOCK=virtual:... in its
// environment (checked on the final environment; without it the start
// fails the test and nothing is started), with QT_QPA_PLATFORM=offscreen,
// HORALTA_NONINTERACTIVE=1, HORALTA_TRACE=1, and all four HORALTA_COMn set:
// each COM port to its simulator's link, or to a path that does not exist
// where no simulator runs, so that no run ever opens this machine's own
// serial devices.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horalta::test {

// ---------------------------------------------------------------- ZEB.INI

// The dial-up numbers of Host1..Host5 that the simulator's rows 0..4 answer.
extern const std::array<const char*, 5> kSimulatorHostNumbers;

// A complete settings file: all 38 keys of section [ZEB] in the order the
// program writes them, with values that leave the program configured
// (Com=1, TAPI=0, Machine=IBM, OS=NT, Country=0, Options=0,0,0,0,1,1,1,1,2).
class ZebIni {
 public:
  ZebIni();
  // Replaces a key's value (key matched without case); an unknown key is
  // appended after the 38, so a test can also write one the program ignores.
  ZebIni& Set(std::string_view key, std::string value);
  // Leaves a key out of the file (to test a missing key).
  ZebIni& Remove(std::string_view key);
  std::optional<std::string> Get(std::string_view key) const;
  std::string Text() const;  // "[ZEB]\n" then "Key=Value\n" per key
  bool WriteTo(const std::string& path) const;

  // The 38 keys in write order.
  static const std::array<const char*, 38>& KeyOrder();

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Reads an INI file into section -> key -> value (keys as written).
std::map<std::string, std::map<std::string, std::string>> ReadIniFile(const std::string& path);

// ---------------------------------------------------------- virtual clock

// The file of HORALTA_CLOCK=virtual:FILE, one line "OFFSET_NS [DRIFT_PPB REF_NS]":
// PC clock = real clock + OFFSET_NS + DRIFT_PPB * (real - REF_NS) / 1e9.
struct VirtualClockState {
  int64_t offsetNs = 0;
  int64_t driftPpb = 0;  // 0: no drift (written without the last two fields)
  int64_t refNs = 0;
};

// Written whole to a new file and renamed over the old one.
bool WriteVirtualClock(const std::string& path, const VirtualClockState& state);
// A missing file reads as offset 0; nullopt when the file cannot be parsed.
std::optional<VirtualClockState> ReadVirtualClock(const std::string& path);
// The PC clock minus the real clock at this moment, drift included.
std::optional<int64_t> VirtualOffsetNowNs(const std::string& path);

// --------------------------------------------------------------- processes

// A started program, ended by its pid (SIGTERM, then SIGKILL after a grace
// period) and reaped with waitpid.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  bool Running();
  // Waits for the end; the wait status, or nullopt after the time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; returns the wait status.
  std::optional<int> Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Starts `argv` (argv[0] the program's path) with exactly `env`, standard
// input from /dev/null and standard output and error appended to the files.
ChildProcess Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& stdoutPath, const std::string& stderrPath,
                   std::string& error);

// True when `env` sets HORALTA_CLOCK to virtual:FILE with a non-empty FILE.
bool HasVirtualClock(const std::vector<std::string>& env);

// ----------------------------------------------------------------- a run

struct CommandResult {
  int exitCode = -1;  // -1: did not start, was killed, or timed out
  std::string out;
  std::string err;
};

class E2eHarness {
 public:
  explicit E2eHarness(const std::string& name = "horalta-e2e");
  ~E2eHarness();  // StopAll(), then removes the directory unless HORALTA_E2E_KEEP=1
  E2eHarness(const E2eHarness&) = delete;
  E2eHarness& operator=(const E2eHarness&) = delete;

  // Paths of the layout above.
  const std::string& Root() const { return root_; }
  std::string Home() const { return root_ + "/home"; }
  std::string ClockFile() const { return root_ + "/clock"; }
  std::string ComLink(int com = 1) const;
  std::string SimulatorLog(int com = 1) const;
  std::string ProgramStdout() const { return root_ + "/horalta.out"; }
  std::string ProgramStderr() const { return root_ + "/horalta.err"; }
  // The text of the last failure of a call below.
  const std::string& Error() const { return error_; }

  // The settings written to home/ZEB.INI by StartProgram (or WriteIni).
  ZebIni& Ini() { return ini_; }
  bool WriteIni();
  // Writes the clock file now (StartProgram writes offset 0 if never set).
  bool SetClockOffsetNs(int64_t offsetNs, int64_t driftPpb = 0);
  std::optional<int64_t> ClockOffsetNowNs() const { return VirtualOffsetNowNs(ClockFile()); }

  // Starts horalta-modemsim with `args` plus --link com1 and --log.
  bool StartSimulator(const std::vector<std::string>& args = {});
  // Starts another simulator, for COM port com (2 to 4), linked at comN;
  // it runs until StopAll.
  bool StartSimulatorOn(int com, const std::vector<std::string>& args = {});
  const std::string& SimulatorDevice() const { return device_; }
  pid_t SimulatorPid() const { return simulator_.Pid(); }
  bool SimulatorRunning() { return simulator_.Running(); }
  void StopSimulator();

  // Starts the clock helper, horalta-clockd --virtual on the run's clock
  // file, listening at ClockHelperSocket(), with `config` written to
  // clockd.conf (its policy; empty: the defaults) and `args` added (the
  // group of callers it allows is root's unless `args` names one). The
  // programs started afterwards set the clock through it (HORALTA_CLOCKD).
  bool StartClockHelper(const std::string& config = "", const std::vector<std::string>& args = {});
  void StopClockHelper();
  std::string ClockHelperSocket() const { return root_ + "/clockd.sock"; }
  std::string ClockHelperStderr() const { return root_ + "/clockd.err"; }

  // Runs the programs started from now on as another user (root only): the
  // run's home, runtime directory and the simulator's device are handed to
  // that user, and the program is started through setpriv.
  bool RunProgramAs(uid_t uid, gid_t gid);

  // The environment horalta gets: this process's, less our variables, plus
  // the fixed ones above, then `extraEnv` ("NAME=VALUE", overriding).
  std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extraEnv = {}) const;
  // Writes ZEB.INI (and the clock file if missing) and starts horalta
  // (HORALTA_BIN, or the environment's HORALTA_BIN) with `args`.
  bool StartProgram(const std::vector<std::string>& args = {},
                    const std::vector<std::string>& extraEnv = {});
  pid_t ProgramPid() const { return program_.Pid(); }
  bool ProgramRunning() { return program_.Running(); }
  // SIGTERM, SIGKILL after the grace; the wait status.
  std::optional<int> StopProgram(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Waits for the program to end by itself; the wait status.
  std::optional<int> WaitProgram(std::chrono::milliseconds timeout);

  // Runs another horalta with `args` (e.g. {"--sync"}) in the same
  // environment and waits for it; killed after the time-out.
  CommandResult RunCommand(const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20),
                           const std::vector<std::string>& extraEnv = {});

  // Polls `condition` every `poll` until it holds (true) or the time-out.
  static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(50));

  // Files the program wrote in home/ (ZEBW.LOG, ZEBWHOST.LOG, ZEBW.HIS, ZEB.INI).
  bool HomeFileExists(const std::string& name) const;
  std::string ReadHomeFile(const std::string& name) const;  // empty when missing
  std::string ReadFile(const std::string& path) const;
  std::string ProgramStderrText() const { return ReadFile(ProgramStderr()); }

  void StopAll();

  // What a sanitizer reported in the standard error of a program this run
  // started (empty when nothing): the programs run under the suite's
  // sanitizer, and their reports would pass unseen in files the run removes.
  // The destructor fails the test with them.
  std::string SanitizerReports() const;

 private:
  bool Fail(const std::string& text);
  bool SpawnSimulator(const std::vector<std::string>& args, int com, ChildProcess& simulator,
                      std::string& device);

  std::string root_;
  std::string error_;
  std::string device_;
  ZebIni ini_;
  ChildProcess simulator_;
  std::array<ChildProcess, 3> others_;  // COM2..COM4
  ChildProcess clockHelper_;
  std::vector<std::string> programPrefix_;  // setpriv and its options, or nothing
  ChildProcess program_;
  int commands_ = 0;
};

// The program under test, the simulator and the clock helper: the build's
// paths, or the environment's HORALTA_BIN, HORALTA_MODEMSIM_BIN and
// HORALTA_CLOCKD_BIN.
std::string HoraltaBinary();
std::string ModemsimBinary();
std::string ClockHelperBinary();

}  // namespace horalta::test
