#pragma once
// Starting a helper program with an argument vector (never a shell) and
// waiting for it a bounded time.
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
};

}  // namespace horalta
