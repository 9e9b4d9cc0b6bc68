// Finding a network time service: the daemons in a made-up /proc (by name
// and user), and the judgement over what was found.
#include "platform/time_service.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/test_env.h"

namespace horalta {
namespace {

// A made-up /proc entry: the command name and the real and effective uids.
void AddProcess(const std::string& proc, const std::string& pid, const std::string& comm,
                uid_t real = 0, std::optional<uid_t> effective = std::nullopt) {
  std::filesystem::create_directories(proc + "/" + pid);
  std::ofstream(proc + "/" + pid + "/comm") << comm << "\n";
  std::ofstream(proc + "/" + pid + "/status")
      << "Name:\t" << comm << "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" << real << "\t"
      << effective.value_or(real) << "\t" << real << "\t" << real << "\n";
}

TEST(TimeService, TheDaemonsAreFoundByTheirCommandNames) {
  const std::string proc = test::MakeTempDir("horalta-proc");
  // The kernel cuts a command name to 15 characters.
  AddProcess(proc, "1", "systemd");
  AddProcess(proc, "312", "systemd-timesyn");
  AddProcess(proc, "840", "chronyd");
  AddProcess(proc, "841", "chronyd");
  AddProcess(proc, "900", "ntpdate");
  AddProcess(proc, "901", "bash");
  AddProcess(proc, "self", "chronyd");                // not a process directory
  std::filesystem::create_directories(proc + "/77");  // gone before its comm was read
  EXPECT_EQ(RunningTimeDaemons(proc), (std::vector<std::string>{"chronyd", "systemd-timesyncd"}));
  EXPECT_TRUE(RunningTimeDaemons(proc + "/missing").empty());
  test::RemoveTree(proc);
}

// Anybody can run a program called chronyd: only root's process or the
// daemon's own user's counts.
TEST(TimeService, ADaemonOfAnotherUserDoesNotCount) {
  const std::string proc = test::MakeTempDir("horalta-proc");
  AddProcess(proc, "500", "chronyd", 65534);
  AddProcess(proc, "501", "ntpd", 1000);
  AddProcess(proc, "502", "systemd-timesyn", 65534, 0);  // a set-user-id program so named
  AddProcess(proc, "503", "ntpd", 0, 65534);
  std::filesystem::create_directories(proc + "/504");  // gone before its status was read
  std::ofstream(proc + "/504/comm") << "chronyd\n";
  EXPECT_TRUE(RunningTimeDaemons(proc).empty());

  std::vector<std::string> expected{"ntpd"};
  AddProcess(proc, "600", "ntpd", 0);
  // Its own user, where this machine has it.
  if (const passwd* pw = getpwnam("systemd-timesync")) {
    AddProcess(proc, "601", "systemd-timesyn", pw->pw_uid);
    expected.push_back("systemd-timesyncd");
  }
  EXPECT_EQ(RunningTimeDaemons(proc), expected);
  test::RemoveTree(proc);
}

TEST(TimeService, WhoKeepsTheClockAndWhatTheUserIsTold) {
  const struct {
    std::vector<std::string> daemons;
    std::optional<TimedatedAnswer> timedated;
    bool kernel;
    NetworkTimeService expected;
    const char* status;
    const char* tip;
  } cases[] = {
      {{}, std::nullopt, false, {}, "", ""},
      {{}, TimedatedAnswer{false, false}, false, {}, "", ""},
      {{"chronyd"},
       std::nullopt,
       true,
       {true, "chronyd", true},
       "Network time: chronyd keeps this clock",
       "Network time: chronyd"},
      {{"ntpd"},
       std::nullopt,
       false,
       {true, "ntpd", false},
       "Network time: ntpd is on for this clock",
       "Network time: ntpd"},
      // timedated alone (its daemon out of sight, in another namespace).
      {{},
       TimedatedAnswer{true, true},
       false,
       {true, "systemd-timedated's NTP", true},
       "Network time: systemd-timedated's NTP keeps this clock",
       "Network time: systemd-timedated's NTP"},
      {{"systemd-timesyncd"},
       TimedatedAnswer{true, false},
       false,
       {true, "systemd-timesyncd", false},
       "Network time: systemd-timesyncd is on for this clock",
       "Network time: systemd-timesyncd"},
      // Only the kernel's flag: someone keeps it, unnamed.
      {{},
       std::nullopt,
       true,
       {true, "", true},
       "Network time: the kernel says the clock is kept synchronized",
       "Network time: on"},
      {{"chronyd", "ntpd"},
       std::nullopt,
       false,
       {true, "chronyd, ntpd", false},
       "Network time: chronyd, ntpd is on for this clock",
       "Network time: chronyd, ntpd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const NetworkTimeService s = JudgeNetworkTime(c.daemons, c.timedated, c.kernel);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(NetworkTimeStatus(s), c.status);
    EXPECT_EQ(NetworkTimeTip(s), c.tip);
    // The tip follows the time and date in a tray tip of 63 characters.
    EXPECT_LE(NetworkTimeTip(s).size(), 63u - 23u);
    const std::string warning = NetworkTimeWarning(s);
    EXPECT_EQ(warning.empty(), !s.found);
    if (s.found) {
      EXPECT_NE(warning.find("timedatectl set-ntp false"), std::string::npos);
      EXPECT_NE(warning.find(s.name), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace horalta
