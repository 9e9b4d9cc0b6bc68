// Which clock the environment selects at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/clockd_clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_clock.h"

namespace horalta {
namespace {

// MakeClockFromEnvironment reads process-wide variables, so the fixture puts back what it found
// and no test's choice leaks into the next.
class ClockChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      const char* old = std::getenv(kNames[i]);
      // A variable set to an empty string differs from an unset one, so its presence is kept apart
      // from its value.
      hadOld_[i] = old != nullptr;
      if (hadOld_[i]) old_[i] = old;
    }
    // Cleared so that a helper socket named in the caller's environment cannot change the expected
    // choice. HORALTA_CLOCK is left for each test to set or unset.
    unsetenv("HORALTA_CLOCKD");
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (hadOld_[i])
        setenv(kNames[i], old_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  // The index ties each name to its entries in hadOld_ and old_.
  static constexpr const char* kNames[2] = {"HORALTA_CLOCK", "HORALTA_CLOCKD"};
  bool hadOld_[2] = {};
  std::string old_[2];
};

// Only the first prefix is taken off and the rest is used verbatim, so "virtual:virtual:x" names
// the file "virtual:x" and blanks inside a path survive.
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

// The system clock is read here and set only through the clock helper, at
// the installed helper's socket unless HORALTA_CLOCKD names another.
void ExpectSystemClockThroughHelper(const std::string& socket, const std::string& what) {
  std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
  auto* helped = dynamic_cast<ClockdClock*>(clock.get());
  ASSERT_NE(helped, nullptr) << what;
  // The cast is on a pointer, so a wrong type gives null and a failed check instead of an
  // exception.
  EXPECT_NE(dynamic_cast<SystemClock*>(&helped->Reading()), nullptr) << what;
  EXPECT_EQ(helped->SocketPath(), socket) << what;
}

TEST_F(ClockChoice, AnythingElseSelectsTheSystemClockSetThroughTheHelper) {
  // The prefix must match exactly: a missing colon, a capital letter or a leading blank each give
  // the system clock.
  for (const char* value : {"", "system", "virtual", "Virtual:/tmp/x", " virtual:/tmp/x"}) {
    setenv("HORALTA_CLOCK", value, 1);
    ExpectSystemClockThroughHelper("/run/horalta/clockd.sock", '"' + std::string(value) + '"');
  }
  unsetenv("HORALTA_CLOCK");
  ExpectSystemClockThroughHelper("/run/horalta/clockd.sock", "unset");
  // HORALTA_CLOCK is still unset here, so the helper's socket is the one thing that changes.
  setenv("HORALTA_CLOCKD", "/tmp/other.sock", 1);
  ExpectSystemClockThroughHelper("/tmp/other.sock", "HORALTA_CLOCKD");
}

// With both variables set, the file still supplies the readings while setting goes to the named
// helper; without HORALTA_CLOCKD the same value gives a bare VirtualClock, as the first test
// shows.
TEST_F(ClockChoice, TheVirtualClockGoesThroughAHelperOnlyWhenOneIsNamed) {
  setenv("HORALTA_CLOCK", "virtual:/tmp/horalta-clock", 1);
  setenv("HORALTA_CLOCKD", "/tmp/horalta-clockd.sock", 1);
  std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
  auto* helped = dynamic_cast<ClockdClock*>(clock.get());
  ASSERT_NE(helped, nullptr);
  auto* reading = dynamic_cast<VirtualClock*>(&helped->Reading());
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->Path(), "/tmp/horalta-clock");
  EXPECT_EQ(helped->SocketPath(), "/tmp/horalta-clockd.sock");
}

}  // namespace
}  // namespace horalta
