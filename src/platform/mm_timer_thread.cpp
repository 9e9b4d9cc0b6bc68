#include "platform/mm_timer_thread.h"

#include <cerrno>
#include <ctime>

#include "platform/thread_priority.h"

namespace horalta {
namespace {

constexpr long long kNsPerMs = 1000000;
constexpr long long kNsPerSecond = 1000000000;
// Long periods are slept in slices, each to an absolute deadline, so that a
// kill is noticed within this time without a signal to wake the thread.
constexpr long long kSliceNs = 20 * kNsPerMs;

// The timer whose tick runs on this thread, so KillEvent can tell a call
// from inside a tick (which must not join) from one on another thread.
thread_local const MmTimerThread* tickingTimer = nullptr;

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kNsPerSecond + ts.tv_nsec;
}

void SleepUntil(long long deadlineNs) {
  timespec ts{};
  ts.tv_sec = deadlineNs / kNsPerSecond;
  ts.tv_nsec = deadlineNs % kNsPerSecond;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

MmTimerThread::~MmTimerThread() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void MmTimerThread::SetPriority(ThreadPriority* priority,
                                std::function<void(const std::string&)> trace) {
  priority_ = priority;
  trace_ = std::move(trace);
}

bool MmTimerThread::GetCaps(MmTimerCaps& caps) {
  caps.periodMin = kPeriodMin;
  caps.periodMax = kPeriodMax;
  return true;
}

int MmTimerThread::SetEvent(int periodMs, int resolutionMs, std::function<void()> tick) {
  (void)resolutionMs;
  if (periodMs < kPeriodMin || periodMs > kPeriodMax || !tick) return 0;
  if (RunningId() != 0 || tickingTimer == this) return 0;
  JoinFinished();
  if (++lastId_ <= 0) lastId_ = 1;
  const int id = lastId_;
  stop_.store(false, std::memory_order_relaxed);
  runningId_.store(id, std::memory_order_relaxed);
  thread_ = std::thread(&MmTimerThread::Run, this, periodMs * kNsPerMs, std::move(tick));
  return id;
}

void MmTimerThread::KillEvent(int id) {
  if (tickingTimer == this) {
    // Inside our own tick: stop after it returns; the thread is joined later.
    if (id != 0 && id == RunningId()) {
      stop_.store(true, std::memory_order_relaxed);
      runningId_.store(0, std::memory_order_relaxed);
    }
    return;
  }
  if (id != 0 && id == RunningId()) {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
    runningId_.store(0, std::memory_order_relaxed);
    return;
  }
  JoinFinished();
}

void MmTimerThread::JoinFinished() {
  if (RunningId() == 0 && thread_.joinable()) thread_.join();
}

void MmTimerThread::Run(long long periodNs, std::function<void()> tick) {
  tickingTimer = this;
  const RaisedThread raised(priority_);
  if (raised.Active() && trace_)
    trace_("timer: ticks at " + ThreadPriority::Describe(raised.Grant()));
  long long next = MonotonicNs() + periodNs;
  while (!stop_.load(std::memory_order_relaxed)) {
    const long long now = MonotonicNs();
    if (now < next) {
      SleepUntil(next - now > kSliceNs ? now + kSliceNs : next);
      continue;
    }
    tick();
    next += periodNs;
    // After a stall, skip the deadlines already missed rather than firing a
    // burst of late ticks; the phase of the period is kept.
    const long long after = MonotonicNs();
    if (after >= next) next += ((after - next) / periodNs + 1) * periodNs;
  }
  tickingTimer = nullptr;
}

}  // namespace horalta
