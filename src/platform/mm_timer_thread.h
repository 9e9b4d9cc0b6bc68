#pragma once
// The multimedia timer on Linux: one periodic event at a time, run on a
// thread of its own that sleeps to absolute CLOCK_MONOTONIC deadlines, so
// the period does not drift by the time each tick takes.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/mm_timer.h"

namespace horalta {

class ThreadPriority;

class MmTimerThread : public MmTimer {
 public:
  // The periods an event may have, in milliseconds.
  static constexpr int kPeriodMin = 1;
  static constexpr int kPeriodMax = 1000000;

  MmTimerThread() = default;
  ~MmTimerThread() override;
  MmTimerThread(const MmTimerThread&) = delete;
  MmTimerThread& operator=(const MmTimerThread&) = delete;

  // Raises each event's thread while it runs (the ticks time a
  // synchronization or a correction); `trace` gets what it was given.
  // Set before the first event.
  void SetPriority(ThreadPriority* priority, std::function<void(const std::string&)> trace);

  bool GetCaps(MmTimerCaps& caps) override;
  // 0 when periodMs is outside the capabilities, tick is empty, or an event
  // is already running. resolutionMs is accepted for the interface's sake:
  // the kernel's high-resolution timers need no request.
  int SetEvent(int periodMs, int resolutionMs, std::function<void()> tick) override;
  // Stops the event and joins its thread. Called from the event's own tick
  // it only stops it (a thread cannot join itself); the join then happens
  // at the next SetEvent, KillEvent or the destructor.
  void KillEvent(int id) override;

  // The identifier of the running event, 0 when none.
  int RunningId() const { return runningId_.load(std::memory_order_relaxed); }

 private:
  void Run(long long periodNs, std::function<void()> tick);
  void JoinFinished();

  ThreadPriority* priority_ = nullptr;
  std::function<void(const std::string&)> trace_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> runningId_{0};
  int lastId_ = 0;
};

}  // namespace horalta
