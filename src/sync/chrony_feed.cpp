/*
 * Turns each on-time mark of a call into an offset sample for chronyd, and the whole call into one
 * log line with the median offset. StartChronyFeed has to come first, since it clears the counters
 * and opens the socket that FeedMark writes to. FeedMark then stores each accepted offset and
 * raises the sent count, through which FinishChronyFeed, possibly on another thread, sees the
 * offsets.
 */
#include "sync/chrony_feed.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/time_service.h"
#include "sync/core.h"
#include "sync/sync_log.h"

namespace horalta {
namespace {

constexpr int64_t kNsPerCs = 10'000'000;

void Trace(Core& core, const std::string& line) {
  if (core.desktop) core.desktop->Trace(line);
}

// Halves round away from zero. Division truncates toward zero, so negatives are mirrored:
// 5,000,000 ns gives 1 and -5,000,000 ns gives -1.
int64_t RoundToCs(int64_t ns) {
  const int64_t half = kNsPerCs / 2;
  return ns >= 0 ? (ns + half) / kNsPerCs : -((-ns + half) / kNsPerCs);
}

}  // namespace

bool FeedsChrony(const Core& core) {
  // Tested first, so the daemons are not looked up when the setting is off.
  if (core.settings.FeedChrony == 0) return false;
  const std::vector<std::string> daemons = RunningTimeDaemons();
  return std::find(daemons.begin(), daemons.end(), "chronyd") != daemons.end();
}

bool StartChronyFeed(Core& core) {
  ChronyFeed& feed = core.chrony;
  // Stays false if the socket fails to open, which makes FinishChronyFeed return Ended for this
  // run.
  feed.active = false;
  feed.sent = 0;
  feed.marks = 0;
  feed.lastMarkNs = 0;
  feed.finished = false;
  std::string error;
  if (!feed.socket.Open(core.settings.ChronySocket, error)) {
    Trace(core, "chrony: " + error);
    return false;
  }
  feed.active = true;
  Trace(core, "chrony: feeding " + core.settings.ChronySocket);
  return true;
}

void FeedMark(Core& core, int64_t markNs, MonotonicTime arrival, int leap) {
  ChronyFeed& feed = core.chrony;
  if (feed.finished) return;
  // The system clock as it read when the line ended: the reading now, less
  // the time the line has waited since.
  const MonotonicTime now = core.clock->MonotonicNow();
  const int64_t reading =
      core.clock->NowNs() -
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - arrival).count();
  // The offset is positive when the system clock is behind: a reading of 9.980 s for a mark at
  // 10.000 s gives +0.020 s.
  const ChronySample sample{reading, markNs - reading, leap};
  // Counted before the send, so ChronyFeedFull still reaches its limit when samples are refused,
  // and FinishChronyFeed can tell refused marks from none.
  feed.marks.fetch_add(1, std::memory_order_relaxed);
  feed.lastMarkNs = markNs;
  std::string error;
  if (!feed.socket.Send(sample, error)) {
    Trace(core, "chrony: mark not fed: " + error);
    return;
  }
  char offset[48];
  std::snprintf(offset, sizeof offset, "%+.6f", double(sample.offsetNs) / 1e9);
  Trace(core,
        std::string("chrony: mark fed, offset ") + offset + " s, leap " + std::to_string(leap));
  const int n = feed.sent.load(std::memory_order_relaxed);
  // Marks past kChronyMarksKept are still sent, but no longer enter the median. The offset is
  // stored before the release of the count, so whoever acquires the count finds each slot below it
  // filled.
  if (n < kChronyMarksKept) {
    feed.offsetsNs[size_t(n)].store(sample.offsetNs, std::memory_order_relaxed);
    feed.sent.store(n + 1, std::memory_order_release);
  }
}

bool ChronyFeedFull(const Core& core) {
  return core.chrony.marks.load(std::memory_order_relaxed) >= core.settings.ChronyMarks;
}

// Returns 0 with no offsets, the same as a true zero, so check the count first. With 10, 20, 30
// and 50 ms the middle pair gives 25 ms, which rounds to 3 cs.
int64_t MedianOffsetCs(const ChronyFeed& feed) {
  const int n = std::min(feed.sent.load(std::memory_order_acquire), kChronyMarksKept);
  if (n == 0) return 0;
  std::vector<int64_t> offsets;
  offsets.reserve(size_t(n));
  for (int i = 0; i < n; ++i) offsets.push_back(feed.offsetsNs[size_t(i)].load());
  std::sort(offsets.begin(), offsets.end());
  const size_t mid = offsets.size() / 2;
  const int64_t median = offsets.size() % 2 != 0
                             ? offsets[mid]
                             : offsets[mid - 1] + (offsets[mid] - offsets[mid - 1]) / 2;
  return RoundToCs(median);
}

std::string FedLine(int serviceIndex, const SYSTEMTIME& lastMark, int64_t medianCs) {
  return FormatLogTime(serviceIndex, lastMark) + "  " + SignedSeconds(medianCs) + " Fed to chrony";
}

// The exchange lets one caller through per run; later ones get Ended and write no second log line.
FeedEnd FinishChronyFeed(Core& core) {
  ChronyFeed& feed = core.chrony;
  // The socket stays open until the next run opens it again: a reader
  // thread still at a mark must not send on a closed (or reused) descriptor.
  if (!feed.active || feed.finished.exchange(true)) return FeedEnd::Ended;
  const int sent = feed.sent.load(std::memory_order_acquire);
  const int marks = feed.marks.load(std::memory_order_relaxed);
  if (sent == 0) {
    if (marks == 0) return FeedEnd::NoMarks;
    RaiseNotice(core, kNoticeChronyNotFed);
    return FeedEnd::NothingTaken;
  }
  const int64_t median = MedianOffsetCs(feed);
  SetLogLine(core,
             FedLine(core.settings.Country, core.clock->LocalTimeOf(feed.lastMarkNs), median));
  core.log.LogLinePending = true;
  core.log.RunSucceeded = true;
  core.run.SetStatusText(SignedSeconds(median));
  core.desktop->ShowStatus();
  core.desktop->Repaint();
  Trace(core, "run: fed " + std::to_string(sent) + " of " + std::to_string(marks) +
                  " marks to chrony, median offset " + SignedSeconds(median) + " s");
  int zero = 0;
  // Sets the result only if it is still 0, so one already stored by another thread stands.
  core.run.RunResult.compare_exchange_strong(zero, 1);
  return FeedEnd::Fed;
}

}  // namespace horalta
