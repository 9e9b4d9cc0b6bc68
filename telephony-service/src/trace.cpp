#include "trace.h"

#include <cstdio>
#include <cstdlib>

namespace horalta::service {

void Trace(const std::string& text) {
  const char* debug = std::getenv("HORALTA_DEBUG");
  if (!debug || !*debug) return;
  // One write per line, so lines of several threads do not mix.
  const std::string line = "horalta-telephony: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace horalta::service
