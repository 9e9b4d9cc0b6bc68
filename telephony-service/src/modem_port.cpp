/*
 * Opens a modem's terminal device for one user at a time and gives the thread its raw operations.
 * Check tests a path without opening it; Open makes its own tests, because the answer may have
 * changed since, and claims the device by port lock, flock and the terminal's exclusive mode. Both
 * resolve links first, so two names of one device meet at the same lock, but name the caller's
 * path in their notes.
 */
#include "modem_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "horalta/common/serial_line.h"

namespace horalta::service {

namespace {

// Raw 8N1 with RTS/CTS: the line the program's serial path sets too.
bool Configure(int fd, int speed) { return SetSerialLine(fd, SerialLine{speed, 8, 0, 0, 2}); }

// Whether a process holds a lock on the file (flock, or a byte range), as
// /proc/locks lists them: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF",
// the file named by its filesystem's major and minor (hex) and its inode.
bool FileLocked(const struct stat& st) {
  // If the list cannot be read the loop finds nothing and the file counts as not locked.
  std::ifstream locks("/proc/locks");
  char wanted[64];
  // Device 4:64 with inode 87 gives "04:40:87". Whole fields are compared, so inode 871 does not
  // match.
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    for (std::string field; fields >> field;)
      if (field == wanted) return true;
  }
  return false;
}

// The device's path with links resolved, or empty with the reason in note.
std::string RealDevice(const std::string& path, std::string& note) {
  if (path.empty()) {
    note = "the line names no device";
    return {};
  }
  // With a null buffer realpath allocates the result, which must be freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    note = path + ": " + std::strerror(errno);
    return {};
  }
  std::string real = resolved;
  std::free(resolved);
  return real;
}

}  // namespace

ModemPort::OpenStatus ModemPort::Check(const std::string& path, std::string& note) {
  note.clear();
  const std::string real = RealDevice(path, note);
  if (real.empty()) return OpenStatus::Missing;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) {
    // Saved first, as building the note may change errno.
    const int error = errno;
    note = path + ": " + std::strerror(error);
    return error == ENOENT ? OpenStatus::Missing : OpenStatus::Unusable;
  }
  if (!S_ISCHR(st.st_mode)) {
    note = path + ": not a terminal device";
    return OpenStatus::Unusable;
  }
  if (::access(real.c_str(), R_OK | W_OK) != 0) {
    note = path + ": " + std::strerror(errno);
    return OpenStatus::Unusable;
  }
  std::string lockNote;
  if (PortLock::InUse(real, lockNote)) {
    note = path + ": " + lockNote;
    return OpenStatus::Held;
  }
  if (FileLocked(st)) {
    note = path + ": locked by another program";
    return OpenStatus::Held;
  }
  return OpenStatus::Opened;
}

// Returns null with status and note set on failure. The settings are changed only after the
// exclusive and flock tests, so a device in another program's use keeps its own.
std::unique_ptr<ModemPort> ModemPort::Open(const std::string& path, int speed, OpenStatus& status,
                                           std::string& note) {
  status = OpenStatus::Missing;
  note.clear();
  const std::string real = RealDevice(path, note);
  if (real.empty()) return nullptr;

  std::string lockNote;
  PortLock lock = PortLock::Take(real, lockNote);
  // Only InUse refuses the device. With another status the opening goes on, and a lock note is
  // handed to the caller at the end.
  if (lock.GetStatus() == PortLock::Status::InUse) {
    status = OpenStatus::Held;
    note = path + ": " + lockNote;
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and lets ReadLine empty the input until
  // EAGAIN; O_NOCTTY keeps the modem from becoming the controlling terminal.
  const int fd = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    status = error == EBUSY                                         ? OpenStatus::Held
             : error == ENOENT || error == ENXIO || error == ENODEV ? OpenStatus::Missing
                                                                    : OpenStatus::Unusable;
    note = path + ": " + std::strerror(error);
    return nullptr;
  }
  struct stat st;
  int exclusive = 0;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
    status = OpenStatus::Unusable;
    note = path + ": not a terminal device";
  } else if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
    // Another program has it in exclusive use; root gets past that, so ask.
    status = OpenStatus::Held;
    note = path + ": in exclusive use by another program";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    status = errno == EWOULDBLOCK ? OpenStatus::Held : OpenStatus::Unusable;
    note =
        path + ": " + (errno == EWOULDBLOCK ? "locked by another program" : std::strerror(errno));
  } else if (!Configure(fd, speed)) {
    status = OpenStatus::Unusable;
    note = path + ": the line settings were refused";
  } else {
    ::ioctl(fd, TIOCEXCL);
    if (!lockNote.empty()) note = path + ": " + lockNote;
    status = OpenStatus::Opened;
    return std::unique_ptr<ModemPort>(new ModemPort(fd, path, std::move(lock)));
  }
  ::close(fd);
  return nullptr;
}

// Exclusive mode belongs to the terminal, not the descriptor, so it is lifted explicitly: a
// duplicate still open would otherwise keep it in force.
ModemPort::~ModemPort() {
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

bool ModemPort::SetSpeed(int speed) { return Configure(fd_, speed); }

// True only if every byte went out by the deadline; after false, part of a command may have
// reached the modem.
bool ModemPort::Write(std::string_view bytes, Deadline deadline) {
  return WriteUntil(fd_, bytes, deadline).written == bytes.size();
}

// Discards what was received but not yet read; output still on its way is untouched.
void ModemPort::DropInput() { ::tcflush(fd_, TCIFLUSH); }

// Gives -1 where the modem lines cannot be read, as on a pseudo-terminal. Callers must keep that
// apart from 0, which ends a watched call.
int ModemPort::CarrierDetect() const {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CD) ? 1 : 0;
}

}  // namespace horalta::service
