#include "app/unattended.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace horalta {
namespace {

bool IsOne(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

bool NonInteractive() { return IsOne("HORALTA_NONINTERACTIVE"); }
bool TraceOn() { return IsOne("HORALTA_TRACE"); }
bool DebugOn() {
  const char* v = std::getenv("HORALTA_DEBUG");
  return v && *v;
}

void WriteErrorLine(const std::string& line) {
  std::string out = line;
  out += '\n';
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

}  // namespace horalta
