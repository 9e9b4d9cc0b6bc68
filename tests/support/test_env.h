#pragma once
// A scratch directory per test, a child process to run a body in, and TZ
// for a scope.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace horalta::test {

// Sets TZ for a scope and restores the old value after it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);

// A child process that only waits until the object ends it (a live pid
// that is not this process).
class PausedChild {
 public:
  PausedChild();
  ~PausedChild();
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The pid of a process that has ended and been reaped.
pid_t EndedPid();

// A UUCP lock file's text: the pid in ten characters and a new-line.
std::string LockFileText(long pid);

// Runs body in a child process (so what it changes, such as capabilities,
// stays there) and returns its exit status; 100 when it did not exit.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace horalta::test
