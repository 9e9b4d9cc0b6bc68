#pragma once
// chronyd's end of a SOCK reference clock for tests: a datagram socket
// bound at a path, and the samples it received read back in the layout
// chrony documents (struct timeval, double offset, int pulse, int leap,
// int padding, int magic).
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace horalta::test {

struct ReceivedSample {
  size_t length = 0;
  int64_t sec = 0, usec = 0;
  double offset = 0;
  int pulse = -1, leap = -1, magic = 0;
};

class ChronyReceiver {
 public:
  explicit ChronyReceiver(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ChronyReceiver() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  ChronyReceiver(const ChronyReceiver&) = delete;
  ChronyReceiver& operator=(const ChronyReceiver&) = delete;

  bool Bound() const { return bound_; }

  // The next datagram waiting, if any.
  std::optional<ReceivedSample> Take() {
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    ReceivedSample r;
    r.length = size_t(n);
    timeval tv{};
    std::memcpy(&tv, buf, sizeof tv);
    r.sec = tv.tv_sec;
    r.usec = tv.tv_usec;
    std::memcpy(&r.offset, buf + sizeof tv, 8);
    std::memcpy(&r.pulse, buf + sizeof tv + 8, 4);
    std::memcpy(&r.leap, buf + sizeof tv + 12, 4);
    std::memcpy(&r.magic, buf + sizeof tv + 20, 4);
    return r;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace horalta::test
