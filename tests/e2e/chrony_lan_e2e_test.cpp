// The dialed time served to a network: a chronyd fed by a call serves NTP
// on a port of the loopback, a second chronyd takes the time from it as its
// client, and "horalta --status" says what the first makes of the dial-up
// source. Both chronyds run with -x (neither touches the clock), each with
// its files and command socket in a private directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "support/chrony_daemon.h"
#include "sync_run.h"

namespace horalta::test {
namespace {

// As in the feeding test: the PC clock behind, so that every sample's
// timestamp lies in the fed chronyd's past. That chronyd then takes its own
// clock for this far slow, and serves the time it believes true: its client
// finds itself as far behind.
constexpr int64_t kPcBehindNs = -3'000'000'000;
constexpr double kOffsetBoundSeconds = 0.2;

// The client's view, from "chronyc -c tracking" and "chronyc -c sources".
struct ClientView {
  std::string tracking, sources;
  bool referenceIsServer = false;  // Reference ID 7F000001, stratum 2
  double systemSlowSeconds = 0;    // how far its clock is behind NTP time
  bool serverSelectedAndReached = false;
};

ClientView AskClient(TestChronyc& chronyc, const TestChronyd& client) {
  ClientView view;
  view.tracking = chronyc.Ask(client.CommandSocket(), {"-c", "-n", "tracking"});
  view.sources = chronyc.Ask(client.CommandSocket(), {"-c", "-n", "sources"});
  // refid,name,stratum,reference time,system time (positive: slow),...
  for (const std::vector<std::string>& f : CsvRows(view.tracking)) {
    if (f.size() < 14) continue;
    view.referenceIsServer = f[0] == "7F000001" && f[1] == "127.0.0.1" && f[2] == "2";
    view.systemSlowSeconds = std::stod(f[4]);
  }
  // mode,state,name,stratum,poll,reach,...
  for (const std::vector<std::string>& f : CsvRows(view.sources)) {
    if (f.size() < 10 || f[2] != "127.0.0.1") continue;
    view.serverSelectedAndReached =
        f[0] == "^" && f[1] == "*" && f[3] == "1" && std::stoi(f[5], nullptr, 8) != 0;
  }
  return view;
}

std::string ProgramDir(const std::string& program) { return program.substr(0, program.rfind('/')); }

TEST(ChronyLan, ACallFedToOneChronydReachesItsNtpClientAtStratumTwo) {
  const std::string chronyd = FindChronyProgram("chronyd");
  const std::string chronyc = FindChronyProgram("chronyc");
  if (chronyd.empty() || chronyc.empty()) GTEST_SKIP() << "chrony is not installed";

  E2eHarness run("horalta-e2e-chrony-lan");
  TestChronyd server(run.Root() + "/server");
  TestChronyd client(run.Root() + "/client");
  TestChronyc ask(chronyc, run.Root() + "/chronyc");
  const int port = FreeLoopbackUdpPort();
  ASSERT_GT(port, 0);
  const std::string ntpPort = std::to_string(port);
  std::string error;
  // The refclock's poll of 4 s: a call's 30 marks make enough samples for
  // chronyd to select the source within the call.
  ASSERT_TRUE(server.Start(chronyd,
                           {server.RefclockLine("poll 2"), "port " + ntpPort,
                            "bindaddress 127.0.0.1", "allow 127.0.0.1"},
                           error))
      << error;
  ASSERT_TRUE(client.Start(
      chronyd, {"server 127.0.0.1 port " + ntpPort + " iburst minpoll 0 maxpoll 0"}, error))
      << error;

  // Before any call the server answers, unsynchronized, and its client
  // takes nothing from it.
  std::string clients;
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] {
        clients = ask.Ask(server.CommandSocket(), {"-c", "-n", "clients"});
        for (const std::vector<std::string>& f : CsvRows(clients))
          if (f.size() > 1 && f[0] == "127.0.0.1" && f[1] != "0") return true;
        return false;
      },
      60s, 500ms))
      << clients << server.Output();
  ClientView view = AskClient(ask, client);
  EXPECT_FALSE(view.referenceIsServer) << view.tracking;
  EXPECT_FALSE(view.serverSelectedAndReached) << view.sources;

  // NIST's call fed to the server; the program finds chronyc on its PATH
  // and asks the server's command socket for --status.
  run.Ini().Set("FeedChrony", "1").Set("ChronySocket", server.RefclockSocket());
  ASSERT_TRUE(run.SetClockOffsetNs(kPcBehindNs));
  ASSERT_TRUE(run.StartSimulator()) << run.Error();
  const std::string path =
      "PATH=" + ProgramDir(chronyc) + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  const std::vector<std::string> env{"TZ=UTC", path,
                                     "HORALTA_CHRONYC_HOST=" + server.CommandSocket()};
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error();

  // While the server has the dial-up source selected (from within the call
  // to 8 polls after its last mark), its client follows it at stratum 2
  // and --status says the source is in use. Asked together until all
  // three hold; the limit leaves the call and the selections ample time.
  CommandResult status;
  const bool served = E2eHarness::WaitFor(
      [&] {
        view = AskClient(ask, client);
        if (!view.referenceIsServer || !view.serverSelectedAndReached) return false;
        status = run.RunCommand({"--status"}, 20s, env);
        return Contains(status.out, "chronyd: the dial-up source DIAL is selected, reachable");
      },
      240s, 1s);
  ASSERT_TRUE(served) << "tracking: " << view.tracking << "\nsources: " << view.sources
                      << "\nstatus: " << status.out << status.err
                      << "\nserver: " << ask.Ask(server.CommandSocket(), {"-c", "-n", "sources"})
                      << server.Output() << "\nclient: " << client.Output()
                      << run.ReadHomeFile("ZEBW.LOG") << run.ProgramStderrText();
  // The dialed time itself reached the client: its clock as far behind it
  // as the PC's is behind the service.
  EXPECT_NEAR(view.systemSlowSeconds, -kPcBehindNs / 1e9, kOffsetBoundSeconds) << view.tracking;
  EXPECT_EQ(status.exitCode, 0) << status.err;
  static const std::regex offset(R"(last offset ([+-]\d+\.\d{6}) s, \d+ s ago\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(status.out, m, offset)) << status.out;
  // The last sample's offset: the PC's 3 s where chronyd has not yet
  // corrected its clock by them, next to nothing once it has.
  const double last = std::stod(m[1]);
  EXPECT_TRUE(std::fabs(last) < kOffsetBoundSeconds ||
              std::fabs(last - kPcBehindNs / 1e9) < kOffsetBoundSeconds)
      << status.out;

  // The server counts its client's requests.
  clients = ask.Ask(server.CommandSocket(), {"-c", "-n", "clients"});
  EXPECT_TRUE(Contains(clients, "127.0.0.1,")) << clients;
  EXPECT_TRUE(WaitForLog(run, "Fed to chrony", 120s)) << run.ReadHomeFile("ZEBW.LOG");
  run.StopAll();

  // A chronyd this user cannot ask: --status says so, from chronyc's own
  // words, and the rest of the status stands.
  E2eHarness unread("horalta-e2e-chrony-lan-unread");
  unread.Ini().Set("FeedChrony", "1").Set("ChronySocket", server.RefclockSocket());
  const std::vector<std::string> unreadEnv{
      "TZ=UTC", path, "HORALTA_CHRONYC_HOST=" + unread.Root() + "/no-chronyd.sock"};
  ASSERT_TRUE(unread.StartProgram({}, unreadEnv)) << unread.Error();
  ASSERT_TRUE(E2eHarness::WaitFor(
      [&] {
        status = unread.RunCommand({"--status"}, 20s, unreadEnv);
        return status.exitCode == 0;
      },
      30s, 200ms))
      << status.err;
  EXPECT_TRUE(Contains(status.out, "Last synchronization: ")) << status.out;
  EXPECT_TRUE(Contains(status.out, "chronyd: its sources cannot be read by this user (chronyc: "))
      << status.out;
  unread.StopAll();

  client.Process().Stop();
  server.Process().Stop();
}

}  // namespace
}  // namespace horalta::test
