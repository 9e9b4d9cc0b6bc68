#pragma once
// ProcessRunner over posix_spawn: the program and its arguments go to the
// kernel as a vector (no shell ever sees them), a name without a slash is
// looked up in PATH, and only standard input, output and error are passed on.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace horalta {

class PosixProcessRunner : public ProcessRunner {
 public:
  PosixProcessRunner() = default;
  PosixProcessRunner(const PosixProcessRunner&) = delete;
  PosixProcessRunner& operator=(const PosixProcessRunner&) = delete;
  ~PosixProcessRunner() override;

  // A program still running after waitMs is left to itself; it is reaped
  // later, so it never lingers as a zombie once it ends.
  bool Run(const std::string& program, const std::vector<std::string>& args, int waitMs) override;

  // Children started and not yet seen to end.
  std::vector<pid_t> Running();

 private:
  void ReapEnded();

  std::mutex mu_;
  std::vector<pid_t> running_;
};

}  // namespace horalta
