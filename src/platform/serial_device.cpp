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

// Errors that mean the device is no longer there.
bool VanishedError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

SerialDevice::SerialDevice(int fd) : fd_(fd) { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialDevice::~SerialDevice() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Non-blocking, so that the open does not wait for the modem's carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int error = 0;
  if (!IsCharDevice(fd)) {
    error = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // TIOCEXCL alone does not stop root; the lock stops every other opener
    // that asks, including another copy of this program.
    error = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd));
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
