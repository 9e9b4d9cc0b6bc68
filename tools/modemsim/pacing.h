#pragma once
// What a connected call sends, as bytes with the real time at which each
// must reach the caller. Characters follow each other at the line rate
// (ten bits each), and every line is placed backwards from its on-time mark
// so that the mark arrives at the true second, minus the service's advance,
// plus the line-and-modem delay.
#include <cstdint>
#include <deque>
#include <random>
#include <string>

#include "options.h"
#include "services.h"

namespace modemsim {

struct TimedByte {
  int64_t atNs;  // real time (CLOCK_REALTIME) of arrival
  char byte;
};

struct CallPlan {
  int row = 0;
  FaultKind fault = FaultKind::None;  // None, Drop, Garbage, Invalid or Midline
  Season season = Season::Auto;
  int advanceMs = 0;
  int delayMs = 0;
  int rate = 1200;
  int64_t shiftSeconds = 0;  // true time = real time + shift
};

class PacedStream {
 public:
  PacedStream(const CallPlan& plan, uint32_t seed);

  // Starts sending at startNs: with the banner first, or straight into the
  // code, wherever the current line happens to be.
  void Start(int64_t startNs, bool banner);
  // Appends the bytes that arrive before horizonNs.
  void FillUntil(int64_t horizonNs, std::deque<TimedByte>& out);

  int64_t CharNs() const { return charNs_; }
  // Arrival of the on-time mark of the true second `second`.
  int64_t MarkArrival(int64_t second) const;
  // The first moment, at or after t, in the middle of a line.
  int64_t MidlineAfter(int64_t t) const;

 private:
  std::string LineText(int64_t second);
  int LineBytes() const;

  CallPlan plan_;
  int64_t charNs_;
  int markIndex_;
  int64_t cursorNs_ = 0;  // no byte before this
  int64_t nextSecond_ = 0;
  bool firstLine_ = true;  // the first line may start part-way
  std::string bannerPending_;
  std::mt19937 random_;
};

}  // namespace modemsim
