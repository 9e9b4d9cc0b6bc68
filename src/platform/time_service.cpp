#include "platform/time_service.h"

#include <sys/timex.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace horalta {
namespace {

struct Daemon {
  const char* command;  // as /proc/PID/comm has it: at most 15 characters
  const char* name;
};

constexpr Daemon kDaemons[] = {
    {"chronyd", "chronyd"},
    {"ntpd", "ntpd"},
    {"systemd-timesyn", "systemd-timesyncd"},
    {"openntpd", "openntpd"},
};

bool AllDigits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> RunningTimeDaemons(const std::string& procRoot) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (!AllDigits(it->path().filename().string())) continue;
    std::ifstream comm(it->path() / "comm");
    std::string command;
    if (!std::getline(comm, command)) continue;
    for (const Daemon& d : kDaemons) {
      if (command == d.command && std::find(found.begin(), found.end(), d.name) == found.end())
        found.push_back(d.name);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool KernelClockSynchronized() {
  timex tx{};
  tx.modes = 0;  // read only
  const int state = adjtimex(&tx);
  return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

NetworkTimeService JudgeNetworkTime(const std::vector<std::string>& daemons,
                                    const std::optional<TimedatedAnswer>& timedated,
                                    bool kernelSynchronized) {
  NetworkTimeService s;
  const bool timedatedOn = timedated && timedated->ntp;
  s.found = !daemons.empty() || timedatedOn || kernelSynchronized;
  if (!s.found) return s;
  s.synchronized = kernelSynchronized || (timedated && timedated->ntpSynchronized);
  for (const std::string& d : daemons) s.name += (s.name.empty() ? "" : ", ") + d;
  if (s.name.empty() && timedatedOn) s.name = "systemd-timedated's NTP";
  return s;
}

std::string NetworkTimeStatus(const NetworkTimeService& service) {
  if (!service.found) return {};
  if (service.name.empty()) return "Network time: the kernel says the clock is kept synchronized";
  return "Network time: " + service.name +
         (service.synchronized ? " keeps this clock" : " is on for this clock");
}

std::string NetworkTimeTip(const NetworkTimeService& service) {
  if (!service.found) return {};
  return "Network time: " + (service.name.empty() ? std::string("on") : service.name);
}

std::string NetworkTimeWarning(const NetworkTimeService& service) {
  if (!service.found) return {};
  const std::string who = service.name.empty() ? "" : " (" + service.name + ")";
  return "A network time service" + who +
         " keeps this clock. It will undo Horalta's setting, or steer the clock back to its "
         "own time. To let Horalta keep the clock, turn it off, for example with "
         "'timedatectl set-ntp false'.";
}

}  // namespace horalta
