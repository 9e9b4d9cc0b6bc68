#include "sync/run_state.h"

#include <algorithm>
#include <cstring>

namespace horalta {

void SharedTime::Store(const SYSTEMTIME& t) {
  const uint64_t a = uint64_t(t.wYear) | uint64_t(t.wMonth) << 16 | uint64_t(t.wDayOfWeek) << 32 |
                     uint64_t(t.wDay) << 48;
  const uint64_t b = uint64_t(t.wHour) | uint64_t(t.wMinute) << 16 | uint64_t(t.wSecond) << 32 |
                     uint64_t(t.wMilliseconds) << 48;
  uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  a_.store(a, std::memory_order_relaxed);
  b_.store(b, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

SYSTEMTIME SharedTime::Load() const {
  for (;;) {
    uint32_t s1 = seq_.load(std::memory_order_acquire);
    uint64_t a = a_.load(std::memory_order_relaxed);
    uint64_t b = b_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    uint32_t s2 = seq_.load(std::memory_order_relaxed);
    if (s1 == s2 && (s1 & 1) == 0) {
      auto f = [](uint64_t w, int i) { return uint16_t(w >> (16 * i)); };
      return SYSTEMTIME{f(a, 0), f(a, 1), f(a, 2), f(a, 3), f(b, 0), f(b, 1), f(b, 2), f(b, 3)};
    }
  }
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
