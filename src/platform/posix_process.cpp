#include "platform/posix_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace horalta {

namespace {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when the child has ended (and is reaped).
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD: someone else reaped it; it is gone either way.
  return r == pid || (r < 0 && errno == ECHILD);
}

// Waits up to waitMs for the child to end; true when it did.
bool WaitBounded(pid_t pid, int waitMs) {
  const int64_t deadline = MonotonicMs() + std::max(waitMs, 0);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    if (Reaped(pid)) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      // Kernels without pidfd: look again every 10 ms.
      timespec step{0, static_cast<long>(std::min<int64_t>(left, 10)) * 1000000};
      nanosleep(&step, nullptr);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

}  // namespace

PosixProcessRunner::~PosixProcessRunner() { ReapEnded(); }

void PosixProcessRunner::ReapEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(running_, [](pid_t pid) { return Reaped(pid); });
}

std::vector<pid_t> PosixProcessRunner::Running() {
  ReapEnded();
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool PosixProcessRunner::Run(const std::string& program, const std::vector<std::string>& args,
                             int waitMs) {
  ReapEnded();
  if (program.empty()) return false;
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets default signal handling and an empty signal mask (our
  // threads may block signals), and none of our descriptors beyond 0..2:
  // a helper that outlives its wait must not hold our port or instance lock.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  if (!WaitBounded(pid, waitMs)) {
    std::lock_guard<std::mutex> lock(mu_);
    running_.push_back(pid);
  }
  return true;
}

}  // namespace horalta
