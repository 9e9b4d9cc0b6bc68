#pragma once
// The UUCP lock file that Linux serial programs (minicom, cu, pppd) agree
// on: while a program holds a port, LCK..NAME in /run/lock (else
// /var/lock) holds its pid as ten ASCII characters and a new-line. NAME is
// the file name of the real device, links followed, so that two names for
// one device lock one file; the program's own serial path names its locks
// the same way. A lock whose process is gone is stale and removed. Where
// no lock can be written the port is used without one: the lock only works
// between programs that ask for it, and the device's own exclusive mode
// still holds.
#include <string>

namespace horalta::service {

class UucpLock {
 public:
  enum class Status { Held, InUse, NoLock };

  // realDevice: the device's path with links resolved. note says, for the
  // trace, who holds the port or why there is no lock.
  static UucpLock Take(const std::string& realDevice, std::string& note);
  // Whether a live process (this one included) holds the device's lock,
  // without taking it or removing a stale one.
  static bool InUse(const std::string& realDevice, std::string& note);

  UucpLock() = default;
  ~UucpLock();
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  Status GetStatus() const { return status_; }

 private:
  void Release();

  Status status_ = Status::NoLock;
  std::string path_;
};

}  // namespace horalta::service
