#pragma once
// What a connected call sends, as bytes with the real time at which each
// must reach the caller. Characters follow each other at the line rate
// (ten bits each), and every line is placed backwards from its on-time mark
// so that the mark arrives at the true second, minus the service's advance,
// plus the line-and-modem delay. Once the caller's echo has measured the
// line, the lines carry `#` and the measured advance instead.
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
  bool mark = false;  // the on-time mark character a caller may echo
};

struct CallPlan {
  int row = 0;
  FaultKind fault = FaultKind::None;  // None, Drop, Garbage, Invalid or Midline
  Season season = Season::Auto;
  int advanceMs = 0;  // until the echo has measured the line
  int delayMs = 0;    // down: the service's bytes to the caller
  int upDelayMs = 0;  // up: the caller's bytes to the service
  int rate = 1200;
  int64_t shiftSeconds = 0;  // true time = real time + shift
};

class PacedStream {
 public:
  PacedStream(const CallPlan& plan, uint32_t seed);

  // Starts sending at startNs: with the banner first, or straight into the
  // code, wherever the current line happens to be.
  void Start(int64_t startNs, bool banner);
  // Appends the bytes of the lines the service has begun by nowNs plus a
  // short look-ahead. A line is made as late as that, so that an echo heard
  // before it can still change it.
  void FillUntil(int64_t nowNs, std::deque<TimedByte>& out);
  // When FillUntil next has bytes to add.
  int64_t NextFillAt() const;
  // The lines that begin to reach the caller at or after fromNs (with the
  // new advance) are sent advanceNs early and marked `#`.
  void Measured(int64_t advanceNs, int64_t fromNs);

  int64_t CharNs() const { return charNs_; }
  // Arrival of the on-time mark of the true second `second`.
  int64_t MarkArrival(int64_t second) const;
  // The first moment, at or after t, in the middle of a line.
  int64_t MidlineAfter(int64_t t) const;

 private:
  std::string LineText(int64_t second);
  int LineBytes() const;
  int64_t FirstByteAt(int64_t second, int64_t advanceNs) const;
  void TakeMeasurement(int64_t nowNs);

  struct Measurement {
    int64_t advanceNs;
    int64_t fromNs;
  };

  CallPlan plan_;
  int64_t charNs_;
  int markIndex_;
  int otmIndex_;  // the mark character: the OTM (NIST) or column 78
  int64_t advanceNs_;
  bool measured_ = false;
  std::deque<Measurement> measurements_;
  int64_t cursorNs_ = 0;  // no byte before this
  int64_t nextSecond_ = 0;
  bool firstLine_ = true;  // the first line may start part-way
  std::string bannerPending_;
  std::mt19937 random_;
};

}  // namespace modemsim
