#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "horalta/common/serial_ports.h"

namespace horalta {
namespace {

bool IsCharDevice(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// Why a port held by another program was refused, for the trace.
std::string HeldPortNote() {
  std::string note =
      "in use: another program holds the device (" + std::string(std::strerror(EBUSY)) + ")";
  if (ModemManagerRuns()) {
    note +=
        "; ModemManager is running and may hold the modem: exclude the device with a udev rule "
        "setting ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
  }
  return note;
}

// Errors that mean the device is no longer there.
bool VanishedError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

SerialDevice::SerialDevice(int fd) : fd_(fd) { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialDevice::~SerialDevice() {
  // The exclusive mode belongs to the device, not to our descriptor: left
  // set, it would keep others out while any other descriptor holds it open.
  if (fd_ >= 0 && exclusive_) ::ioctl(fd_, TIOCNXCL);
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string* wanted) {
  std::string unwanted;
  std::string& note = wanted ? *wanted : unwanted;
  auto fail = [&note](int error, std::string why) -> std::unique_ptr<SerialDevice> {
    note = why.empty() ? std::strerror(error) : std::move(why);
    errno = error;
    return nullptr;
  };
  note.clear();
  if (path.empty()) return fail(ENOENT, "");
  // The real device is locked and opened, so that two names for it (a link
  // and its target) exclude each other, and the link cannot be turned to
  // another device between the lock and the open.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(errno, "");
  const std::string real = resolved;
  std::free(resolved);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return fail(errno, "");
  if (!S_ISCHR(st.st_mode)) return fail(ENOTTY, "");
  // The lock comes first: opening a serial port raises its modem lines,
  // which must not disturb a call that another program holds.
  PortLock lock = PortLock::Take(real, note);
  if (lock.GetStatus() == PortLock::Status::InUse) return fail(EBUSY, note);
  // Non-blocking, so that the open does not wait for the modem's carrier.
  const int fd = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd < 0) {
    // Busy here is another program's TIOCEXCL.
    return fail(error, error == EBUSY ? HeldPortNote() : "");
  }
  if (!IsCharDevice(fd)) {
    error = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // TIOCEXCL alone does not stop root; the lock stops every other opener
    // that asks, including another copy of this program.
    error = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (error != 0) {
    ::close(fd);
    return fail(error, error == EBUSY ? HeldPortNote() : "");
  }
  ::ioctl(fd, TIOCEXCL);
  std::unique_ptr<SerialDevice> device(new SerialDevice(fd));
  device->exclusive_ = true;
  device->lock_ = std::move(lock);
  return device;
}

std::unique_ptr<SerialDevice> SerialDevice::Adopt(int fd) {
  if (fd < 0 || !IsCharDevice(fd)) return nullptr;
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd));
}

int SerialDevice::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool SerialDevice::Configure(const LineSettings& line) { return SetSerialLine(fd_, line); }

bool SerialDevice::KeepSettings() {
  termios t;
  if (::tcgetattr(fd_, &t) != 0) return false;
  const int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SerialDevice::SetDtr(bool raised) {
  int bits = TIOCM_DTR;
  return ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

SerialDevice::WaitResult SerialDevice::WaitForInput() {
  if (wakeFd_ < 0) return WaitResult::Failed;
  if (Gone()) return WaitResult::Gone;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return WaitResult::Failed;
  }
  if (fds[1].revents & POLLIN) return WaitResult::Woken;
  const short events = fds[0].revents;
  if (events & (POLLHUP | POLLERR | POLLNVAL)) {
    // A hung-up line keeps reporting this: take what is still queued, then
    // call it gone, or the wait would return at once for ever.
    if (!(events & POLLNVAL) && QueuedBytes() > 0) return WaitResult::Input;
    gone_.store(true, std::memory_order_release);
    return WaitResult::Gone;
  }
  if (events & POLLIN) return WaitResult::Input;
  return WaitResult::Failed;
}

void SerialDevice::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // The counter is never read back, so the wake stays set.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

size_t SerialDevice::QueuedBytes() {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return size_t(n);
}

size_t SerialDevice::Read(char* buffer, size_t most) {
  if (most == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, most);
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    if (VanishedError(errno)) gone_.store(true, std::memory_order_release);
    return 0;
  }
}

long SerialDevice::Write(const char* bytes, size_t count, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  const SerialWrite w = WriteUntil(fd_, {bytes, count}, std::chrono::steady_clock::now() + timeout);
  if (w.writeError != 0) {
    if (VanishedError(w.writeError)) gone_.store(true, std::memory_order_release);
    if (w.written == 0) return -1;
  }
  return long(w.written);
}

void SerialDevice::Purge() { ::tcflush(fd_, TCIOFLUSH); }

}  // namespace horalta
