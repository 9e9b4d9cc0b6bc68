/*
 * Gives tests real directories, processes and lock file text to work on.
 */
#include "support/test_env.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace horalta::test {

std::string MakeTempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // Replaces the X's in place, so templ then holds the path made.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

PausedChild::PausedChild() : pid_(fork()) {
  if (pid_ == 0) {
    pause();
    // Skips the exit handlers copied from the parent.
    _exit(0);
  }
}

PausedChild::~PausedChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Until reaped, the pid would still count as existing.
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string LockFileText(long pid) {
  char text[24];
  // Pads on the left: 1234 becomes six spaces, 1234 and the new-line.
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

}  // namespace horalta::test
