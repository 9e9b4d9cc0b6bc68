#include "sync/run_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace horalta {
namespace {

TEST(RunState, StatusTextIsCutToItsBuffer) {
  RunState run;
  run.SetStatusText("SYNCHR..");
  EXPECT_EQ(run.StatusText(), "SYNCHR..");
  run.SetStatusText(std::string(40, 'x'));
  EXPECT_EQ(run.StatusText(), std::string(23, 'x'));
  run.SetStatusText("");
  EXPECT_EQ(run.StatusText(), "");
}

TEST(RunState, SharedTimeNeverTearsAcrossThreads) {
  SharedTime shared;
  SYSTEMTIME a{2026, 12, 5, 18, 10, 20, 30, 400};
  SYSTEMTIME b{1999, 1, 1, 2, 23, 59, 59, 999};
  shared.Store(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) shared.Store(i % 2 ? a : b);
    stop = true;
  });
  while (!stop) {
    SYSTEMTIME t = shared.Load();
    ASSERT_TRUE(t == a || t == b);
  }
  writer.join();
}

}  // namespace
}  // namespace horalta
