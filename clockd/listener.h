#pragma once
// Where the helper's listening socket comes from: systemd hands it over as
// fd 3 (socket activation: LISTEN_PID is this process, LISTEN_FDS is 1), or
// root has the helper make it at a path, owned root:GROUP, mode 0660, so that
// only the group's members and root can connect at all.
#include <sys/types.h>

#include <string>

namespace horalta::clockd {

// What systemd's LISTEN_PID and LISTEN_FDS (their values, null when unset)
// say: -1 when they do not name this process (no activation), 3 when they hand
// over the one listening socket, which must be an AF_UNIX SOCK_SEQPACKET
// socket that listens. Any other hand-over is refused (-2) with the reason.
int ActivatedSocket(const char* listenPid, const char* listenFds, std::string& error);

// Makes the socket's directory (0755, when missing) and a listening AF_UNIX
// SOCK_SEQPACKET socket at `path`, owned by this user and `group`, 0660. A
// stale socket at the path is replaced; anything else there is refused.
int MakeListeningSocket(const std::string& path, gid_t group, std::string& error);

}  // namespace horalta::clockd
