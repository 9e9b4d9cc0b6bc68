#include "platform/posix_process.h"

#include <fcntl.h>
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

namespace {

// Starts argv (see SpawnAndWait); with output >= 0 the child's standard
// output and error go to that descriptor. -1 when it could not be started.
pid_t StartChild(const std::vector<std::string>& argv, const std::string& dir, int output) {
  if (argv.empty() || argv[0].empty()) return -1;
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
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

SpawnResult SpawnAndWait(const std::vector<std::string>& argv, const std::string& dir, int waitMs,
                         const std::function<void()>& whileWaiting) {
  SpawnResult result;
  const pid_t pid = StartChild(argv, dir, -1);
  if (pid < 0) return result;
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

ProcessRunner::Output PosixProcessRunner::Capture(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  int waitMs) {
  Output result;
  int pipeFds[2];
  if (program.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = StartChild(argv, "", pipeFds[1]);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;
  // The output to its end (the child, and any child of its own, closed the
  // pipe) or to the deadline.
  const int64_t deadline = MonotonicMs() + std::max(waitMs, 0);
  for (;;) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = kMaxOutput - std::min(kMaxOutput, result.text.size());
    result.text.append(buf, std::min(size_t(n), room));
  }
  close(pipeFds[0]);
  // What did not end within the wait is ours to end: it was started only
  // to answer, and an answer too late is no answer.
  int status = -1;
  bool ended = false;
  for (;;) {
    ended = Reaped(pid, &status);
    if (ended || MonotonicMs() >= deadline) break;
    timespec ts{0, 5'000'000};
    nanosleep(&ts, nullptr);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    status = -1;
  }
  result.succeeded = ended && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace horalta
