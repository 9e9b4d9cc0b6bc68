#pragma once
// Whether a network time service keeps this machine's clock: such a
// service undoes a setting of the clock, or steers it back slowly, so the
// user should hear of it before Horalta sets the clock. What is looked at:
// the time daemons among the running processes, the kernel's
// "synchronized" flag (which only a disciplining service clears), and
// systemd-timedated's NTP properties (read over D-Bus by the caller).
#include <optional>
#include <string>
#include <vector>

namespace horalta {

// systemd-timedated's answer: its NTP and NTPSynchronized properties.
struct TimedatedAnswer {
  bool ntp = false;
  bool ntpSynchronized = false;
};

struct NetworkTimeService {
  bool found = false;
  std::string name;  // who: "chronyd", ...; empty when only the kernel's flag tells
  bool synchronized = false;
  bool operator==(const NetworkTimeService&) const = default;
};

// The time daemons running, by the names users know them by (chronyd,
// ntpd, systemd-timesyncd), from the command names under procRoot; a
// process counts only when it runs as root or as the daemon's own user.
std::vector<std::string> RunningTimeDaemons(const std::string& procRoot = "/proc");
// The kernel's clock is marked synchronized (adjtimex, read only).
bool KernelClockSynchronized();
// Who keeps the clock, from what was found: a daemon by name, else
// timedated's NTP switch, else the kernel's flag alone.
NetworkTimeService JudgeNetworkTime(const std::vector<std::string>& daemons,
                                    const std::optional<TimedatedAnswer>& timedated,
                                    bool kernelSynchronized);
// The window's line, and the tray tip's shorter one; empty when none is found.
std::string NetworkTimeStatus(const NetworkTimeService& service);
std::string NetworkTimeTip(const NetworkTimeService& service);
// The warning shown before the user has the clock set.
std::string NetworkTimeWarning(const NetworkTimeService& service);

}  // namespace horalta
