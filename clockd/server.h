#pragma once
// The helper's loop: one thread polls the listening socket and its clients,
// reads one request at a time from each, and answers every message it reads
// with one Reply, a malformed one included, so that no caller waits on a
// refusal and no bad caller stops the others. Every step and every refusal is
// logged with the caller's uid and pid and the whole step in nanoseconds.
#include <cstddef>
#include <string>

#include "policy.h"

namespace horalta::clockd {

// Enough for every desktop session at once; a caller beyond is turned away
// (its connection closed at once) until one leaves.
inline constexpr size_t kMaxClients = 32;

struct ServerSetup {
  int listenFd = -1;
  Policy policy;
  std::string virtualClock;  // the virtual clock file, empty for the system clock
  int idleExitSeconds = 0;   // exit after this long without a client; 0 never
};

// Serves until idle for idleExitSeconds (returns 0) or the listening socket
// fails (returns 1).
int Serve(const ServerSetup& setup);

}  // namespace horalta::clockd
