#include "platform/chrony_sock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horalta {
namespace {

constexpr int kSampleMagic = 0x534f434b;  // "SOCK"
constexpr int64_t kNsPerSecond = 1'000'000'000;

// chrony's struct sock_sample, field for field.
struct SockSample {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

std::string Why(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::string EncodeChronySample(const ChronySample& sample) {
  SockSample s;
  std::memset(&s, 0, sizeof s);
  const int64_t seconds = FloorDiv(sample.systemNs, kNsPerSecond);
  s.tv.tv_sec = time_t(seconds);
  s.tv.tv_usec = suseconds_t((sample.systemNs - seconds * kNsPerSecond) / 1000);
  s.offset = double(sample.offsetNs) / double(kNsPerSecond);
  s.pulse = 0;
  s.leap = sample.leap;
  s.magic = kSampleMagic;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

ChronySocket::~ChronySocket() { Close(); }

bool ChronySocket::Open(const std::string& path, std::string& error) {
  Close();
  // The file itself, never a link's target: what is checked below is what
  // the connect reaches.
  const int file = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) {
    error = Why(path, "cannot be opened");
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(file, &st) == 0;
  if (!ok) {
    error = Why(path, "cannot be examined");
  } else if (S_ISLNK(st.st_mode)) {
    error = path + " is a symbolic link, not chrony's socket";
    ok = false;
  } else if (!S_ISSOCK(st.st_mode)) {
    error = path + " is not a socket";
    ok = false;
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    // Only root's chronyd (or the user's own, in a test) is fed: anyone
    // else's socket would stand in for it, and the run would say it fed
    // chrony while nothing kept the clock.
    error = path + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
    ok = false;
  }
  int fd = -1;
  if (ok) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    std::memcpy(address.sun_path, self.c_str(), self.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = Why(path, "no socket");
      ok = false;
    } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      error = Why(path, "cannot be reached");
      ::close(fd);
      fd = -1;
      ok = false;
    }
  }
  ::close(file);
  if (ok) fd_.store(fd, std::memory_order_relaxed);
  return ok;
}

bool ChronySocket::Send(const ChronySample& sample, std::string& error) {
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0) {
    error = "chrony's socket is not open";
    return false;
  }
  const std::string bytes = EncodeChronySample(sample);
  const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == ssize_t(bytes.size())) return true;
  error = sent < 0 ? std::string("chrony's socket: ") + std::strerror(errno)
                   : std::string("chrony's socket took part of a sample");
  return false;
}

void ChronySocket::Close() {
  const int fd = fd_.exchange(-1, std::memory_order_relaxed);
  if (fd >= 0) ::close(fd);
}

}  // namespace horalta
