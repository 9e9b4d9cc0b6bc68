// horalta-clockd: steps the system clock for the users allowed to, so that the
// desktop program itself holds no right. It starts with an empty environment,
// takes its socket from systemd or makes it (run by root, then keeping only
// CAP_SYS_TIME as an unprivileged user), reads its policy from a root-owned
// file, and serves requests until it has been idle for a while.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "listener.h"
#include "log.h"
#include "options.h"
#include "policy.h"
#include "privileges.h"
#include "server.h"

using namespace horalta::clockd;

namespace {

constexpr int kActivatedIdleExitSeconds = 30;

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// systemd names the journal stream it gave as stderr by device and inode.
bool StderrIsJournal(const std::optional<std::string>& journalStream) {
  struct stat st {};
  if (!journalStream || fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long device = 0, inode = 0;
  return std::sscanf(journalStream->c_str(), "%llu:%llu", &device, &inode) == 2 &&
         device == st.st_dev && inode == st.st_ino;
}

// A closed standard descriptor would be reused by the first socket, and log
// lines would go to a caller.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
}

int Refuse(const std::string& why) {
  Log(LOG_DAEMON | LOG_ERR, why);
  return 1;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  // What systemd hands over is read once; then nothing from the caller's
  // environment (locale, time zone, paths) reaches the helper.
  const std::optional<std::string> listenPid = Variable("LISTEN_PID");
  const std::optional<std::string> listenFds = Variable("LISTEN_FDS");
  const bool journal = StderrIsJournal(Variable("JOURNAL_STREAM"));
  clearenv();

  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "horalta-clockd: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::puts("horalta-clockd " HORALTA_VERSION);
    return 0;
  }
  OpenLog(journal);
  const bool virtualClock = !options.virtualClock.empty();
  if (virtualClock && HoldsClockRight()) {
    return Refuse(
        "--virtual refuses to run while this process holds CAP_SYS_TIME (in any set): "
        "start it without the right, e.g. setpriv --bounding-set -sys_time --inh-caps -sys_time");
  }

  ServerSetup setup;
  setup.virtualClock = options.virtualClock;
  if (!ResolveGroup(options.group, setup.policy, error) ||
      !LoadConfig(options.config, setup.policy, error)) {
    return Refuse(error);
  }

  const int activated = ActivatedSocket(listenPid ? listenPid->c_str() : nullptr,
                                        listenFds ? listenFds->c_str() : nullptr, error);
  if (activated == -2) return Refuse(error);
  if (activated >= 0 && !options.socket.empty()) {
    return Refuse("systemd handed over a socket: --socket does not apply");
  }
  if (activated < 0 && options.socket.empty()) {
    return Refuse("no socket: start horalta-clockd.socket, or run it as root with --socket PATH");
  }
  if (activated < 0 && !virtualClock && geteuid() != 0) {
    return Refuse("--socket needs root, which then gives up all but CAP_SYS_TIME");
  }

  setup.listenFd =
      activated >= 0 ? activated : MakeListeningSocket(options.socket, setup.policy.group, error);
  if (setup.listenFd < 0) return Refuse(error);
  if (activated < 0 && !virtualClock) {
    const std::string user = options.user.empty() ? "nobody" : options.user;
    if (!KeepOnlyClockRight(user, error)) return Refuse("giving up root: " + error);
  }
  setup.idleExitSeconds = options.idleExitSeconds >= 0 ? options.idleExitSeconds
                          : activated >= 0             ? kActivatedIdleExitSeconds
                                                       : 0;
  Log(LOG_DAEMON | LOG_INFO,
      std::string("serving ") +
          (virtualClock ? "the virtual clock " + options.virtualClock
                        : std::string("the system clock")) +
          " for root and the group " + setup.policy.groupName +
          " (MaxStep=" + std::to_string(setup.policy.maxStepSeconds) +
          " RefuseWhileSynchronized=" + YesNo(setup.policy.refuseWhileSynchronized) + ")");
  return Serve(setup);
}
