#include "sync/run_state.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace horalta
