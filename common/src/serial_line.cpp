/*
 * Puts an open tty into raw mode with a given speed, framing and flow control, and writes bytes to
 * a descriptor against a deadline. SetSerialLine checks the whole request before it touches the
 * device, then edits the settings the tty already has and reads them back. WriteUntil alternates
 * write and poll and reports how far it got. Neither opens or closes the descriptor.
 */
#include "horalta/common/serial_line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace horalta {
namespace {

// B0 marks a rate outside the table. To termios B0 means hang up, so callers must refuse it.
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

}  // namespace

bool SetSerialLine(int fd, const SerialLine& line) {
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
  // A code, not a count: 0 gives one stop bit, 2 gives two, and 1 is refused.
  if (line.stopBits != 0 && line.stopBits != 2) return false;
  if (line.flowControl & 1) return false;
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL: a dropped carrier must not hang the line up under the reader;
  // the modem says "NO CARRIER" itself. HUPCL drops DTR should we die.
  t.c_cflag |= size | CREAD | CLOCAL | HUPCL;
  if (line.parity != 0) t.c_cflag |= PARENB;
  if (line.parity == 1 || line.parity == 3) t.c_cflag |= PARODD;
  // With CMSPAR, PARODD selects mark (3) and its absence space (4).
  if (line.parity >= 3) t.c_cflag |= CMSPAR;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  if (line.flowControl & 2) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flowControl & 4) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  // With both at zero a read returns at once, giving 0 when nothing is waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part was taken: the speed must have been.
  termios check;
  return ::tcgetattr(fd, &check) == 0 && ::cfgetospeed(&check) == speed;
}

SerialWrite WriteUntil(int fd, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline) {
  SerialWrite result;
  size_t& done = result.written;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      result.writeError = errno;
      break;
    }
    // The output queue is full (flow control holds it): wait for room.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounded up, 0.3 ms left becomes 1, so poll is not called with a zero timeout in a tight
    // loop.
    if (left.count() <= 0) break;
    pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  return result;
}

}  // namespace horalta
