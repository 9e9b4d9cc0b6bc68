#pragma once
// The helper's command line. Three ways to run: started by systemd's socket
// (no --socket), by root at a socket path it makes (--socket), or for tests
// on the virtual clock file (--virtual, with either socket), holding no right.
#include <string>

namespace horalta::clockd {

struct Options {
  std::string config = "/etc/horalta/clockd.conf";
  std::string group = "horalta";
  std::string socket;        // empty: the socket comes from systemd
  std::string user;          // --socket run by root: whom to become
  std::string virtualClock;  // --virtual FILE
  int idleExitSeconds = -1;  // -1: the mode's default
  bool help = false;
  bool version = false;
};

// False, with the fault in `error`, on an unknown option, a missing or
// malformed value, or options that do not go together.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace horalta::clockd
