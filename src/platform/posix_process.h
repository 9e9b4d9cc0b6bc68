#pragma once
// ProcessRunner over posix_spawn: the program and its arguments go to the
// kernel as a vector (no shell ever sees them), a name without a slash is
// looked up in PATH, and only standard input, output and error are passed on.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace horalta {

// What became of a started program within its wait.
struct SpawnResult {
  bool started = false;    // false: no such program, or it could not be run
  bool ended = false;      // it ended (and was reaped) within the wait
  bool succeeded = false;  // it ended with exit status 0
  pid_t pid = -1;          // set when started and still running
};

// Starts argv[0] (looked up in PATH when it has no slash) in directory dir
// (unchanged when empty) with default signal handling, an empty signal mask
// and none of our descriptors beyond 0..2 (a program that outlives its wait
// must not hold our port or instance lock), and waits up to waitMs for it.
// whileWaiting, when given, runs every 20 ms of the wait.
SpawnResult SpawnAndWait(const std::vector<std::string>& argv, const std::string& dir, int waitMs,
                         const std::function<void()>& whileWaiting = {});

class PosixProcessRunner : public ProcessRunner {
 public:
  PosixProcessRunner() = default;
  PosixProcessRunner(const PosixProcessRunner&) = delete;
  PosixProcessRunner& operator=(const PosixProcessRunner&) = delete;
  ~PosixProcessRunner() override;

  // A program still running after waitMs is left to itself; it is reaped
  // later, so it never lingers as a zombie once it ends.
  bool Run(const std::string& program, const std::vector<std::string>& args, int waitMs) override;
  Output Capture(const std::string& program, const std::vector<std::string>& args,
                 int waitMs) override;

  // Children started and not yet seen to end.
  std::vector<pid_t> Running();

 private:
  void ReapEnded();

  std::mutex mu_;
  std::vector<pid_t> running_;
};

}  // namespace horalta
