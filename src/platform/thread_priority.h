#pragma once
// The footing of a thread that stamps or times a mark: real-time priority
// while a run is active, and its pages in memory. A desktop program holds
// no right to real-time scheduling; the desktop's RealtimeKit service
// grants it on the system bus (as it does the sound servers' threads)
// within the limits it sets. Where RealtimeKit is absent or refuses, the
// thread takes the highest ordinary priority it may, and the run goes on.
// The thread's stack, the buffers it names and the program's own code are
// locked where RLIMIT_MEMLOCK allows, so a mark never waits on a page
// fault; the rest of the process is never locked.
//
// The bus is the system bus: DBUS_SYSTEM_BUS_ADDRESS names another one.
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace horalta {

enum class PriorityLevel {
  Ordinary,      // nothing more could be had
  Nice,          // a lower nice level, within RLIMIT_NICE
  HighPriority,  // RealtimeKit's lowest nice level
  Realtime,      // RealtimeKit's SCHED_RR
};

// What one thread got, for Drop on that thread and for the trace.
struct PriorityGrant {
  PriorityLevel level = PriorityLevel::Ordinary;
  int priority = 0;  // the SCHED_RR priority, or the nice level
  int oldNice = 0;
  std::string notes;  // why a better level was not had, what was not locked
  struct Range {
    void* start = nullptr;
    size_t length = 0;
  };
  std::vector<Range> locked;
  bool codeLocked = false;
  bool held = false;  // raised and not yet dropped
};

struct PageRange {
  const void* start;
  size_t length;
};

class ThreadPriority {
 public:
  // The SCHED_RR priority asked for, lowered to RealtimeKit's maximum: a
  // modest one, under the sound servers' threads.
  static constexpr int kWantedRealtimePriority = 5;
  // Each bus call waits at most this long.
  static constexpr int kBusTimeoutMs = 1000;

  ThreadPriority() = default;
  ThreadPriority(const ThreadPriority&) = delete;
  ThreadPriority& operator=(const ThreadPriority&) = delete;

  // Raises the calling thread as far as it may and locks its pages and
  // `buffers`. Never fails: the grant says what was had.
  PriorityGrant Raise(std::initializer_list<PageRange> buffers = {});
  // Back to SCHED_OTHER at the nice level it had, the pages unlocked; on
  // the thread that raised.
  void Drop(PriorityGrant& grant);

  // One line for the trace: "real-time priority 5 from RealtimeKit", ...
  static std::string Describe(const PriorityGrant& grant);

 private:
  bool LockCode();
  void UnlockCode();

  // The program's code is locked once for all the threads that raise.
  std::mutex codeMutex_;
  int codeUsers_ = 0;
  bool codeLocked_ = false;
  std::vector<PriorityGrant::Range> codeRanges_;
};

// Raises the calling thread for as long as it lives; a null priority does
// nothing.
class RaisedThread {
 public:
  RaisedThread(ThreadPriority* priority, std::initializer_list<PageRange> buffers = {})
      : priority_(priority) {
    if (priority_) grant_ = priority_->Raise(buffers);
  }
  ~RaisedThread() {
    if (priority_) priority_->Drop(grant_);
  }
  RaisedThread(const RaisedThread&) = delete;
  RaisedThread& operator=(const RaisedThread&) = delete;

  bool Active() const { return priority_ != nullptr; }
  const PriorityGrant& Grant() const { return grant_; }

 private:
  ThreadPriority* priority_;
  PriorityGrant grant_;
};

}  // namespace horalta
