// Finding a network time service: the daemons in a made-up /proc, and the
// judgement over what was found.
#include "platform/time_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace horalta {
namespace {

TEST(TimeService, TheDaemonsAreFoundByTheirCommandNames) {
  const std::string proc = test::MakeTempDir("horalta-proc");
  auto process = [&](const std::string& pid, const std::string& comm) {
    std::filesystem::create_directories(proc + "/" + pid);
    std::ofstream(proc + "/" + pid + "/comm") << comm << "\n";
  };
  // The kernel cuts a command name to 15 characters.
  process("1", "systemd");
  process("312", "systemd-timesyn");
  process("840", "chronyd");
  process("841", "chronyd");
  process("900", "ntpdate");
  process("901", "bash");
  process("self", "chronyd");                         // not a process directory
  std::filesystem::create_directories(proc + "/77");  // gone before its comm was read
  EXPECT_EQ(RunningTimeDaemons(proc), (std::vector<std::string>{"chronyd", "systemd-timesyncd"}));
  EXPECT_TRUE(RunningTimeDaemons(proc + "/missing").empty());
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
