#include "platform/serial_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace horalta {
namespace {

speed_t SpeedCode(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

bool IsCharDevice(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// A process named ModemManager, the desktop's modem service, which opens
// every modem it finds.
bool ModemManagerRunning() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "ModemManager") {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Why a port held by another program was refused, for the trace.
std::string HeldPortNote() {
  std::string note =
      "in use: another program holds the device (" + std::string(std::strerror(EBUSY)) + ")";
  if (ModemManagerRunning()) {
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

bool SerialDevice::Configure(const LineSettings& line) {
  const speed_t speed = SpeedCode(line.baud);
  if (speed == B0) return false;
  tcflag_t size = 0;
  switch (line.dataBits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  if (line.parity < 0 || line.parity > 4) return false;
  if (line.stopBits != 0 && line.stopBits != 2) return false;
  if (line.flowControl & 1) return false;
  termios t;
  if (::tcgetattr(fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL: a dropped carrier must not hang the line up under the reader;
  // the modem says "NO CARRIER" itself. HUPCL drops DTR should we die.
  t.c_cflag |= size | CREAD | CLOCAL | HUPCL;
  if (line.parity != 0) t.c_cflag |= PARENB;
  if (line.parity == 1 || line.parity == 3) t.c_cflag |= PARODD;
  if (line.parity >= 3) t.c_cflag |= CMSPAR;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  if (line.flowControl & 2) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flowControl & 4) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part was taken: the speed must have been.
  termios check;
  return ::tcgetattr(fd_, &check) == 0 && ::cfgetospeed(&check) == speed;
}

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
  using Clock = std::chrono::steady_clock;
  std::lock_guard<std::mutex> lock(writeMutex_);
  const auto deadline = Clock::now() + timeout;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (VanishedError(errno)) gone_.store(true, std::memory_order_release);
      return done == 0 ? -1 : long(done);
    }
    // The output queue is full (flow control holds it): wait for room.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fd_, POLLOUT, 0};
    if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  return long(done);
}

void SerialDevice::Purge() { ::tcflush(fd_, TCIOFLUSH); }

}  // namespace horalta
