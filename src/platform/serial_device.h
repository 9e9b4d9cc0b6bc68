#pragma once
// A serial port over termios: exclusive open by path, the line settings, the
// modem's DTR line, a wait for received input that another thread can end at
// once, the queued-byte count, non-blocking reads, bounded writes and purge.
// A pseudo-terminal works too (it has no modem lines: DTR is ignored).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "horalta/common/port_lock.h"
#include "horalta/common/serial_line.h"

namespace horalta {

class SerialDevice {
 public:
  enum class WaitResult {
    Input,  // bytes are waiting
    Woken,  // Wake() was called
    Gone,   // the device vanished (unplugged, or the other end of a pty closed)
    Failed  // the wait itself failed; nothing is known
  };

  // Opens the character device at path (links followed) for reading and
  // writing, without making it the controlling terminal, and takes it for
  // this process alone: the UUCP lock file of the real device, an exclusive
  // lock on the device (a second open, here or in another process, fails
  // with EBUSY) and TIOCEXCL. Null on failure, with errno set (EBUSY when
  // the port is in use). A note, when asked for, gets for the trace the
  // reason of a failure or a remark on the lock file (none could be
  // written, a stale one was removed); empty otherwise.
  static std::unique_ptr<SerialDevice> Open(const std::string& path, std::string* note = nullptr);
  // Takes over an open descriptor (a Telephony call's line). Null, with the
  // descriptor left to the caller, when it is not a character device.
  static std::unique_ptr<SerialDevice> Adopt(int fd);

  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  using LineSettings = SerialLine;
  // Raw bytes in the given framing, the modem lines' status ignored, DTR
  // dropped on the last close, reads that return at once with what is
  // queued. False when the device refuses the settings or they have no
  // termios form (an unknown speed among them).
  bool Configure(const LineSettings& line);
  // Leaves the line as its owner set it up and only makes reads return at
  // once; false when the descriptor is not a terminal.
  bool KeepSettings();
  // DTR raised or cleared; false without modem lines (a pty answers ENOTTY
  // or EINVAL), which callers ignore.
  bool SetDtr(bool raised);

  // Sleeps until input is waiting, the device is gone or Wake() is called.
  // A wake is kept: once woken, every later wait returns Woken at once, so a
  // wake that comes before the wait is not lost. The kernel's input queue
  // (4096 bytes and more) holds what arrives meanwhile.
  WaitResult WaitForInput();
  // Safe from any thread.
  void Wake();
  // False when the wake-up could not be made at open: the wait cannot be
  // ended from outside and must not be used.
  bool CanWait() const { return wakeFd_ >= 0; }

  // Bytes waiting in the input queue (0 on error).
  size_t QueuedBytes();
  // Reads up to `most` bytes without blocking; 0 when none are waiting, on a
  // read error, or when the device is gone.
  size_t Read(char* buffer, size_t most);
  // Writes the bytes, waiting for room at most timeout in all. Returns the
  // count written (less when time ran out or the device failed midway), or
  // -1 when the write could not be started at all. Writes from several
  // threads are serialised.
  long Write(const char* bytes, size_t count,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Discards what is queued in both directions.
  void Purge();

  // Gives the descriptor back to its owner without closing it (an adopted
  // call line whose set-up failed); the device is unusable afterwards.
  int Release();

  bool Gone() const { return gone_.load(std::memory_order_acquire); }
  int Fd() const { return fd_; }

 private:
  explicit SerialDevice(int fd);

  int fd_;
  int wakeFd_ = -1;
  bool exclusive_ = false;  // TIOCEXCL set by Open, cleared again at close
  PortLock lock_;           // goes after the descriptor is closed
  std::atomic<bool> gone_{false};
  std::mutex writeMutex_;
};

}  // namespace horalta
