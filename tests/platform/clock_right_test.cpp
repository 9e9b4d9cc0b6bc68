// What the program says when it may not set the clock.
#include "platform/clock_right.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_env.h"

namespace horalta {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ClockRight, TheAdviceGivesTheHelpersReasonAndHowToBeAllowed) {
  // In a child, so the environment stays this test's. The exit status names
  // the first check that failed.
  EXPECT_EQ(test::InChild([] {
              unsetenv("HORALTA_CLOCK");
              const passwd* me = getpwuid(getuid());
              if (me == nullptr) return 1;
              const std::string refused = ClockRightAdvice("uid 1000 is not in the group horalta");
              if (!Has(refused, "Here uid 1000 is not in the group horalta.")) return 2;
              if (!Has(refused, "the members of the group horalta")) return 3;
              if (!Has(refused, std::string("sudo adduser ") + me->pw_name + " horalta\n"))
                return 4;
              if (Has(refused, "setcap")) return 5;
              // No helper to ask: how to start it, not how to join the group.
              const std::string absent = ClockRightAdvice(
                  "the clock helper horalta-clockd is not running (nothing listens at /x)");
              if (!Has(absent, "systemctl enable --now horalta-clockd.socket")) return 6;
              if (Has(absent, "adduser")) return 7;
              // The virtual clock set directly has nothing to advise.
              setenv("HORALTA_CLOCK", "virtual:/nonexistent/clock", 1);
              if (!ClockRightAdvice("").empty()) return 8;
              return ClockRightAdvice("refused").empty() ? 9 : 0;
            }),
            0);
}

}  // namespace
}  // namespace horalta
