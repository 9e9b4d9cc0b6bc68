// What the program says when it may not set the clock.
#include "platform/clock_right.h"

#include <gtest/gtest.h>
#include <sys/capability.h>

#include <cstdlib>
#include <string>

#include "platform/directories.h"
#include "support/test_env.h"

namespace horalta {
namespace {

TEST(ClockRight, TheAdviceNamesTheRealProgramAndOnlyWhenTheRightIsMissing) {
  // In a child, so the environment and the capabilities stay this test's.
  // The child's exit status names the first check that failed.
  EXPECT_EQ(test::InChild([] {
              unsetenv("HORALTA_CLOCK");
              // The suite runs with CAP_SYS_TIME out of the bounding set; drop it
              // from this process too, so both cases are seen whoever runs it.
              if (MayRaiseClockRight()) {
                cap_t none = cap_init();
                if (cap_set_proc(none) != 0) return 1;
                cap_free(none);
              }
              if (MayRaiseClockRight()) return 2;
              const std::string advice = ClockRightAdvice();
              const std::string command = "setcap cap_sys_time+p " + ExecutablePath() + "\n";
              if (ExecutablePath().empty() || advice.find(command) == std::string::npos) return 3;
              // The virtual clock needs no right: nothing to advise.
              setenv("HORALTA_CLOCK", "virtual:/nonexistent/clock", 1);
              return ClockRightAdvice().empty() ? 0 : 4;
            }),
            0);
}

}  // namespace
}  // namespace horalta
