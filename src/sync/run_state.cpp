#include "sync/run_state.h"

#include <algorithm>
#include <cstring>

namespace horalta {

namespace {
// Field widths: year 16, month 4, day of week 3, day 5, hour 5, minute 6,
// second 6, milliseconds 10. Out-of-range fields are masked, never spill.
constexpr int kWidths[8] = {16, 4, 3, 5, 5, 6, 6, 10};
}  // namespace

void SharedTime::Store(const SYSTEMTIME& t) {
  const uint16_t fields[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay,
                              t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  uint64_t packed = 0;
  int shift = 0;
  for (int i = 0; i < 8; ++i) {
    packed |= (uint64_t(fields[i]) & ((1u << kWidths[i]) - 1)) << shift;
    shift += kWidths[i];
  }
  packed_.store(packed, std::memory_order_relaxed);
}

SYSTEMTIME SharedTime::Load() const {
  uint64_t packed = packed_.load(std::memory_order_relaxed);
  uint16_t fields[8];
  for (int i = 0; i < 8; ++i) {
    fields[i] = uint16_t(packed & ((1u << kWidths[i]) - 1));
    packed >>= kWidths[i];
  }
  return SYSTEMTIME{fields[0], fields[1], fields[2], fields[3],
                    fields[4], fields[5], fields[6], fields[7]};
}

void RunState::SetStatusText(const std::string& text) {
  char buf[kStatusBytes] = {};
  std::memcpy(buf, text.data(), std::min<size_t>(text.size(), kStatusBytes - 1));
  for (int i = 0; i < kStatusBytes / 8; ++i) {
    uint64_t w = 0;
    std::memcpy(&w, buf + i * 8, 8);
    status_[i].store(w, std::memory_order_relaxed);
  }
}

std::string RunState::StatusText() const {
  char buf[kStatusBytes + 1] = {};
  for (int i = 0; i < kStatusBytes / 8; ++i) {
    uint64_t w = status_[i].load(std::memory_order_relaxed);
    std::memcpy(buf + i * 8, &w, 8);
  }
  return std::string(buf);
}

}  // namespace horalta
