#pragma once
// A modem's serial device, held the way minicom, cu and pppd hold one: a
// UUCP lock file, the device opened without becoming our controlling
// terminal and without waiting for a carrier, the terminal's exclusive mode
// (TIOCEXCL) and an advisory lock on it (which the program's own serial
// path takes, and which stops root too, whom TIOCEXCL lets through). The
// line runs raw 8N1 with RTS/CTS and CLOCAL, as the program's serial path
// sets it, so that a lost carrier shows as "NO CARRIER" from the modem.
// Closing clears the exclusive mode (a pseudo-terminal whose other side
// stays open would keep it) and removes the lock.
//
// Opening a device sets its line and may reset what is behind it, so a
// line that is only looked at (listed, checked for use) is judged by Check,
// which never opens the device.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "horalta/common/port_lock.h"

namespace horalta::service {

class ModemPort {
 public:
  enum class OpenStatus { Opened, Held, Missing, Unusable };
  using Deadline = std::chrono::steady_clock::time_point;

  // note says why a device could not be opened, for the trace.
  static std::unique_ptr<ModemPort> Open(const std::string& path, int speed, OpenStatus& status,
                                         std::string& note);
  // What an open would find, as far as it can be told without opening the
  // device: Opened when it exists, is a character device this process may
  // read and write, and no other program holds it by a UUCP lock or a lock
  // on the device itself (an exclusive mode set without either is found
  // only by opening). note says why not.
  static OpenStatus Check(const std::string& path, std::string& note);
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  bool SetSpeed(int speed);
  // Writes all bytes unless the device is gone or flow control holds them
  // past the deadline; false then.
  bool Write(std::string_view bytes, Deadline deadline);
  // Drops what the modem sent and nobody read.
  void DropInput();
  // The carrier detect line: 1 on, 0 off, -1 when the device cannot tell
  // (a pseudo-terminal).
  int CarrierDetect() const;

 private:
  ModemPort(int fd, std::string path, PortLock lock)
      : fd_(fd), path_(std::move(path)), lock_(std::move(lock)) {}

  int fd_;
  std::string path_;
  PortLock lock_;
};

}  // namespace horalta::service
