// Which clock the environment selects at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_clock.h"

namespace horalta {
namespace {

class ClockChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HORALTA_CLOCK");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
  }
  void TearDown() override {
    if (hadOld_)
      setenv("HORALTA_CLOCK", old_.c_str(), 1);
    else
      unsetenv("HORALTA_CLOCK");
  }
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(ClockChoice, VirtualPrefixSelectsTheVirtualClockOnThatFile) {
  const struct {
    const char* value;
    const char* path;
  } cases[] = {
      {"virtual:/tmp/horalta-clock", "/tmp/horalta-clock"},
      {"virtual:relative/clock file", "relative/clock file"},
      {"virtual:virtual:x", "virtual:x"},
      // No file named: still virtual, so a harness's mistake can only fail
      // to set a clock, never reach the real one.
      {"virtual:", ""},
  };
  for (const auto& c : cases) {
    setenv("HORALTA_CLOCK", c.value, 1);
    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    auto* virtualClock = dynamic_cast<VirtualClock*>(clock.get());
    ASSERT_NE(virtualClock, nullptr) << c.value;
    EXPECT_EQ(virtualClock->Path(), c.path);
  }
}

TEST_F(ClockChoice, AnythingElseSelectsTheSystemClock) {
  for (const char* value : {"", "system", "virtual", "Virtual:/tmp/x", " virtual:/tmp/x"}) {
    setenv("HORALTA_CLOCK", value, 1);
    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    EXPECT_NE(dynamic_cast<SystemClock*>(clock.get()), nullptr) << '"' << value << '"';
  }
  unsetenv("HORALTA_CLOCK");
  std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
  EXPECT_NE(dynamic_cast<SystemClock*>(clock.get()), nullptr);
}

}  // namespace
}  // namespace horalta
