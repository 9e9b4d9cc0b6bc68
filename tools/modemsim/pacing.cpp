#include "pacing.h"

#include <algorithm>

namespace modemsim {

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
// How far ahead of its first byte a line is made: more than an advance
// grows by when the echo measures a long line, so the line still fits.
constexpr int64_t kLookaheadNs = 250 * kNsPerMs;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

PacedStream::PacedStream(const CallPlan& plan, uint32_t seed)
    : plan_(plan),
      charNs_(10 * kNsPerSecond / plan.rate),  // start bit, eight data bits, stop bit
      markIndex_(MarkIndex(plan.row)),
      otmIndex_(ServiceRowOf(plan.row).format == Format::Nist ? markIndex_ : markIndex_ - 1),
      advanceNs_(plan.advanceMs * kNsPerMs),
      random_(seed) {}

int64_t PacedStream::MarkArrival(int64_t second) const {
  return (second - plan_.shiftSeconds) * kNsPerSecond - advanceNs_ + plan_.delayMs * kNsPerMs;
}

int64_t PacedStream::FirstByteAt(int64_t second, int64_t advanceNs) const {
  return MarkArrival(second) + advanceNs_ - advanceNs - markIndex_ * charNs_;
}

int PacedStream::LineBytes() const { return static_cast<int>(InvalidLine(plan_.row).size()) + 2; }

int64_t PacedStream::MidlineAfter(int64_t t) const {
  const int64_t half = markIndex_ / 2 * charNs_;
  int64_t second = FloorDiv(t, kNsPerSecond) + plan_.shiftSeconds - 1;
  while (MarkArrival(second) - half < t) ++second;
  return MarkArrival(second) - half;
}

void PacedStream::Start(int64_t startNs, bool banner) {
  cursorNs_ = startNs;
  firstLine_ = true;
  if (banner) {
    // NIST's generator greets first; its first code follows the banner whole.
    bannerPending_ = NistBanner();
    firstLine_ = false;
  }
  // The first line whose last byte is still to come.
  nextSecond_ = FloorDiv(startNs, kNsPerSecond) + plan_.shiftSeconds - 2;
  const int64_t tail = (LineBytes() - 1 - markIndex_) * charNs_;
  while (MarkArrival(nextSecond_) + tail < startNs) ++nextSecond_;
}

void PacedStream::Measured(int64_t advanceNs, int64_t fromNs) {
  measurements_.push_back({advanceNs, fromNs});
}

void PacedStream::TakeMeasurement(int64_t nowNs) {
  while (!measurements_.empty()) {
    const Measurement& next = measurements_.front();
    // A line the service begins before the echo reaches it, or one that would
    // have had to begin in the past, keeps what it had; the next one changes.
    if (FirstByteAt(nextSecond_, next.advanceNs) < std::max(next.fromNs, nowNs)) return;
    advanceNs_ = next.advanceNs;
    measured_ = true;
    measurements_.pop_front();
  }
}

std::string PacedStream::LineText(int64_t second) {
  if (plan_.fault == FaultKind::Invalid) return InvalidLine(plan_.row);
  if (plan_.fault == FaultKind::Garbage) {
    std::string text(InvalidLine(plan_.row).size(), ' ');
    std::uniform_int_distribution<int> printable(32, 126);
    for (char& c : text) c = static_cast<char>(printable(random_));
    return text;
  }
  return TimeCodeLine(plan_.row, second, plan_.season, static_cast<double>(advanceNs_) / kNsPerMs,
                      measured_ ? '#' : '*');
}

int64_t PacedStream::NextFillAt() const {
  if (!bannerPending_.empty()) return 0;
  return FirstByteAt(nextSecond_, advanceNs_) - kLookaheadNs;
}

void PacedStream::FillUntil(int64_t nowNs, std::deque<TimedByte>& out) {
  if (!bannerPending_.empty()) {
    for (char c : bannerPending_) {
      out.push_back({cursorNs_, c});
      cursorNs_ += charNs_;
    }
    bannerPending_.clear();
  }
  const bool codes = plan_.fault != FaultKind::Invalid && plan_.fault != FaultKind::Garbage;
  for (;;) {
    TakeMeasurement(nowNs);
    const int64_t first = FirstByteAt(nextSecond_, advanceNs_);
    if (first >= nowNs + kLookaheadNs) return;
    if (first < cursorNs_ && !firstLine_) {
      // The previous line is still going (a slow line rate): this second's
      // line is not sent.
      ++nextSecond_;
      continue;
    }
    const std::string text = LineText(nextSecond_) + "\r\n";
    for (size_t k = 0; k < text.size(); ++k) {
      const int64_t at = first + static_cast<int64_t>(k) * charNs_;
      if (at < cursorNs_) continue;
      out.push_back({at, text[k], codes && static_cast<int>(k) == otmIndex_});
    }
    cursorNs_ = first + static_cast<int64_t>(text.size()) * charNs_;
    firstLine_ = false;
    ++nextSecond_;
  }
}

}  // namespace modemsim
