#include "sync/run_state.h"

#include <algorithm>
#include <cstring>

namespace horalta {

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
