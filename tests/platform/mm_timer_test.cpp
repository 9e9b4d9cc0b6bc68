#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mm_timer_thread.h"

namespace horalta {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits (generously: CI may be a loaded machine) until pred holds.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MmTimerThread, ReportsItsPeriodRange) {
  MmTimerThread timer;
  MmTimerCaps caps{0, 0};
  ASSERT_TRUE(timer.GetCaps(caps));
  EXPECT_EQ(caps.periodMin, 1);
  EXPECT_EQ(caps.periodMax, 1000000);
}

TEST(MmTimerThread, RefusesEventsOutsideItsCapabilities) {
  MmTimerThread timer;
  struct Case {
    int period;
    bool withTick;
  } cases[] = {{0, true}, {-5, true}, {1000001, true}, {10, false}};
  for (const Case& c : cases) {
    std::function<void()> tick;
    if (c.withTick) tick = [] {};
    EXPECT_EQ(timer.SetEvent(c.period, 1, tick), 0) << "period " << c.period;
  }
  EXPECT_EQ(timer.RunningId(), 0);
}

TEST(MmTimerThread, TicksPeriodicallyOnItsOwnThreadUntilKilled) {
  MmTimerThread timer;
  std::atomic<int> ticks{0};
  std::atomic<bool> offMainThread{true};
  const auto mainId = std::this_thread::get_id();
  const int id = timer.SetEvent(5, 1, [&] {
    if (std::this_thread::get_id() == mainId) offMainThread = false;
    ++ticks;
  });
  ASSERT_NE(id, 0);
  EXPECT_EQ(timer.RunningId(), id);
  ASSERT_TRUE(WaitFor([&] { return ticks >= 20; }));
  timer.KillEvent(id);
  EXPECT_EQ(timer.RunningId(), 0);
  const int atKill = ticks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks, atKill) << "a tick came after KillEvent returned";
  EXPECT_TRUE(offMainThread);
}

TEST(MmTimerThread, RunsOneEventAtATime) {
  MmTimerThread timer;
  const int first = timer.SetEvent(10, 1, [] {});
  ASSERT_NE(first, 0);
  EXPECT_EQ(timer.SetEvent(10, 1, [] {}), 0);
  timer.KillEvent(first);
  std::atomic<int> ticks{0};
  const int second = timer.SetEvent(10, 1, [&] { ++ticks; });
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  // A stale identifier leaves the running event alone.
  timer.KillEvent(first);
  EXPECT_EQ(timer.RunningId(), second);
  timer.KillEvent(second);
}

TEST(MmTimerThread, KillFromItsOwnTickStopsWithoutDeadlock) {
  MmTimerThread timer;
  std::atomic<int> ticks{0};
  std::atomic<int> id{0};
  std::atomic<bool> armed{false};
  id = timer.SetEvent(2, 1, [&] {
    while (!armed) std::this_thread::yield();
    if (++ticks == 3) timer.KillEvent(id);
  });
  ASSERT_NE(id.load(), 0);
  armed = true;
  ASSERT_TRUE(WaitFor([&] { return timer.RunningId() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 3);
  // The finished thread is joined by the next start.
  std::atomic<int> again{0};
  const int next = timer.SetEvent(2, 1, [&] { ++again; });
  ASSERT_NE(next, 0);
  EXPECT_TRUE(WaitFor([&] { return again >= 1; }));
  timer.KillEvent(next);
}

TEST(MmTimerThread, KillDoesNotWaitOutALongPeriod) {
  MmTimerThread timer;
  std::atomic<int> ticks{0};
  const int id = timer.SetEvent(1000000, 1, [&] { ++ticks; });
  ASSERT_NE(id, 0);
  std::this_thread::sleep_for(30ms);
  const auto start = Clock::now();
  timer.KillEvent(id);
  // The period is 1000 s; the kill must come back long before that.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(ticks, 0);
}

TEST(MmTimerThread, DestroyingARunningTimerStopsIt) {
  std::atomic<int> ticks{0};
  {
    MmTimerThread timer;
    ASSERT_NE(timer.SetEvent(3, 1, [&] { ++ticks; }), 0);
    ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }));
  }
  const int atEnd = ticks;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, atEnd);
}

}  // namespace
}  // namespace horalta
