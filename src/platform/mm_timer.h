#pragma once
// The multimedia timer: capabilities and a periodic event on its own thread,
// sleeping to absolute CLOCK_MONOTONIC deadlines.
#include <functional>

namespace horalta {

struct MmTimerCaps {
  int periodMin = 1;
  int periodMax = 1000000;
};

class MmTimer {
 public:
  virtual ~MmTimer() = default;
  virtual bool GetCaps(MmTimerCaps& caps) = 0;
  // Starts a periodic event calling tick every periodMs on the timer thread;
  // returns an identifier, 0 on failure. One event at a time.
  virtual int SetEvent(int periodMs, int resolutionMs, std::function<void()> tick) = 0;
  // Stops the event and waits for its thread; never called from that thread.
  virtual void KillEvent(int id) = 0;
};

}  // namespace horalta
