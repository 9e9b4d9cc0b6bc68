/*
 * Supplies the listening Unix socket, either by checking the one systemd passed as descriptor 3 or
 * by creating one at a path. ActivatedSocket separates "not activated" (-1) from "activated
 * wrongly" (-2), so a caller can go on to MakeListeningSocket in the first case and stop in the
 * second. Both leave the descriptor close-on-exec and non-blocking.
 */
#include "listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace horalta::clockd {

namespace {

constexpr int kActivatedFd = 3;  // SD_LISTEN_FDS_START
constexpr int kBacklog = 16;

bool ParsePositive(const char* text, long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  // The whole text must be the number: "1x" leaves end on the x, and overflow sets errno.
  return errno == 0 && *end == '\0' && value > 0;
}

int Refuse(std::string& error, const std::string& what) {
  error = what;
  return -2;
}

}  // namespace

int ActivatedSocket(const char* listenPid, const char* listenFds, std::string& error) {
  long pid = 0;
  // An unset, malformed or foreign pid all mean no activation; from here on, a fault is a refusal.
  if (!listenPid || !ParsePositive(listenPid, pid) || pid != long(getpid())) return -1;
  long count = 0;
  if (!ParsePositive(listenFds, count) || count != 1) {
    return Refuse(error, std::string("systemd must hand over exactly one socket; LISTEN_FDS=") +
                             (listenFds ? listenFds : ""));
  }
  int type = 0, listening = 0, domain = 0;
  socklen_t size = sizeof type;
  if (getsockopt(kActivatedFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    return Refuse(error, std::string("fd 3 is not a socket: ") + std::strerror(errno));
  }
  // getsockopt writes the length back, so size is set again before each call. If one of these two
  // calls fails, its value stays 0 and the test below refuses the socket.
  size = sizeof domain;
  getsockopt(kActivatedFd, SOL_SOCKET, SO_DOMAIN, &domain, &size);
  size = sizeof listening;
  getsockopt(kActivatedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
  if (domain != AF_UNIX || type != SOCK_SEQPACKET || !listening) {
    return Refuse(error,
                  "fd 3 is not a listening AF_UNIX SOCK_SEQPACKET socket "
                  "(ListenSequentialPacket=)");
  }
  fcntl(kActivatedFd, F_SETFD, FD_CLOEXEC);
  fcntl(kActivatedFd, F_SETFL, fcntl(kActivatedFd, F_GETFL) | O_NONBLOCK);
  return kActivatedFd;
}

int MakeListeningSocket(const std::string& path, gid_t group, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The size test leaves room for the terminating NUL copied below, and the leading slash means
  // rfind finds a directory part.
  if (path.empty() || path[0] != '/' || path.size() >= sizeof address.sun_path) {
    error = "the socket needs an absolute path of at most " +
            std::to_string(sizeof address.sun_path - 1) + " bytes: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // For "/x.sock" this is empty and mkdir is skipped. Just the last directory is made; a missing
  // parent is an error.
  const std::string directory = path.substr(0, path.rfind('/'));
  if (!directory.empty() && mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    error = directory + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path is refused as not a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": exists and is not a socket";
      return -1;
    }
    // A socket someone still listens on belongs to a running helper.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      error = path + ": another helper listens there";
      return -1;
    }
    // bind fails with EADDRINUSE while the name exists, even when no process has the socket open.
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Made 0600, so that no one connects before its group and mode are set.
  const mode_t oldMask = umask(0177);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(oldMask);
  // Only root can give the socket to the group; a user running the virtual
  // clock for tests keeps it in their own.
  ok = ok && (geteuid() != 0 || chown(path.c_str(), 0, group) == 0);
  // listen comes last, so connections are refused until owner and mode are set. The chain stops at
  // the first failure, whose errno the message reports.
  ok = ok && chmod(path.c_str(), 0660) == 0 && listen(fd, kBacklog) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace horalta::clockd
