#include "horalta/common/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace horalta {
namespace {

// A lock that changes under us this often is someone else's, in use.
constexpr int kTries = 5;

bool IsDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ErrorText(int error) { return std::strerror(error); }

// The pid a lock file names, as ASCII digits with blanks around them: 0 for
// anything else (garbage), -1 with errno set when the file cannot be read.
// A link planted in the shared directory is not followed.
long ReadLockPid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    errno = error;
    return -1;
  }
  text[n] = '\0';
  const char* p = text;
  while (*p == ' ') ++p;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || errno != 0 || pid <= 0 || pid > INT_MAX) return 0;
  while (*end == ' ' || *end == '\n') ++end;
  return *end == '\0' ? pid : 0;
}

bool ProcessAlive(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// Our pid in a temporary file, linked into place, so that the lock appears
// whole or not at all. 0 when it is in place, else the error (EEXIST:
// another program was first).
int PlaceLock(const std::string& dir, const std::string& path) {
  std::string temp = dir + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
  int error = 0;
  const ssize_t n = ::write(fd, text, size_t(length));
  if (n != length) error = n < 0 ? errno : EIO;
  // Readable for the other programs, whatever our umask.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  return error;
}

std::string LockPathOf(const std::string& devicePath, const std::string& lockDir) {
  return lockDir + "/LCK.." + devicePath.substr(devicePath.rfind('/') + 1);
}

std::string HolderNote(long pid, const std::string& path) {
  return "in use: locked by process " + std::to_string(pid) + " (" + path + ")";
}

std::string UnreadableNote(const std::string& path, int error) {
  return "the lock file " + path + " cannot be read (" + ErrorText(error) + ")";
}

}  // namespace

std::string LockDirectory() {
  if (IsDirectory("/run/lock")) return "/run/lock";
  if (IsDirectory("/var/lock")) return "/var/lock";
  return {};
}

PortLock PortLock::Take(const std::string& devicePath, std::string& note) {
  return Take(devicePath, LockDirectory(), note);
}

PortLock PortLock::Take(const std::string& devicePath, const std::string& lockDir,
                        std::string& note) {
  PortLock lock;
  note.clear();
  if (lockDir.empty()) {
    note = "no lock directory (/run/lock, /var/lock): going on without a lock file";
    return lock;
  }
  const std::string path = LockPathOf(devicePath, lockDir);
  for (int i = 0; i < kTries; ++i) {
    const long pid = ReadLockPid(path);
    if (pid < 0 && errno == ENOENT) {
      const int error = PlaceLock(lockDir, path);
      if (error == EEXIST) continue;
      if (error != 0) {
        note = "cannot write a lock file in " + lockDir + " (" + ErrorText(error) +
               "): going on without one";
        return lock;
      }
      lock.status_ = Status::Held;
      lock.path_ = path;
      return lock;
    }
    if (pid < 0) {
      note = UnreadableNote(path, errno);
      lock.status_ = Status::InUse;
      return lock;
    }
    if (pid > 0 && ProcessAlive(pid)) {
      note = HolderNote(pid, path);
      lock.status_ = Status::InUse;
      return lock;
    }
    // Its process is gone, or it names none: nobody holds the port.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      note = "the stale lock file " + path + " cannot be removed (" + ErrorText(errno) +
             "): going on without a lock file";
      return lock;
    }
    note = pid > 0 ? "removed the stale lock file of process " + std::to_string(pid)
                   : "removed the lock file " + path + ", which names no process";
  }
  note = "in use: the lock file " + path + " keeps changing";
  lock.status_ = Status::InUse;
  return lock;
}

bool PortLock::InUse(const std::string& devicePath, std::string& note) {
  return InUse(devicePath, LockDirectory(), note);
}

bool PortLock::InUse(const std::string& devicePath, const std::string& lockDir, std::string& note) {
  note.clear();
  if (lockDir.empty()) return false;
  const std::string path = LockPathOf(devicePath, lockDir);
  const long pid = ReadLockPid(path);
  if (pid < 0 && errno == ENOENT) return false;
  if (pid < 0) {
    note = UnreadableNote(path, errno);
    return true;
  }
  if (pid > 0 && ProcessAlive(pid)) {
    note = HolderNote(pid, path);
    return true;
  }
  return false;
}

PortLock::~PortLock() { Remove(); }

PortLock::PortLock(PortLock&& other) noexcept : status_(other.status_), path_(other.path_) {
  other.status_ = Status::NoLock;
  other.path_.clear();
}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    Remove();
    status_ = other.status_;
    path_ = other.path_;
    other.status_ = Status::NoLock;
    other.path_.clear();
  }
  return *this;
}

void PortLock::Remove() {
  // Only while the file is still ours: a lock that someone else put in its
  // place is theirs to remove. errno is kept for a caller's failure report.
  const int error = errno;
  if (status_ == Status::Held && ReadLockPid(path_) == long(::getpid())) ::unlink(path_.c_str());
  errno = error;
  status_ = Status::NoLock;
  path_.clear();
}

}  // namespace horalta
