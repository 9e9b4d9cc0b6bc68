#pragma once
// The program's side of the clock helper horalta-clockd: one connection to
// its socket, opened ahead of the moment it is needed and kept until closed,
// and the two questions it answers (may we step the clock? step it by so
// much), each awaited for a second at most. The helper says why it refuses;
// that reason is handed on as it stands.
#include <cstdint>
#include <mutex>
#include <string>

namespace horalta {

struct ClockdAnswer {
  bool granted = false;
  // Why not, when not granted: the helper's own reason, or what kept the
  // question from reaching it.
  std::string reason;
};

class ClockdClient {
 public:
  // `stepsVirtualClock`: the helper must step the virtual clock (a program on
  // the virtual clock), or the system clock; a helper that steps the other
  // is refused before anything is asked of it.
  ClockdClient(std::string socketPath, bool stepsVirtualClock);
  ~ClockdClient();
  ClockdClient(const ClockdClient&) = delete;
  ClockdClient& operator=(const ClockdClient&) = delete;

  // Opens the connection unless it is open; false with the reason.
  ClockdAnswer Open();
  void Close();
  // May this process step the clock? The clock is not touched.
  ClockdAnswer Check();
  // Steps the clock by deltaNs.
  ClockdAnswer Step(int64_t deltaNs);

  const std::string& SocketPath() const { return path_; }

 private:
  ClockdAnswer OpenLocked();
  void CloseLocked();
  ClockdAnswer Ask(uint16_t operation, int64_t stepNs);

  const std::string path_;
  const bool stepsVirtual_;
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t nextId_ = 1;
};

// The helper's socket: HORALTA_CLOCKD, else the installed helper's.
std::string ClockdSocketPath();

}  // namespace horalta
