#pragma once
// The scheduler's state and the state a run carries. Values marked "shared"
// are read or written by the serial reader thread or the multimedia-timer
// thread too: each is a std::atomic written whole (relaxed is enough), so
// that no lock is needed.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/systemtime.h"
#include "sync/on_time_mark.h"

namespace horalta {

// SyncState values (the time-service protocol's state machine).
enum SyncStateValue : int {
  AwaitModemReset = 1,
  AwaitTimeCode = 2,
  TimeCodeLocked = 5,
  AwaitModemInit = 6,
  Dialing = 7,
  ClockSet = 8,
  Finished = 9,
  HangingUp = 20,
};

constexpr int kModeArmed = 99;
constexpr int kModeSyncConnected = 5;
constexpr int kModeCorrection = 4;
constexpr int kModeCorrectionFinished = 3;

struct RunState {
  // Timer mode: the idle DisplayPeriod, 99, 5, 4 or 3 (shared).
  std::atomic<int> TickMode{200};

  // Schedule.
  int NextHour = 24;
  int NextMinute = 60;
  int LastMinute = 61;
  int LastHour = 25;
  std::atomic<int> LastSecond{0};  // the second of the minute (shared)
  bool RedrawAll = true;
  bool StartupRun = false;
  SYSTEMTIME Now;  // main thread's reading at each idle and armed tick
  // The local time at the last idle tick and the monotonic clock then, to
  // tell a local time the clock jumped over (a summer-time change, a set
  // forward) from one lived through; and whether the next check time was
  // jumped over (main thread only).
  SYSTEMTIME LastSeenLocal;
  MonotonicTime LastSeenMonotonic;
  bool CheckSkipped = false;

  // Run.
  bool SyncDue = false;
  std::atomic<int> RetryWait{0};
  int WaitCounter = 1;
  std::atomic<int> MinTicks{8};
  std::atomic<int> TicksInSecond{0};
  std::atomic<int> TicksPerClockSecond{0};
  std::atomic<int> TicksSinceParse{0};
  std::atomic<int> TicksAtSecondChange{0};
  int SkippedSeconds = 0;
  std::atomic<int> CpuLoadRestarts{0};
  std::atomic<int> ModemCounter{0};
  std::atomic<int> TimeoutSecond{60};
  std::atomic<int> TimeoutArmed{0};
  std::atomic<int> CallEnded{0};
  std::atomic<int> FailedAttempts{0};
  std::atomic<int> StopListening{2};
  std::atomic<int> RunResult{0};
  std::atomic<int> SyncState{AwaitModemReset};
  std::atomic<bool> RunUsesTelephony{false};
  std::atomic<bool> UseMmTimer{false};
  std::atomic<bool> RunActive{false};
  std::atomic<int> MmTimerId{0};

  // Protocol (the reader thread's per-run state).
  std::atomic<int> LineCount{0};
  std::atomic<bool> SummerTimeSeen{false};
  // The instant the next line must name and set, the arrival of the line it
  // came from, and the timing clock's reading at the set (reader thread only).
  int64_t ParsedNs = 0;
  MonotonicTime ParsedArrival;
  int64_t ClockBeforeNs = 0;
  // The line rate CONNECT reported, 0 none (then the port's speed counts).
  std::atomic<int> ConnectRate{0};
  // Code lines with an unmeasured mark passed over while the echo waits for
  // the service to measure the line.
  std::atomic<int> UnmeasuredLines{0};
  // The mark of the last line that held a time code: when it arrived on the
  // monotonic clock and the instant it names; at a set, the mark the clock
  // was set by (reader thread only).
  OnTimeMark LastMark;
  // Seconds of the call left before "TELJJY" is sent to the service (the
  // TdkWait setting, counted from the connection); 0: not counting.
  std::atomic<int> TeljjyCountdown{0};
  // The last synchronization's error in centiseconds, as large as it was
  // (a clock years off overflows 32 bits).
  std::atomic<int64_t> LastSyncError{0};

  // Short text shown instead of the time during a run, at most 23
  // characters (a longer text is cut). Written by the reader and timer
  // threads too, so it is held as a fixed buffer of atomic words.
  void SetStatusText(const std::string& text);
  std::string StatusText() const;

 private:
  static constexpr int kStatusBytes = 24;
  std::atomic<uint64_t> status_[kStatusBytes / 8]{};
};

}  // namespace horalta
