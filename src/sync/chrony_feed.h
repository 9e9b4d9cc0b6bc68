#pragma once
// Feeding chronyd instead of setting the clock: with FeedChrony on and
// chronyd running, a call sends each on-time mark to chronyd's SOCK
// reference clock as one sample (the system clock's reading at the mark,
// and the code's instant less that reading) and leaves the clock, and the
// drift history, to chronyd. The run ends as a good run: its log line
// gives the median offset, "Fed to chrony".
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chrony_sock.h"
#include "platform/clock.h"

namespace horalta {

struct Core;

constexpr int kChronyMarksKept = 100;

// Written by the reader thread (the marks) and read by whichever thread
// ends the run; each value whole, the offsets published by the count.
struct ChronyFeed {
  std::atomic<bool> active{false};  // this run feeds chronyd
  ChronySocket socket;
  std::array<std::atomic<int64_t>, kChronyMarksKept> offsetsNs{};
  std::atomic<int> sent{0};   // samples chronyd took, their offsets above
  std::atomic<int> marks{0};  // marks of this call, sent or not
  std::atomic<int64_t> lastMarkNs{0};
  std::atomic<bool> finished{false};
};

// FeedChrony is on and chronyd runs (its process is found).
bool FeedsChrony(const Core& core);
// At the start of a run that feeds: the socket opened and the marks of an
// earlier call forgotten. False (traced) when the socket cannot be used.
bool StartChronyFeed(Core& core);
// One on-time mark: markNs the instant the code named, arrival the moment
// the mark arrived (RunState::LastMark). The sample goes out at once; a failure is traced.
void FeedMark(Core& core, int64_t markNs, MonotonicTime arrival, int leap);
// Whether the call has given all the marks it may.
bool ChronyFeedFull(const Core& core);
enum class FeedEnd {
  Fed,           // the log line, the status text, the run counted as good
  NothingTaken,  // marks came, chronyd took none of them: notice raised
  NoMarks,       // no mark came: the run's own failure applies
  Ended,         // not a feeding run, or another thread ended it
};
// Ends the feed once, from whichever thread ends the run.
FeedEnd FinishChronyFeed(Core& core);
// The log line of a feed: the time of the last mark and the median offset.
std::string FedLine(int serviceIndex, const SYSTEMTIME& lastMark, int64_t medianCs);
// The median of the offsets taken, in centiseconds (rounded).
int64_t MedianOffsetCs(const ChronyFeed& feed);

}  // namespace horalta
