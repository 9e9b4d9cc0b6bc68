// How punctually the multimedia-timer thread ticks: for each period, the
// lateness of every tick against its ideal deadline (first + n * period),
// and how far the last tick lies from the typical phase (a drift of the
// deadlines would grow it). Prints a table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/mm_timer_thread.h"

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

double Percentile(std::vector<long long> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return double(v[size_t(p * double(v.size() - 1))]) / 1000.0;
}

}  // namespace

int main() {
  std::printf("%8s %7s %10s %10s %10s %10s %8s\n", "period", "ticks", "p50 us", "p99 us", "max us",
              "drift us", "skipped");
  for (int period : {1, 3, 4, 5, 10, 20}) {
    horalta::MmTimerThread timer;
    const int wanted = std::max(200, 2000 / period);
    std::vector<long long> stamps;
    stamps.reserve(size_t(wanted) + 16);
    std::atomic<int> count{0};
    const int id = timer.SetEvent(period, 1, [&] {
      if (count < wanted) {
        stamps.push_back(NowNs());
        ++count;
      }
    });
    if (id == 0) return 1;
    while (count < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.KillEvent(id);
    const long long periodNs = period * 1000000LL;
    // Each tick belongs to the nearest deadline first + n * period; its
    // deviation is measured from the run's typical phase (the median), so
    // the table shows the jitter and whether the deadlines drift.
    const long long first = stamps.front();
    std::vector<long long> dev;
    std::vector<long long> slots;
    for (long long t : stamps) {
      const long long slot = (t - first + periodNs / 2) / periodNs;
      slots.push_back(slot);
      dev.push_back(t - (first + slot * periodNs));
    }
    std::vector<long long> sorted = dev;
    std::sort(sorted.begin(), sorted.end());
    const long long phase = sorted[sorted.size() / 2];
    std::vector<long long> jitter;
    for (long long d : dev) jitter.push_back(d > phase ? d - phase : phase - d);
    int skipped = 0;
    for (size_t i = 1; i < slots.size(); ++i) skipped += int(slots[i] - slots[i - 1] - 1);
    const long long last = dev.back() - phase;
    std::printf("%8d %7zu %10.1f %10.1f %10.1f %10.1f %8d\n", period, stamps.size(),
                Percentile(jitter, 0.5), Percentile(jitter, 0.99), Percentile(jitter, 1.0),
                double(last) / 1000.0, skipped);
  }
  return 0;
}
