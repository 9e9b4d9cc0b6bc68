#include "uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace horalta::service {

namespace {

// A lock that keeps changing under us belongs to someone busy with it.
constexpr int kTries = 5;

std::string LockDirectory() {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st;
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return {};
}

// The pid in a lock file: ASCII digits with blanks around them. 0 for
// anything else; -1 (errno set) when it cannot be read. A link planted in
// the shared directory is not followed.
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

// Our own pid counts as alive: the program's serial path may hold the port.
bool Alive(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// Writes our pid to a temporary file and links it into place, so the lock
// appears whole or not at all. 0, or the error (EEXIST: someone was first).
int Place(const std::string& dir, const std::string& path) {
  std::string temp = dir + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
  int error = 0;
  const ssize_t n = ::write(fd, text, size_t(length));
  if (n != length) error = n < 0 ? errno : EIO;
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  return error;
}

std::string LockPath(const std::string& dir, const std::string& realDevice) {
  return dir + "/LCK.." + realDevice.substr(realDevice.rfind('/') + 1);
}

}  // namespace

bool UucpLock::InUse(const std::string& realDevice, std::string& note) {
  note.clear();
  const std::string dir = LockDirectory();
  if (dir.empty()) return false;
  const std::string path = LockPath(dir, realDevice);
  const long pid = ReadLockPid(path);
  if (pid < 0 && errno == ENOENT) return false;
  if (pid < 0) {
    note = path + " cannot be read (" + std::strerror(errno) + ")";
    return true;
  }
  if (pid > 0 && Alive(pid)) {
    note = "locked by process " + std::to_string(pid) + " (" + path + ")";
    return true;
  }
  return false;
}

UucpLock UucpLock::Take(const std::string& realDevice, std::string& note) {
  UucpLock lock;
  note.clear();
  const std::string dir = LockDirectory();
  if (dir.empty()) {
    note = "no lock directory: going on without a lock file";
    return lock;
  }
  const std::string path = LockPath(dir, realDevice);
  for (int i = 0; i < kTries; ++i) {
    const long pid = ReadLockPid(path);
    if (pid < 0 && errno == ENOENT) {
      const int error = Place(dir, path);
      if (error == EEXIST) continue;
      if (error != 0) {
        note = "cannot write " + path + " (" + std::strerror(error) + "): going on without it";
        return lock;
      }
      lock.status_ = Status::Held;
      lock.path_ = path;
      return lock;
    }
    if (pid < 0) {
      note = path + " cannot be read (" + std::strerror(errno) + ")";
      lock.status_ = Status::InUse;
      return lock;
    }
    if (pid > 0 && Alive(pid)) {
      note = "locked by process " + std::to_string(pid) + " (" + path + ")";
      lock.status_ = Status::InUse;
      return lock;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      note = "the stale " + path + " cannot be removed (" + std::strerror(errno) +
             "): going on without a lock file";
      return lock;
    }
    note = "removed the stale " + path;
  }
  note = path + " keeps changing";
  lock.status_ = Status::InUse;
  return lock;
}

UucpLock::~UucpLock() { Release(); }

UucpLock::UucpLock(UucpLock&& other) noexcept : status_(other.status_), path_(other.path_) {
  other.status_ = Status::NoLock;
  other.path_.clear();
}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    Release();
    status_ = other.status_;
    path_ = other.path_;
    other.status_ = Status::NoLock;
    other.path_.clear();
  }
  return *this;
}

void UucpLock::Release() {
  // Only while the file is still ours.
  if (status_ == Status::Held && ReadLockPid(path_) == long(::getpid())) ::unlink(path_.c_str());
  status_ = Status::NoLock;
  path_.clear();
}

}  // namespace horalta::service
