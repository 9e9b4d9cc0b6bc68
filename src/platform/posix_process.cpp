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

// True when the child has ended (and is reaped); its exit status in *status.
bool Reaped(pid_t pid, int* status = nullptr) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (status) *status = r == pid ? st : -1;
  // ECHILD: someone else reaped it; it is gone either way.
  return r == pid || (r < 0 && errno == ECHILD);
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
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const SpawnResult r = SpawnAndWait(argv, "", waitMs);
  if (r.started && !r.ended) {
    std::lock_guard<std::mutex> lock(mu_);
    running_.push_back(r.pid);
  }
  return r.started;
}

SpawnResult SpawnAndWait(const std::vector<std::string>& argv, const std::string& dir, int waitMs,
                         const std::function<void()>& whileWaiting) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) return result;
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (std::string& a : owned) args.push_back(a.data());
  args.push_back(nullptr);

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
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.started = true;

  const int64_t deadline = MonotonicMs() + std::max(waitMs, 0);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = -1;
    if (Reaped(pid, &status)) {
      result.ended = true;
      result.succeeded = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    const int step = static_cast<int>(std::min<int64_t>(left, whileWaiting ? 20 : left));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, step);
    } else {
      // Kernels without pidfd: look again every 10 ms.
      timespec ts{0, static_cast<long>(std::min(step, 10)) * 1000000};
      nanosleep(&ts, nullptr);
    }
    if (whileWaiting) whileWaiting();
  }
  if (pidfd >= 0) close(pidfd);
  if (!result.ended) result.pid = pid;
  return result;
}

}  // namespace horalta
