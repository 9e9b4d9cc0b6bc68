#pragma once
// The pseudo-terminal the modem lives on. We keep the other side (the slave)
// open ourselves, so it never reports a hang-up and may be closed and
// reopened by the caller between calls; inotify tells us when the caller
// opens and closes it.
#include <string>
#include <string_view>

namespace modemsim {

class PtyDevice {
 public:
  PtyDevice() = default;
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // Opens the pair (raw, non-blocking master) and starts watching the slave.
  bool Open(std::string& error);
  // Links `path` to the device, replacing a stale symbolic link there.
  bool Link(const std::string& path, std::string& error);

  const std::string& Path() const { return path_; }
  int MasterFd() const { return master_; }
  int WatchFd() const { return watch_; }

  // Reads the watch events; returns true when the last caller's descriptor
  // has just been closed.
  bool TakeWatchEvents();
  bool CallerOpen() const { return opens_ > 0; }
  // What the last close of a serial port does: unread input is dropped and
  // the exclusive-use flag cleared, so the next open succeeds. With
  // `callerGone` false the device has been opened again already, and what
  // the new caller wrote is kept.
  void ResetAfterClose(bool callerGone);

  // Non-blocking; returns the bytes written (a full buffer drops the rest).
  size_t Write(std::string_view bytes);

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  int opens_ = 0;
  std::string path_;
  std::string link_;
};

}  // namespace modemsim
