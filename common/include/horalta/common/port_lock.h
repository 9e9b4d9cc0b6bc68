#pragma once
// The UUCP lock file that the Linux serial programs (minicom, cu, pppd)
// agree on: while a program holds a port, LCK..NAME in the lock directory
// holds its pid as ten ASCII characters and a new-line. NAME is the file
// name of the real device, so that two names for one device (a symbolic
// link, /dev/serial/by-id/...) lock the same file. A lock whose process is
// gone is stale and removed; where no lock can be written the port is used
// without one, as the lock only works between programs that ask for it.
// The program's serial path and the Telephony service both lock through
// this one copy, so that they keep each other out of a port.
#include <string>

namespace horalta {

class PortLock {
 public:
  enum class Status {
    Held,    // our lock file is in place; removed when this object goes
    InUse,   // a live process holds the port: do not open it
    NoLock,  // no lock could be written: go on without one
  };

  // Locks the device at devicePath (already resolved to the real device) in
  // the lock directory. note says, for the trace, who holds the port (InUse),
  // why there is no lock (NoLock) or whose stale lock was removed (Held).
  static PortLock Take(const std::string& devicePath, std::string& note);
  // The same in a given directory.
  static PortLock Take(const std::string& devicePath, const std::string& lockDir,
                       std::string& note);
  // Whether a live process (this one included) holds the device's lock,
  // without taking it or removing a stale one: a look at a port that is not
  // to be opened yet. note says who holds it.
  static bool InUse(const std::string& devicePath, std::string& note);
  static bool InUse(const std::string& devicePath, const std::string& lockDir, std::string& note);

  PortLock() = default;
  ~PortLock();
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  Status GetStatus() const { return status_; }
  // The lock file's path while Held.
  const std::string& Path() const { return path_; }

 private:
  void Remove();

  Status status_ = Status::NoLock;
  std::string path_;
};

// /run/lock, else /var/lock; empty when neither is a directory.
std::string LockDirectory();

}  // namespace horalta
