#pragma once
// Starting a helper program with an argument vector (never a shell) and
// waiting for it a bounded time.
#include <cstddef>
#include <string>
#include <vector>

namespace horalta {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts program with args; waits at most waitMs for it to end.
  // Returns false when it could not be started.
  virtual bool Run(const std::string& program, const std::vector<std::string>& args,
                   int waitMs) = 0;

  // What a program said: its standard output and error together.
  struct Output {
    bool started = false;    // false: no such program, or it could not be run
    bool succeeded = false;  // it ended within the wait with exit status 0
    std::string text;        // at most kMaxOutput bytes of it
  };
  static constexpr size_t kMaxOutput = 64 * 1024;
  // Runs program with args and reads what it writes until it ends, for at
  // most waitMs; one still running then is killed. A runner that cannot
  // read a program's output reports it not started.
  virtual Output Capture(const std::string& program, const std::vector<std::string>& args,
                         int waitMs) {
    (void)program, (void)args, (void)waitMs;
    return {};
  }
};

}  // namespace horalta
