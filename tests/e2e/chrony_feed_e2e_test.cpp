// A call that feeds chronyd: a chronyd of the test's own (-x: it never
// touches the clock) with a SOCK reference clock in a private directory,
// the real program against the simulator on the virtual clock, and then
// chronyc asked what chronyd made of the samples.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "e2e/correction_seed.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

// The PC clock this far behind the true time: chronyd takes a sample only
// when its timestamp is not in its own future, and the program stamps each
// sample with the PC clock's reading.
constexpr int64_t kPcBehindNs = -3'000'000'000;
constexpr double kOffsetBoundSeconds = 0.2;

// The machine's chrony, or the package scripts/setup.sh unpacked into the
// build directory (installing it would replace the machine's time service).
std::string FindProgram(const std::string& name) {
  const std::string unpacked = HORALTA_CHRONY_UNPACKED;
  const std::vector<std::string> dirs{
      "/usr/sbin",          "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", unpacked + "/usr/sbin",
      unpacked + "/usr/bin"};
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> BaseEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// A chronyd with nothing but the SOCK reference clock: no NTP port, no
// command port but its Unix socket, all its files in `dir`.
class TestChronyd {
 public:
  explicit TestChronyd(std::string dir) : dir_(std::move(dir)) {}

  std::string Socket() const { return dir_ + "/h.sock"; }
  std::string CommandSocket() const { return dir_ + "/chronyc.sock"; }

  bool Start(const std::string& chronyd, std::string& error) {
    // chronyd refuses a directory for its sockets that others can enter.
    if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make " + dir_;
      return false;
    }
    chmod(dir_.c_str(), 0700);
    std::ofstream conf(dir_ + "/chrony.conf");
    conf << "refclock SOCK " << Socket() << " refid DIAL\n"
         << "pidfile " << dir_ << "/chronyd.pid\n"
         << "bindcmdaddress " << CommandSocket() << "\n"
         << "cmdport 0\n"
         << "port 0\n";
    conf.close();
    std::vector<std::string> argv{chronyd, "-x", "-d", "-f", dir_ + "/chrony.conf"};
    if (geteuid() == 0) {
      // Stays root, which owns the directory.
      argv.insert(argv.end(), {"-u", "root"});
    } else {
      // The user's own chronyd: no privileges to drop, none needed with -x.
      const passwd* user = getpwuid(geteuid());
      argv.insert(argv.end(), {"-U", "-u", user ? user->pw_name : "nobody"});
    }
    process_ = Spawn(argv, BaseEnvironment(), dir_ + "/chronyd.out", dir_ + "/chronyd.err", error);
    if (!process_.Started()) return false;
    struct stat st {};
    if (!E2eHarness::WaitFor([&] { return stat(Socket().c_str(), &st) == 0; }, 15s)) {
      error = "chronyd made no socket: " + Output();
      return false;
    }
    return true;
  }

  std::string Output() const {
    std::ifstream in(dir_ + "/chronyd.err");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ChildProcess& Process() { return process_; }

 private:
  std::string dir_;
  ChildProcess process_;
};

struct RefclockRow {
  int reach = 0;               // the reach register (printed in octal)
  double measuredSeconds = 0;  // the last sample: local clock minus the source
};

// `chronyc -c sources`, the DIAL row: "#,?,DIAL,0,4,377,14,-3.0,-3.0,0.00001".
std::optional<RefclockRow> DialRow(const std::string& csv) {
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() < 10 || fields[2] != "DIAL") continue;
    RefclockRow row;
    row.reach = std::stoi(fields[5], nullptr, 8);
    row.measuredSeconds = std::stod(fields[8]);
    return row;
  }
  return std::nullopt;
}

std::string RunChronyc(const std::string& chronyc, const std::string& socket,
                       const std::string& base) {
  std::string error;
  ChildProcess child = Spawn({chronyc, "-h", socket, "-c", "sources"}, BaseEnvironment(),
                             base + ".out", base + ".err", error);
  if (!child.Started() || !child.Wait(10s)) return {};
  std::ifstream in(base + ".out");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChronyFeed, NistCallFeedsChronydAndLeavesTheClockAndHistory) {
  const std::string chronyd = FindProgram("chronyd");
  const std::string chronyc = FindProgram("chronyc");
  if (chronyd.empty() || chronyc.empty()) GTEST_SKIP() << "chrony is not installed";

  E2eHarness run("horalta-e2e-chrony");
  TestChronyd daemon(run.Root() + "/chrony");
  std::string error;
  ASSERT_TRUE(daemon.Start(chronyd, error)) << error;

  run.Ini().Set("FeedChrony", "1").Set("ChronySocket", daemon.Socket());
  ASSERT_TRUE(run.SetClockOffsetNs(kPcBehindNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  ASSERT_TRUE(StartAndSync(run, {"TZ=UTC"})) << run.Error();

  // NIST's call: the marks of its 40 s, then the line.
  ASSERT_TRUE(WaitForLog(run, "Fed to chrony", 120s))
      << run.ReadHomeFile("ZEBW.LOG") << run.ProgramStderrText();
  static const std::regex fed(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d  ([+-]\d+\.\d\d) Fed to chrony\n)");
  std::smatch m;
  const std::string log = run.ReadHomeFile("ZEBW.LOG");
  ASSERT_TRUE(std::regex_search(log, m, fed)) << log;
  EXPECT_NEAR(std::stod(m[1]), -kPcBehindNs / 1e9, kOffsetBoundSeconds) << log;
  EXPECT_FALSE(Contains(log, "Synchronization")) << log;

  // Nothing set, nothing booked: the clock file as it was, no last
  // synchronization in the history.
  const auto offset = ClockFileOffsetNs(run);
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, kPcBehindNs);
  EXPECT_EQ(HistoryField(run.ReadHomeFile("ZEBW.HIS"), 12), 0);
  const std::string err = run.ProgramStderrText();
  EXPECT_FALSE(Contains(err, "run: clock set")) << err;
  EXPECT_GE(Occurrences(err, "chrony: mark fed"), 20) << err;

  // chronyd took the samples: the reference clock reachable, the local
  // clock (as the samples' timestamps have it) behind by what the PC's is.
  std::optional<RefclockRow> row;
  int asked = 0;
  const bool reached = E2eHarness::WaitFor(
      [&] {
        row = DialRow(RunChronyc(chronyc, daemon.CommandSocket(),
                                 run.Root() + "/chronyc-" + std::to_string(++asked)));
        return row && row->reach != 0;
      },
      60s, 1s);
  ASSERT_TRUE(reached) << (row ? "reach 0" : "no DIAL row") << "\n" << daemon.Output();
  EXPECT_NEAR(row->measuredSeconds, kPcBehindNs / 1e9, kOffsetBoundSeconds);

  run.StopAll();

  // While chronyd is fed it keeps the drift too: a correction the history
  // asks for steps nothing.
  E2eHarness correction("horalta-e2e-chrony-correction");
  correction.Ini().Set("FeedChrony", "1").Set("ChronySocket", daemon.Socket());
  ASSERT_TRUE(correction.SetClockOffsetNs(0));
  ASSERT_TRUE(correction.WriteIni());
  const Record seeded = SeedHistory(correction.Home(), 237);
  ASSERT_TRUE(correction.StartProgram()) << correction.Error();
  // Asked until the running copy answers, which refuses it.
  CommandResult command;
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] {
        command = correction.RunCommand({"--correct"});
        return !Contains(command.err, "is not running");
      },
      20s, 200ms));
  EXPECT_EQ(command.exitCode, 1) << command.err;
  const auto correctionAsked = std::chrono::steady_clock::now();

  // A socket that is not chronyd's: nothing is dialed, and the user is told.
  E2eHarness refused("horalta-e2e-chrony-refused");
  const std::string planted = refused.Root() + "/planted.sock";
  std::ofstream(planted) << "a plain file";
  refused.Ini().Set("FeedChrony", "1").Set("ChronySocket", planted);
  ASSERT_TRUE(refused.StartSimulator()) << refused.Error();
  ASSERT_TRUE(StartAndSync(refused, {"TZ=UTC"})) << refused.Error();
  EXPECT_TRUE(WaitForStderr(refused, "box: ZEB: Can't send the time to chrony.", 30s))
      << refused.ProgramStderrText();
  EXPECT_TRUE(Contains(refused.ProgramStderrText(), planted + " is not a socket"));
  EXPECT_FALSE(Contains(refused.ReadFile(refused.SimulatorLog()), "ATD"));
  refused.StopAll();
  EXPECT_TRUE(Contains(refused.ReadHomeFile("ZEBW.LOG"), " Can't send the time to chrony.\n"))
      << refused.ReadHomeFile("ZEBW.LOG");

  // A correction would have stepped the clock by 2.37 s within seconds.
  std::this_thread::sleep_until(correctionAsked + 10s);
  correction.StopAll();
  EXPECT_TRUE(Contains(correction.ProgramStderrText(),
                       "box: Horalta: Can't correct your system time.\n\nchronyd keeps"))
      << correction.ProgramStderrText();
  EXPECT_EQ(ClockFileOffsetNs(correction), 0);
  EXPECT_FALSE(Contains(correction.ReadHomeFile("ZEBW.LOG"), "Correction"));
  EXPECT_EQ(ParseHistory(correction.ReadHomeFile("ZEBW.HIS")), seeded);

  daemon.Process().Stop();
}

}  // namespace
}  // namespace horalta::test
