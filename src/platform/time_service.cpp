/*
 * Collects evidence that another service is steering the system clock and turns it into text for
 * the user. The process scan and the kernel query are the two parts that touch the system.
 * JudgeNetworkTime merges their results with the timedated answer its caller passes in, and the
 * three text functions read nothing but the NetworkTimeService it yields, giving an empty string
 * when found is false. No state is kept between calls, so a new picture needs a new scan.
 */
#include "platform/time_service.h"

#include <pwd.h>
#include <sys/timex.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace horalta {
namespace {

struct Daemon {
  const char* command;  // as /proc/PID/comm has it: at most 15 characters
  const char* name;
  // The users the daemon drops to, as distributions name them; root counts
  // for every daemon.
  const char* users[3];
};

// The first field is matched and the second reported: systemd-timesyncd shows up in comm cut to
// the 15 characters systemd-timesyn.
constexpr Daemon kDaemons[] = {
    {"chronyd", "chronyd", {"_chrony", "chrony", nullptr}},
    {"ntpd", "ntpd", {"ntp", "ntpsec", nullptr}},
    {"systemd-timesyn", "systemd-timesyncd", {"systemd-timesync", nullptr, nullptr}},
    {"openntpd", "openntpd", {"_ntp", nullptr, nullptr}},
};

// Any user may name a program chronyd: only a process of root or of the
// daemon's own user counts as the daemon.
bool RunsAsDaemonUser(const Daemon& d, uid_t uid) {
  if (uid == 0) return true;
  for (const char* user : d.users) {
    // Names are packed to the front, so the first null ends the list.
    if (!user) break;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    // getpwnam_r also returns 0 for an unknown user, leaving found null, hence both tests. A
    // failed lookup just moves on to the next name.
    if (::getpwnam_r(user, &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_uid == uid)
      return true;
  }
  return false;
}

// The real and effective user ids from /proc/PID/status; false when it
// cannot be read (the process has gone).
bool ProcessUids(const std::filesystem::path& dir, uid_t& real, uid_t& effective) {
  std::ifstream status(dir / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // The kernel lists real, effective, saved and filesystem ids in that order; the first two are
    // taken.
    std::istringstream fields(line.substr(4));
    unsigned long r = 0, e = 0;
    if (!(fields >> r >> e)) return false;
    real = uid_t(r);
    effective = uid_t(e);
    return true;
  }
  return false;
}

bool AllDigits(const std::string& s) {
  // all_of is true for an empty range, so emptiness is tested apart.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> RunningTimeDaemons(const std::string& procRoot) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code forms nothing throws: an unreadable procRoot gives an empty list, and an
  // error midway keeps what was found so far.
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (!AllDigits(it->path().filename().string())) continue;
    std::ifstream comm(it->path() / "comm");
    std::string command;
    if (!std::getline(comm, command)) continue;
    for (const Daemon& d : kDaemons) {
      // A daemon with several processes is listed once. One that fails the user test is not
      // recorded, so a later process of that name can still count.
      if (command != d.command || std::find(found.begin(), found.end(), d.name) != found.end())
        continue;
      // Both ids: a set-user-id program started under that name keeps its
      // caller's real id.
      uid_t real = 0, effective = 0;
      if (ProcessUids(it->path(), real, effective) && RunsAsDaemonUser(d, real) &&
          RunsAsDaemonUser(d, effective))
        found.push_back(d.name);
    }
  }
  // Directory order is arbitrary; sorting keeps the joined name equal from one scan to the next.
  std::sort(found.begin(), found.end());
  return found;
}

bool KernelClockSynchronized() {
  timex tx{};
  tx.modes = 0;  // read only
  const int state = adjtimex(&tx);
  // A failed call returns -1 and so counts as not synchronized.
  return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

NetworkTimeService JudgeNetworkTime(const std::vector<std::string>& daemons,
                                    const std::optional<TimedatedAnswer>& timedated,
                                    bool kernelSynchronized) {
  NetworkTimeService s;
  const bool timedatedOn = timedated && timedated->ntp;
  // timedated's ntpSynchronized alone does not count as a service found; it only matters below,
  // once something else has.
  s.found = !daemons.empty() || timedatedOn || kernelSynchronized;
  if (!s.found) return s;
  s.synchronized = kernelSynchronized || (timedated && timedated->ntpSynchronized);
  // chronyd and ntpd together give "chronyd, ntpd".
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
