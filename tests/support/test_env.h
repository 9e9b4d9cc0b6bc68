#pragma once
// Paths of the programs under test and a scratch directory per test.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace horalta::test {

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
